#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::platform {

// A path from a UTF-8 name, such as a listing's DirEntry::name. Joining a plain
// std::string to a path would read it in the ANSI code page on Windows and lose
// every Chinese name; char8_t text is UTF-8 on every host.
inline std::filesystem::path utf8Path(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

} // namespace lumora::platform
