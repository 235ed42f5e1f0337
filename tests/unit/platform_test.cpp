/*
 * Checks the host layer that lets Windows-style paths and files work on any host: the drive mask
 * read from a Wine prefix, the mapping of Windows paths to host paths and back, GBK text
 * conversion, whole-file replacement, flushing and directory listing. Each test builds its own
 * WinePrefix or TempDir, so no state passes between tests. On Windows the same tests run with the
 * machine's drives in place of a prefix's, and some cases are skipped or take other checks there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/file_system.h"
#include "platform/gbk.h"
#include "platform/win_path.h"
#include "support/root_faults.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

#include <iostream>

namespace lumora {
namespace {

using platform::hostPath;
using platform::windowsPath;

// The drives of a Wine prefix; the Windows build reads the machine's own drives
// instead, which under Wine are the test prefix's.
TEST(DriveMask, LettersOfThePrefixMakeTheMask)
{
    // Bit n of the mask stands for the nth letter from A, so "cd" gives 1<<2 | 1<<3 = 4 + 8 = 12,
    // and "acde" gives 1 + 4 + 8 + 16 = 29.
    struct Case {
        const char* drives;
        std::uint32_t mask;
    };
    for (const Case& c : {Case{"c", 4}, Case{"cd", 12}, Case{"acde", 29}, Case{"", 0}}) {
#ifdef _WIN32
        if (!*c.drives) {
            std::cout << "[ SKIPPED CASE ] no drives at all: under Wine C: always holds Wine itself\n";
            continue;
        }
        test::WinePrefix prefix(c.drives);
        // B: holds the test run's own files, out of the program's reach.
        EXPECT_EQ(platform::logicalDrives() & ~0b10u, c.mask) << c.drives;
#else
        // Off Windows the mask comes from the prefix alone, so it must match exactly, including 0
        // for a prefix with no drives.
        test::WinePrefix prefix(c.drives);
        EXPECT_EQ(platform::logicalDrives(), c.mask) << c.drives;
#endif
    }
}

TEST(DriveMask, MissingPrefixGivesNoDrives)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no prefix folder to lose: its drives are the machine's own";
#endif
    test::WinePrefix prefix("c");
    // Removing dosdevices takes every drive of the prefix away at once; the mask must then be
    // empty rather than the call failing.
    std::filesystem::remove_all(prefix.root() / "dosdevices");
    EXPECT_EQ(platform::logicalDrives(), 0u);
}

TEST(WindowsPaths, ComponentsResolveWithoutRegardToCase)
{
    test::WinePrefix prefix("cd");
    // The file is made with mixed-case names, and the lookups below use all-lower or all-upper
    // case yet must land on this same host path.
    prefix.file("C:\\Program Files\\Tencent\\DAT\\OICQ2000.CFG", "x");
#ifdef _WIN32
    // The host path is the Windows path itself; the file system ignores the case.
    EXPECT_TRUE(std::filesystem::equivalent(*hostPath("c:\\program files\\tencent\\dat\\oicq2000.cfg"),
                                            prefix.host("C:\\Program Files\\Tencent\\DAT\\OICQ2000.CFG")));
    EXPECT_EQ(hostPath("D:\\"), prefix.drive('d'));
    EXPECT_EQ(hostPath("d:"), prefix.drive('d'));
    // The checks below depend on the prefix's own folders, so they run only off Windows.
    return;
#endif
    EXPECT_EQ(hostPath("c:\\program files\\tencent\\dat\\oicq2000.cfg"),
              prefix.host("C:\\Program Files\\Tencent\\DAT\\OICQ2000.CFG"));
    // Components that do not exist yet are kept as written, below the part that does.
    EXPECT_EQ(hostPath("C:\\PROGRAM FILES\\new\\file.txt"), prefix.host("C:\\Program Files\\new\\file.txt"));
    // A bare drive, with or without a trailing backslash, maps to the drive's own folder in the
    // prefix.
    EXPECT_EQ(hostPath("D:\\"), prefix.drive('d'));
    EXPECT_EQ(hostPath("d:"), prefix.drive('d'));
}

// As on Windows, ".." at a drive's root stays there: a typed or found path never
// leads out of the drive into the rest of the host.
TEST(WindowsPaths, DotsResolveInsideTheDrive)
{
    test::WinePrefix prefix("c");
    prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG", "x");
    // Equivalence holds only for paths that exist and name the same file, and an empty optional
    // fails at once.
    const auto same = [](const std::optional<std::filesystem::path>& a, const std::filesystem::path& b) {
        return a && std::filesystem::equivalent(*a, b);
    };
    EXPECT_TRUE(same(hostPath("C:\\..\\..\\OICQ\\DAT"), prefix.host("C:\\OICQ\\DAT")));
    // Traced: C:\OICQ, "." stays, into new, ".." back to OICQ, ".." to C:\, ".." held at C:\, then
    // OICQ\DAT\OICQ2000.CFG; the folder new need not exist.
    EXPECT_TRUE(same(hostPath("C:\\OICQ\\.\\new\\..\\..\\..\\OICQ\\DAT\\OICQ2000.CFG"),
                     prefix.host("C:\\OICQ\\DAT\\OICQ2000.CFG")));
    EXPECT_TRUE(same(hostPath("C:\\.."), prefix.drive('c')));
}

TEST(WindowsPaths, UnknownDrivesAndRelativePathsHaveNoHostPath)
{
    test::WinePrefix prefix("c");
    // An absent drive, a relative path, the empty string, a digit as drive letter and a server
    // share each give no host path.
    for (const char* path : {"E:\\x", "x\\y", "", "1:\\", "\\\\server\\share"})
        EXPECT_FALSE(hostPath(path)) << path;
}

TEST(WindowsPaths, HostPathsMapBackToDrives)
{
    test::WinePrefix prefix("cd");
    prefix.file("D:\\Games\\QQ\\QQ.exe");
    // The inverse of hostPath: a drive's root comes back as "C:\" with its backslash, and a host
    // path inside no drive gives nothing.
    EXPECT_EQ(windowsPath(prefix.host("D:\\Games\\QQ\\QQ.exe")), "D:\\Games\\QQ\\QQ.exe");
    EXPECT_EQ(windowsPath(prefix.drive('c')), "C:\\");
    EXPECT_FALSE(windowsPath("/definitely/not/in/a/drive"));
}

TEST(Gbk, RoundTripsChineseAndMarksWhatDoesNotFit)
{
    const std::string text = "删除一个 QQ";
    const std::string gbk = platform::utf8ToGbk(text);
    EXPECT_EQ(gbk, "\xC9\xBE\xB3\xFD\xD2\xBB\xB8\xF6 QQ");
    // exact starts false so the call has to set it to true, not merely leave it.
    bool exact = false;
    EXPECT_EQ(platform::gbkToUtf8(gbk, &exact), text);
    EXPECT_TRUE(exact);

    // The literal is split because a hex escape takes every hex digit that follows, and "b" would
    // otherwise join the last escape.
    EXPECT_EQ(platform::utf8ToGbk("a\xF0\x9F\x98\x80"
                                  "b",
                                  &exact),
              "a?b"); // an emoji has no GBK form
    EXPECT_FALSE(exact);
    // A byte that begins no GBK character becomes the UTF-8 replacement character, and the rest of
    // the text is kept.
    EXPECT_EQ(platform::gbkToUtf8("a\xFF"
                                  "b",
                                  &exact),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(exact);
    // A lead byte at the end, with no trail byte to pair with, is replaced the same way.
    EXPECT_EQ(platform::gbkToUtf8("ab\xC9", &exact), "ab\xEF\xBF\xBD"); // cut off after a lead byte
    EXPECT_FALSE(exact);
}

TEST(ReplaceFile, ReplacesWholeOrLeavesTheOldFile)
{
    test::TempDir dir;
    const auto file = dir / "ftp.txt";
    test::writeFile(file, "old");
    ASSERT_TRUE(platform::replaceFile(file, "new contents"));
    EXPECT_EQ(test::readFile(file), "new contents");
    // Only the target is left in the folder, so whatever the replace wrote on the way has gone.
    EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"ftp.txt"}) << "no temporary file left";
}

// A folder the program may not write into: the old file stays whole and no
// temporary file is left, whoever runs the program (CI runs it as root).
TEST(ReplaceFile, AFolderThatRefusesKeepsTheOldFile)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* fault;
        // Chooses how the refusal is made; the fault text only labels the messages.
        bool readOnlyMount; // else the folder's write permission is taken away
    };
    for (const Case& c : {Case{"a folder without write permission", false}, Case{"a read-only file system", true}}) {
        test::TempDir dir;
        const auto file = dir / "ftp.txt";
        test::writeFile(file, "old contents");
        bool refused = false;
        std::string why;
        if (c.readOnlyMount) {
            // Both ReadOnlyMount and PermissionsHold report whether the refusal really takes
            // effect on this host; when it does not, why holds the reason and the case is skipped.
            test::ReadOnlyMount readOnly(dir.path());
            why = readOnly.why;
            if (readOnly.mounted()) {
                refused = true;
                EXPECT_FALSE(platform::replaceFile(file, "lost")) << c.fault;
            }
        } else {
            // Read and search are kept, so the old file can still be read, but nothing can be
            // created in the folder.
            fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
            {
                test::PermissionsHold bitsHold;
                why = bitsHold.why;
                if (bitsHold.holds()) {
                    refused = true;
                    EXPECT_FALSE(platform::replaceFile(file, "lost")) << c.fault;
                }
            }
            // Write permission comes back after the hold's scope ends, whether or not it held.
            fs::permissions(dir.path(), fs::perms::owner_all);
        }
        if (!refused) {
            std::cout << "[ SKIPPED CASE ] " << c.fault << ": " << why << "\n";
            continue;
        }
        // After a refusal the old bytes are whole and no other name was left behind.
        EXPECT_EQ(test::readFile(file), "old contents") << c.fault;
        EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"ftp.txt"}) << c.fault;
    }
}

// The download's last step: a complete temporary file becomes the record.
TEST(ReplaceFileDurably, MovesTheNewFileInOrKeepsTheOldOne)
{
    test::TempDir dir;
    const auto record = dir / "12345.dat";
    const auto part = dir / ".~lumora-1.part";

    test::writeFile(part, "first");
    // The first move makes a record that did not exist; the second, below, goes over it with
    // longer bytes.
    ASSERT_TRUE(platform::replaceFileDurably(part, record)) << "a record new to the folder";
    EXPECT_EQ(test::readFile(record), "first");

    test::writeFile(part, "second, longer");
    ASSERT_TRUE(platform::replaceFileDurably(part, record)) << "over the old record";
    EXPECT_EQ(test::readFile(record), "second, longer");
    // The part file is used up by each move, so only the record remains.
    EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"12345.dat"});

    // The part file is already gone; the failed move must leave the record as it was.
    EXPECT_FALSE(platform::replaceFileDurably(part, record)) << "the temporary file is gone";
    EXPECT_EQ(test::readFile(record), "second, longer");
    std::filesystem::create_directory(dir / "sub");
    // A folder as source is refused, and the record still keeps its bytes.
    EXPECT_FALSE(platform::replaceFileDurably(dir / "sub", record)) << "a folder is no record";
    EXPECT_EQ(test::readFile(record), "second, longer");
}

TEST(FlushFile, FlushesFilesThatExistOnly)
{
    test::TempDir dir;
    test::writeFile(dir / "a.txt", "bytes");
    EXPECT_TRUE(platform::flushFile(dir / "a.txt"));
    // A missing file is reported as a failure, not created.
    EXPECT_FALSE(platform::flushFile(dir / "missing.txt"));
}

TEST(ListDirectory, ReportsFoldersFilesAndHiddenNames)
{
    test::TempDir dir;
    test::writeFile(dir / "a.txt", "");
    test::writeFile(dir / ".hidden", "");
    std::filesystem::create_directory(dir / "sub");
    auto entries = platform::listDirectory(dir.path());
    ASSERT_TRUE(entries);
    std::map<std::string, std::uint32_t> byName;
    for (const auto& e : *entries)
        byName[e.name] = e.attributes;
    // Attributes come in Windows bits: a name starting with a dot adds hidden to archive, a plain
    // file has archive only and a folder directory only.
    EXPECT_EQ(byName, (std::map<std::string, std::uint32_t>{{".hidden", platform::kAttrArchive | platform::kAttrHidden},
                                                            {"a.txt", platform::kAttrArchive},
                                                            {"sub", platform::kAttrDirectory}}));
    // A missing folder gives no list at all, which is told apart from an empty one.
    EXPECT_FALSE(platform::listDirectory(dir / "missing"));
}

} // namespace
} // namespace lumora
