#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program thinks in Windows paths: drive letters and backslashes. On Windows a
// Windows path is the host path. Elsewhere the drives are those of the Wine prefix
// ($WINEPREFIX, default ~/.wine): each entry "c:" ... "z:" of its dosdevices folder
// links to the folder that is that drive.
namespace lumora::platform {

// Mask of the drive letters present: bit 0 is A:, bit 2 is C:. 0 when there are none.
std::uint32_t logicalDrives();

// Host path of an absolute Windows path such as "C:\Program Files\OICQ\dat".
// Each component that exists is matched without regard to letter case, as
// Windows does; components that do not exist yet are kept as written, so the
// result can name a file or folder about to be created. Empty when the path is
// not absolute or its drive is not present.
std::optional<std::filesystem::path> hostPath(std::string_view windowsPath);

// Windows path of a host path, through the same drive table ("C:\x\y.exe").
// Empty when no drive holds it.
std::optional<std::string> windowsPath(const std::filesystem::path& host);

// The text of Windows paths, the same on every host. A drive root keeps its
// backslash ("C:\"); other folders are written without one at the end.

// Whether the path starts with a drive ("C:...").
bool isAbsoluteWindowsPath(std::string_view path);
// The folders and name of an absolute path after its drive, as Windows reads
// them: "\" or "/" between them, "." dropped, ".." taking back the part before
// it and never going above the drive's root ("C:\..\a\.\b" gives "a", "b").
std::vector<std::string> windowsPathParts(std::string_view path);
// The folder as written above: backslashes (or slashes) at the end removed, a
// bare drive ("C:") given its root's backslash.
std::string tidyWindowsFolder(std::string folder);
// The folder with exactly one backslash at its end, ready for a name.
std::string withTrailingBackslash(std::string folder);
// A name inside a folder: "C:\" and "OICQ" give "C:\OICQ".
std::string joinWindowsPath(std::string_view folder, std::string_view name);
// The folder above; a drive root is its own parent.
std::string parentWindowsPath(std::string_view folder);
// Whether two paths name the same folder as Windows sees it: ASCII letters in
// either case, backslashes at the end ignored.
bool sameWindowsFolder(std::string_view a, std::string_view b);

} // namespace lumora::platform
