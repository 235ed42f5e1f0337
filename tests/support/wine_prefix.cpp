/*
 * Lays out a throw-away Wine prefix in a TempDir, with a folder "drive_<letter>" for each
 * requested letter and a dosdevices link "<letter>:" to it, and points WINEPREFIX at it until the
 * destructor puts back the saved value or unsets it.
 */
#include "support/wine_prefix.h"

#include <cctype>
#include <cstdlib>

namespace lumora::test {

WinePrefix::WinePrefix(std::string_view drives)
{
    // Saved before setenv overwrites it, so the destructor can tell a prior value from none.
    if (const char* previous = std::getenv("WINEPREFIX"))
        m_previous = previous;
    std::filesystem::create_directories(root() / "dosdevices");
    for (char letter : drives) {
        letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        std::filesystem::create_directories(drive(letter));
        // The relative target keeps the link valid wherever the temporary folder lies.
        std::filesystem::create_directory_symlink(std::string("../drive_") + letter,
                                                  root() / "dosdevices" / (std::string(1, letter) + ":"));
    }
    ::setenv("WINEPREFIX", root().c_str(), 1);
}

WinePrefix::~WinePrefix()
{
    if (m_previous)
        ::setenv("WINEPREFIX", m_previous->c_str(), 1);
    else
        ::unsetenv("WINEPREFIX");
}

std::filesystem::path WinePrefix::drive(char letter) const
{
    return root() / (std::string("drive_") + static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
}

std::filesystem::path WinePrefix::host(std::string_view windowsPath) const
{
    // "C:\Users\a" gives root/drive_c/Users/a; at(0) throws on an empty path.
    std::filesystem::path result = drive(windowsPath.at(0));
    std::string_view rest = windowsPath.substr(2);
    while (!rest.empty()) {
        const auto sep = rest.find('\\');
        const std::string_view part = rest.substr(0, sep);
        // Leading or doubled backslashes yield empty parts, which are skipped.
        if (!part.empty())
            result /= std::string(part);
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    }
    return result;
}

void WinePrefix::file(std::string_view windowsPath, std::string_view bytes) const
{
    writeFile(host(windowsPath), bytes);
}

void WinePrefix::folder(std::string_view windowsPath) const { std::filesystem::create_directories(host(windowsPath)); }

}  // namespace lumora::test
