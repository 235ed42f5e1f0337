#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace lumora::test {

// A throw-away Wine prefix with drives of the test's choosing. WINEPREFIX points at
// it while the object lives, and at what it was before afterwards.
//
// The Windows build, under Wine, lays the drives out in its own prefix instead:
// each letter is a fresh folder while the object lives (C: with a link to Wine's
// windows folder), and host() is the Windows path itself
// (support/wine_prefix_win32.cpp).
class WinePrefix {
public:
    // Drives by letter, e.g. "cd" for C: and D:. Each is a folder "drive_<letter>".
    explicit WinePrefix(std::string_view drives = "c");
    ~WinePrefix();

    const std::filesystem::path& root() const { return m_dir.path(); }
    // Host folder of a drive letter.
    std::filesystem::path drive(char letter) const;
    // Host path of a Windows path, written exactly as given below its drive (no
    // case matching), for laying out fixtures.
    std::filesystem::path host(std::string_view windowsPath) const;

    // Writes a file at a Windows path, creating its folders.
    void file(std::string_view windowsPath, std::string_view bytes = {}) const;
    // Makes a folder at a Windows path.
    void folder(std::string_view windowsPath) const;

private:
    TempDir m_dir;
    std::optional<std::string> m_previous;
#ifdef _WIN32
    void restore();
    std::string m_drives;
    std::string m_defined;
    std::string m_windowsLink;
#endif
};

} // namespace lumora::test
