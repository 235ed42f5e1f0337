#include "library/library_file.h"

#include "platform/file_system.h"
#include "platform/gbk.h"

namespace fs = std::filesystem;

namespace lumora::library {
namespace {

// A file name given in UTF-8, whatever the host's narrow encoding is.
fs::path utf8Path(std::string_view name)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

LibraryText load(std::string_view fileName, const fs::path& folder)
{
    const auto bytes = platform::readFile(folder / utf8Path(fileName));
    if (!bytes)
        return {{}, Outcome::Unreadable};
    return {libraryText(*bytes), Outcome::Ok};
}

} // namespace

std::string libraryText(std::string_view fileBytes)
{
    // Line ends are found on the GBK bytes: neither CR nor LF can be the second
    // byte of a GBK character, so no character is cut. One pass, one output
    // buffer sized up front, one conversion: linear whatever the size.
    std::string lines;
    lines.reserve(fileBytes.size() + fileBytes.size() / 16 + 2);
    std::size_t start = 0;
    while (start < fileBytes.size()) {
        const std::size_t cr = fileBytes.find('\r', start);
        const std::size_t end = cr == std::string_view::npos ? fileBytes.size() : cr;
        lines.append(fileBytes.data() + start, end - start);
        lines += "\r\n";
        start = end + 1;
        if (cr != std::string_view::npos && start < fileBytes.size() && fileBytes[start] == '\n')
            ++start;
    }
    return platform::gbkToUtf8(lines);
}

std::string customSetBytes(std::string_view text, bool* exact)
{
    std::string bytes = platform::utf8ToGbk(text, exact);
    bytes += "\r\n";
    return bytes;
}

std::string withCrLf(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 16 + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}

LibraryText Charload(std::string_view fileName, const fs::path& folder)
{
    return load(fileName, folder);
}

LibraryText Speakload(std::string_view fileName, const fs::path& folder)
{
    return load(fileName, folder);
}

Outcome saveCustomSet(std::string_view fileName, const fs::path& folder, std::string_view text)
{
    bool exact = true;
    const std::string bytes = customSetBytes(text, &exact);
    if (!platform::replaceFile(folder / utf8Path(fileName), bytes))
        return Outcome::WriteFailed;
    return exact ? Outcome::Ok : Outcome::WrittenWithReplacements;
}

fs::path libraryFolder(const fs::path& appDir)
{
    return appDir / "char";
}

} // namespace lumora::library
