#include "platform/win_path.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace fs = std::filesystem;

namespace lumora::platform {
namespace {

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool drivePresent(char letter)
{
    const char up = upper(letter);
    return up >= 'A' && up <= 'Z' && (logicalDrives() & (1u << (up - 'A'))) != 0;
}

} // namespace

// On Windows the drives are the machine's own and a Windows path is the host path;
// the file system itself ignores letter case.
std::uint32_t logicalDrives()
{
    return static_cast<std::uint32_t>(::GetLogicalDrives());
}

std::optional<fs::path> hostPath(std::string_view windowsPath)
{
    if (windowsPath.size() < 2 || windowsPath[1] != ':' || !drivePresent(windowsPath[0]))
        return std::nullopt;
    fs::path result = win32::utf8Path(std::string{upper(windowsPath[0]), ':', '\\'});
    for (const auto& part : windowsPathParts(windowsPath))
        result /= win32::utf8Path(part);
    return result;
}

std::optional<std::string> windowsPath(const fs::path& host)
{
    // Only a path with its drive letter and root names a drive: a share (\\server\x)
    // has none, and a relative one would depend on the current folder.
    if (!host.is_absolute())
        return std::nullopt;
    const fs::path target = host.lexically_normal();
    const std::wstring root = target.root_name().wstring();
    if (root.size() != 2 || root[1] != L':' || root[0] > 0x7F || !drivePresent(static_cast<char>(root[0])))
        return std::nullopt;
    std::string path{upper(static_cast<char>(root[0])), ':'};
    for (const auto& part : target.relative_path())
        if (!part.empty() && part != ".") {
            path += '\\';
            path += win32::narrow(part.wstring());
        }
    if (path.size() == 2)
        path += "\\";
    return path;
}

} // namespace lumora::platform
