// The Windows side of the host layer: the machine's drives, wide-character file
// access for names outside the ANSI code page, and code page 936.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>

#include "platform/file_system.h"
#include "platform/gbk.h"
#include "platform/program.h"
#include "platform/utf8_path.h"
#include "platform/win_path.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

using platform::utf8Path;

TEST(WindowsHost, DrivesAreTheMachinesOwn)
{
    EXPECT_EQ(platform::logicalDrives(), static_cast<std::uint32_t>(::GetLogicalDrives()));
    EXPECT_NE(platform::logicalDrives() & (1u << 2), 0u) << "C: is present";

    // The first letter that no drive holds gives no host path.
    int missing = 0;
    while (missing < 26 && (platform::logicalDrives() & (1u << missing)))
        ++missing;
    ASSERT_LT(missing, 26);
    EXPECT_FALSE(platform::hostPath(std::string{char('A' + missing), ':', '\\', 'x'}));
    EXPECT_FALSE(platform::hostPath("relative\\path"));
    EXPECT_FALSE(platform::hostPath(""));
}

TEST(WindowsHost, WindowsPathsAreHostPaths)
{
    test::TempDir dir;
    const fs::path file = dir / utf8Path("腾讯") / "QQ.exe";
    fs::create_directories(file.parent_path());
    const auto windows = platform::windowsPath(file);
    ASSERT_TRUE(windows);
    EXPECT_NE(windows->find("\\\xE8\x85\xBE\xE8\xAE\xAF\\QQ.exe"), std::string::npos) << *windows; // 腾讯, UTF-8
    const auto host = platform::hostPath(*windows);
    ASSERT_TRUE(host);
    EXPECT_TRUE(fs::equivalent(*host, file.parent_path()) || fs::equivalent(host->parent_path(), file.parent_path()));
    EXPECT_EQ(platform::hostPath("c:/a\\.\\b\\..\\c"), fs::path(L"C:\\a\\c"));
    EXPECT_EQ(platform::windowsPath(fs::path(L"C:\\")), "C:\\");
    EXPECT_FALSE(platform::windowsPath(fs::path(L"\\\\server\\share\\x")));
    EXPECT_FALSE(platform::windowsPath(fs::path(L"relative\\x")));
}

TEST(WindowsHost, ChineseNamesWhateverTheCodePage)
{
    test::TempDir dir;
    const std::string name = "聊天记录.txt"; // not in the ANSI code page of most machines
    const fs::path file = dir / utf8Path(name);
    ASSERT_TRUE(platform::replaceFile(file, "first"));
    ASSERT_TRUE(platform::replaceFile(file, "second, longer"));
    EXPECT_EQ(platform::readFile(file), "second, longer");
    fs::create_directory(dir / utf8Path("好友"));

    const auto entries = platform::listDirectory(dir.path());
    ASSERT_TRUE(entries);
    std::map<std::string, std::uint32_t> byName;
    for (const auto& entry : *entries) {
        byName[entry.name] = entry.attributes & (platform::kAttrDirectory | platform::kAttrHidden);
        // The walk joins listed names to their folder's path.
        EXPECT_TRUE(fs::exists(dir.path() / platform::utf8Path(entry.name))) << entry.name;
    }
    EXPECT_EQ(byName, (std::map<std::string, std::uint32_t>{{name, 0}, {"好友", platform::kAttrDirectory}}))
        << "no temporary file is left beside the replaced one";

    EXPECT_FALSE(platform::readFile(dir / "missing"));
    EXPECT_FALSE(platform::readFile(dir / utf8Path("好友"))) << "a folder is not a file";
    EXPECT_FALSE(platform::listDirectory(dir / "missing"));
    EXPECT_FALSE(platform::replaceFile(dir / "missing" / "x.txt", "x"));
}

TEST(WindowsHost, ReplacingAFileInUseFailsAndKeepsIt)
{
    test::TempDir dir;
    const fs::path file = dir / "OICQ2000.CFG";
    ASSERT_TRUE(platform::replaceFile(file, "old"));
    // The client holds its file open without sharing deletion.
    HANDLE open = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::replaceFile(file, "new"));
    ::CloseHandle(open);
    EXPECT_EQ(platform::readFile(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(WindowsHost, GbkIsCodePage936)
{
    struct Case {
        std::string gbk;
        std::string utf8;
        bool exact;
    };
    const Case cases[] = {
        {"\xC9\xBE\xB3\xFD", "删除", true},
        {"\x81\x40", "丂", true},                  // GBK beyond GB2312
        {"a\x81\x80", "a亐", true},                // 0x80 as a trail byte is fine
        {"\xC9\x20", "\xEF\xBF\xBD ", false},      // a lead byte with no trail
        {"\xFF\xC9\xBE", "\xEF\xBF\xBD删", false}, // a byte that opens nothing
        {"\x80", "\xEF\xBF\xBD", false},           // the euro sign of code page 936 is not GBK, as on Linux
        {"", "", true},
    };
    for (const Case& c : cases) {
        bool exact = !c.exact;
        EXPECT_EQ(platform::gbkToUtf8(c.gbk, &exact), c.utf8) << c.utf8;
        EXPECT_EQ(exact, c.exact) << c.utf8;
    }
    bool exact = true;
    EXPECT_EQ(platform::utf8ToGbk("€ä删", &exact), "??\xC9\xBE") << "no best-fit stand-ins";
    EXPECT_FALSE(exact);
}

TEST(WindowsHost, ProgramDirectoryHoldsTheRunningExecutable)
{
    wchar_t module[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
    EXPECT_EQ(platform::programDirectory(), fs::path(module).parent_path());
    EXPECT_TRUE(fs::is_regular_file(platform::programDirectory() / fs::path(module).filename()));
    EXPECT_FALSE(platform::launchMinimised("C:\\no such folder\\no such program.exe"));
}

} // namespace
} // namespace lumora

#endif
