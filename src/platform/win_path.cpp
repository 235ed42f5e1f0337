/*
 * Maps Windows paths to host paths and back through the Wine prefix. driveFolder resolves a
 * letter's dosdevices link; logicalDrives, hostPath and windowsPath all go through it, with no
 * cache, so each call sees the links as they are now. hostPath matches each component
 * case-insensitively against the folder built so far.
 */
#include "platform/win_path.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace lumora::platform {
namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

fs::path winePrefix()
{
    // A set, non-empty WINEPREFIX wins; otherwise $HOME/.wine, or "/.wine" when HOME is unset.
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return prefix;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".wine";
}

// Folder of a drive letter (0 = A:), empty when the drive is not present.
fs::path driveFolder(int index)
{
    const std::string entry{char('a' + index), ':'};
    std::error_code ec;
    // Index 2 gives "c:"; canonical follows the link and fails on a missing or broken one, so the
    // drive counts as absent.
    fs::path folder = fs::canonical(winePrefix() / "dosdevices" / entry, ec);
    if (ec || !fs::is_directory(folder, ec))
        return {};
    return folder;
}

// The entry of `folder` that matches `name` without regard to case; an exact match wins.
std::string matchComponent(const fs::path& folder, const std::string& name)
{
    std::error_code ec;
    // The exact name is tried first, so a folder is listed only when case differs; no match
    // returns the name as written, for something not created yet.
    if (fs::exists(folder / name, ec))
        return name;
    if (auto entries = listDirectory(folder))
        for (const auto& entry : *entries)
            if (equalsIgnoringCase(entry.name, name))
                return entry.name;
    return name;
}

} // namespace

std::uint32_t logicalDrives()
{
    std::uint32_t mask = 0;
    for (int i = 0; i < 26; ++i)
        if (!driveFolder(i).empty())
            mask |= 1u << i;
    return mask;
}

std::optional<fs::path> hostPath(std::string_view windowsPath)
{
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        return std::nullopt;
    const char letter = lower(windowsPath[0]);
    if (letter < 'a' || letter > 'z')
        return std::nullopt;
    fs::path result = driveFolder(letter - 'a');
    if (result.empty())
        return std::nullopt;

    for (const auto& part : windowsPathParts(windowsPath))
        result /= matchComponent(result, part);
    return result;
}

std::optional<std::string> windowsPath(const fs::path& host)
{
    std::error_code ec;
    // Links in the existing part are resolved so the path can be compared with the canonical drive
    // folders.
    fs::path target = fs::weakly_canonical(fs::absolute(host, ec), ec);
    if (ec)
        return std::nullopt;

    // The drive whose folder is the longest prefix of the path holds it.
    std::optional<std::string> best;
    std::size_t bestLength = 0;
    for (int i = 0; i < 26; ++i) {
        const fs::path folder = driveFolder(i);
        if (folder.empty())
            continue;
        const fs::path relative = target.lexically_relative(folder);
        // Empty means no relative path exists; a leading ".." means the path lies outside this
        // drive's folder.
        if (relative.empty() || *relative.begin() == "..")
            continue;
        const std::size_t length = folder.native().size();
        // Longest prefix wins: with z: at "/" and c: at "~/.wine/drive_c", a file under drive_c
        // gets "C:\..."; on equal length the earlier letter stays.
        if (best && length <= bestLength)
            continue;
        std::string path{char('A' + i), ':'};
        for (const auto& part : relative)
            if (part != ".")
                path += "\\" + part.string();
        // The drive folder itself gives "." alone, which is skipped, so "C:" becomes the root
        // "C:\".
        if (path.size() == 2)
            path += "\\";
        best = path;
        bestLength = length;
    }
    return best;
}

} // namespace lumora::platform
