// The Windows build's drive layouts, under Wine. The process cannot change its
// prefix, but Wine's mount manager defines and removes drive letters on request
// (the links in the prefix's dosdevices/ folder, as winecfg makes them): each
// letter the test asks for becomes a fresh folder, and goes again afterwards.
//
// C: too is a fresh folder while the object lives, back to the prefix's own
// drive afterwards. Wine still loads its libraries from C:\windows then, so the
// fresh C: holds a link to the prefix's windows folder, made by the host helper.
// B: is where the test run's own files are (the host root, see
// scripts/test-windows.sh) and stays so, also when a test asks for a B: (to see
// it skipped): the drive search starts at C:, so it never walks B:.
// Any other letter present at the start is an error: the program would walk it.
#include "support/wine_prefix.h"

#include <windows.h>
#include <winioctl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/host_path.h"

namespace fs = std::filesystem;

namespace lumora::test {
namespace {

// Wine's mount manager extension that winecfg uses to define a drive letter
// (include/ddk/mountmgr.h of Wine 8).
constexpr DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};

// Links a letter to a Linux folder, or removes it when `folder` is empty.
void defineDrive(char letter, const std::string& folder)
{
    const HANDLE manager = ::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE)
        throw std::runtime_error("drive layouts need Wine's mount manager");
    std::vector<char> request(sizeof(UnixDrive) + folder.size() + 1, '\0');
    UnixDrive drive{};
    drive.size = static_cast<ULONG>(request.size());
    drive.type = folder.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
    drive.letter = static_cast<WCHAR>(std::tolower(static_cast<unsigned char>(letter)));
    drive.mountPointOffset = folder.empty() ? 0 : static_cast<USHORT>(sizeof(UnixDrive));
    std::memcpy(request.data(), &drive, sizeof drive);
    std::memcpy(request.data() + sizeof drive, folder.c_str(), folder.size() + 1);
    DWORD returned = 0;
    const BOOL done =
        ::DeviceIoControl(manager, kDefineUnixDrive, request.data(), drive.size, nullptr, 0, &returned, nullptr);
    ::CloseHandle(manager);
    if (!done)
        throw std::runtime_error(std::string("cannot ") + (folder.empty() ? "remove" : "define") + " drive " + letter +
                                 ": (error " + std::to_string(::GetLastError()) + ")");
}

bool present(char letter)
{
    return (::GetLogicalDrives() >> (std::toupper(static_cast<unsigned char>(letter)) - 'A')) & 1u;
}

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The prefix's own C: folder on the host.
std::string systemDrive()
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix)
        throw std::runtime_error("WINEPREFIX is not set: drive layouts need to know the prefix's own C:");
    return std::string(prefix) + "/drive_c";
}

} // namespace

WinePrefix::WinePrefix(std::string_view drives)
{
    for (char c : drives)
        m_drives += lower(c);
    for (char letter = 'a'; letter <= 'z'; ++letter)
        if (letter != 'b' && letter != 'c' && present(letter) && m_drives.find(letter) == std::string::npos)
            throw std::runtime_error(
                std::string("drive ") + letter +
                ": is present in the test prefix; only B: and C: may be (scripts/test-windows.sh)");
    const std::string system = systemDrive();
    if (m_drives.find('c') == std::string::npos)
        m_drives += 'c'; // Wine cannot do without it
    try {
        for (char letter : m_drives) {
            if (letter == 'b')
                continue; // present already, and out of the drive search's reach like any B:
            const fs::path folder = root() / (std::string("drive_") + letter);
            fs::create_directories(folder);
            const std::string target = linuxPath(folder);
            if (letter == 'c') {
                m_windowsLink = target + "/windows";
                const std::string answer = askHost("link\t" + system + "/windows\t" + m_windowsLink);
                if (answer != "ok")
                    throw std::runtime_error("cannot link the fresh C: to Wine's windows folder: " + answer);
            }
            defineDrive(letter, target);
            m_defined += letter;
        }
    } catch (...) {
        restore();
        throw;
    }
}

void WinePrefix::restore()
{
    for (char letter : m_defined) {
        try {
            defineDrive(letter, letter == 'c' ? systemDrive() : std::string());
        } catch (const std::exception&) {
            // The next prefix refuses to start over a stray letter, and says which.
        }
    }
    m_defined.clear();
    // Windows sees the link as a folder: removing the prefix's files must not go
    // through it into Wine's own.
    if (!m_windowsLink.empty()) {
        try {
            askHost("unlink\t" + m_windowsLink);
        } catch (const std::exception&) {
        }
        m_windowsLink.clear();
    }
}

WinePrefix::~WinePrefix()
{
    restore();
}

fs::path WinePrefix::drive(char letter) const
{
    return fs::path(std::wstring{static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter))), L':', L'\\'});
}

fs::path WinePrefix::host(std::string_view windowsPath) const
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(windowsPath.data()), windowsPath.size()));
}

void WinePrefix::file(std::string_view windowsPath, std::string_view bytes) const
{
    writeFile(host(windowsPath), bytes);
}

void WinePrefix::folder(std::string_view windowsPath) const
{
    fs::create_directories(host(windowsPath));
}

} // namespace lumora::test
