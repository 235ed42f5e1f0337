#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What only the user of this account may read or change: the folder where the
// program keeps what it trusts, and files that no one else may read. The
// program's own folder is no such place: in an internet café every customer
// can write there.
namespace lumora::platform {

// The user's own folder of this program: $XDG_CONFIG_HOME/lumora, else
// ~/.config/lumora (0700); on Windows %APPDATA%\Lumora, with an access list
// that lets in the user alone. Made when missing. Empty when there is none, or
// when it belongs to someone else.
std::optional<std::filesystem::path> privateFolder();

// Reads a whole file only when it is the user's own and nobody else may change
// it (another owner, or writable by the group or the world, on Linux; another
// owner, or another account allowed to write, on Windows). Empty otherwise, as
// when it is missing.
std::optional<std::string> readPrivateFile(const std::filesystem::path& file);

// Replaces (or creates) a file whole, readable and writable by the user alone:
// mode 0600, or an access list naming the user alone.
bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes);

} // namespace lumora::platform
