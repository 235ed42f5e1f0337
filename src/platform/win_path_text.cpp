// The host-independent half of win_path.h: Windows paths as text.
#include <algorithm>

#include "platform/win_path.h"

namespace lumora::platform {
namespace {

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Strips backslashes only; slashes at the end are kept.
std::string withoutTrailingBackslashes(std::string_view folder)
{
    while (!folder.empty() && folder.back() == '\\')
        folder.remove_suffix(1);
    return std::string(folder);
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

bool isAbsoluteWindowsPath(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':';
}

std::vector<std::string> windowsPathParts(std::string_view path)
{
    std::vector<std::string> parts;
    // A path without a drive is read whole.
    std::string_view rest = isAbsoluteWindowsPath(path) ? path.substr(2) : path;
    while (!rest.empty()) {
        const auto sep = std::find_if(rest.begin(), rest.end(), isSeparator);
        const std::string_view part(rest.data(), static_cast<std::size_t>(sep - rest.begin()));
        // Takes the part and one separator; doubled separators yield empty parts, dropped below.
        rest.remove_prefix(part.size() + (sep == rest.end() ? 0 : 1));
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
    }
    return parts;
}

std::string tidyWindowsFolder(std::string folder)
{
    // Stopping at length 3 keeps a root's backslash: "C:\\\" becomes "C:\", "C:\OICQ\" becomes
    // "C:\OICQ".
    while (folder.size() > 3 && isSeparator(folder.back()))
        folder.pop_back();
    if (folder.size() == 2 && folder[1] == ':')
        folder += '\\';
    return folder;
}

std::string withTrailingBackslash(std::string folder)
{
    folder = withoutTrailingBackslashes(folder);
    return folder + '\\';
}

std::string joinWindowsPath(std::string_view folder, std::string_view name)
{
    return withTrailingBackslash(std::string(folder)).append(name);
}

std::string parentWindowsPath(std::string_view folder)
{
    const std::string tidy = tidyWindowsFolder(std::string(folder));
    // A root such as "C:\" is its own parent.
    if (tidy.size() <= 3)
        return tidy;
    const auto cut = tidy.find_last_of('\\');
    if (cut == std::string::npos)
        return tidy;
    // "C:\OICQ\dat" gives "C:\OICQ"; "C:\OICQ" gives "C:", tidied to "C:\".
    return tidyWindowsFolder(tidy.substr(0, cut));
}

bool sameWindowsFolder(std::string_view a, std::string_view b)
{
    const std::string left = withoutTrailingBackslashes(a);
    const std::string right = withoutTrailingBackslashes(b);
    // The four-iterator form also fails on unequal lengths; only ASCII letters are folded.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace lumora::platform
