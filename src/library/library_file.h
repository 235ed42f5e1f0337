#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Text libraries: the .kzp files in the program's char folder, one category of
// pictures or phrases per file. They are GBK text with CR LF line ends; the
// program holds them as UTF-8 "library text", every line followed by CR LF.
namespace lumora::library {

// What happened to a read or a save, for the window to tell the user.
enum class Outcome {
    Ok,
    Unreadable,              // the file is missing or cannot be read; the text is empty
    WrittenWithReplacements, // saved, but characters GBK cannot hold were written as "?"
    WriteFailed,             // nothing written; the old file is whole
};

struct LibraryText {
    std::string text; // UTF-8, every line followed by CR LF
    Outcome outcome = Outcome::Ok;
};

// The library text of a file's bytes: a line ends at CR LF or at a lone CR (a
// lone LF stays inside its line), every line is followed by CR LF, so a missing
// final terminator gains one and an empty file gives an empty text. GBK bytes
// that do not decode become U+FFFD. Linear in the size of the file.
std::string libraryText(std::string_view fileBytes);

// The bytes a custom set is written as: the whole text, then one CR LF, in GBK.
// Characters GBK cannot hold become "?" and clear `exact`.
std::string customSetBytes(std::string_view text, bool* exact = nullptr);

// Text from a text box in the program's line ends: every LF that does not follow
// a CR becomes CR LF (text boxes hand back "\n" for the lines the user typed).
std::string withCrLf(std::string_view text);

// Reads a library file given by its bare name ("最新1.kzp", UTF-8) from the
// library folder (the program's folder joined with "char"). A missing or
// unreadable file gives an empty text and Outcome::Unreadable.
LibraryText Charload(std::string_view fileName, const std::filesystem::path& folder);
// The phrase window's reader: the same routine under the phrase window's name.
LibraryText Speakload(std::string_view fileName, const std::filesystem::path& folder);

// Writes a custom set: the whole text plus one CR LF, in GBK, replacing the file
// only once the new content is complete, so a failed write leaves the old file.
Outcome saveCustomSet(std::string_view fileName, const std::filesystem::path& folder, std::string_view text);

// The library folder below the program's folder.
std::filesystem::path libraryFolder(const std::filesystem::path& appDir);

// One menu command that shows a library file.
struct Category {
    std::string_view menu;       // identifier of the parent menu ("pict1")
    std::string_view identifier; // identifier of the menu item ("love1")
    std::string_view caption;    // the item's caption
    std::string_view file;       // the library file it shows
};

// The picture window's categories, in menu order: "图形", "图形二", "自定义图形".
std::span<const Category> pictureCategories();
// The phrase window's categories, in menu order: "聊天用语", "自定义用语".
std::span<const Category> phraseCategories();

// The question asked before a save replaces the custom set while the text box
// shows another set (given by its file): the box then holds that set, not the
// user's own pictures or phrases. Nothing when the box shows the custom set.
std::optional<std::string> replaceCustomSetQuestion(std::span<const Category> categories, std::string_view shownFile,
                                                    std::string_view customSet);

// The short note that confirms a save of a custom set.
std::string savedNote(std::string_view customSet);

// The custom sets and the sets shown when the windows open.
inline constexpr std::string_view kPictureCustomSet = "自定义1.kzp";
inline constexpr std::string_view kPhraseCustomSet = "自定义2.kzp";
inline constexpr std::string_view kPictureFirstSet = "最新1.kzp";
inline constexpr std::string_view kPhraseFirstSet = "爱情密码.kzp";

} // namespace lumora::library
