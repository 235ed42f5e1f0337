#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 for the wide-character Windows API. The narrow strings of the
// program are UTF-8 whatever the ANSI code page is, so every path and name goes
// through these and never through the "A" functions.
namespace lumora::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// A path from UTF-8 text (a std::string converts through the ANSI code page instead).
inline std::filesystem::path utf8Path(std::string_view utf8)
{
    return std::filesystem::path(widen(utf8));
}

} // namespace lumora::platform::win32
