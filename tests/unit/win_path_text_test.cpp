// Windows paths as text: the same rules on every host, as the program's folders
// are all written the Windows way.
#include <gtest/gtest.h>

#include "platform/win_path.h"

namespace lumora::platform {
namespace {

// Trailing separators are trimmed except a drive's own root, and a bare drive gains its backslash;
// parentWindowsPath stops at the root. joinWindowsPath and withTrailingBackslash trim only
// backslashes, so "C:\OICQ/" keeps its slash and gains a backslash after it. An empty folder joins
// to "\x.txt".
TEST(WindowsPathText, FoldersKeepOneBackslashWhereTheyNeedIt)
{
    struct Case {
        std::string folder;
        std::string tidy;         // tidyWindowsFolder
        std::string parent;       // parentWindowsPath
        std::string joined;       // joinWindowsPath(folder, "x.txt")
        std::string forAppending; // withTrailingBackslash
    };
    const Case cases[] = {
        {"C:\\OICQ\\12345", "C:\\OICQ\\12345", "C:\\OICQ", "C:\\OICQ\\12345\\x.txt", "C:\\OICQ\\12345\\"},
        {"C:\\OICQ", "C:\\OICQ", "C:\\", "C:\\OICQ\\x.txt", "C:\\OICQ\\"},
        {"C:\\OICQ\\", "C:\\OICQ", "C:\\", "C:\\OICQ\\x.txt", "C:\\OICQ\\"},
        {"C:\\OICQ\\\\", "C:\\OICQ", "C:\\", "C:\\OICQ\\x.txt", "C:\\OICQ\\"},
        {"C:\\OICQ/", "C:\\OICQ", "C:\\", "C:\\OICQ/\\x.txt", "C:\\OICQ/\\"},
        {"C:\\", "C:\\", "C:\\", "C:\\x.txt", "C:\\"},
        {"C:", "C:\\", "C:\\", "C:\\x.txt", "C:\\"},
        {"D:\\聊天\\记录", "D:\\聊天\\记录", "D:\\聊天", "D:\\聊天\\记录\\x.txt", "D:\\聊天\\记录\\"},
        {"", "", "", "\\x.txt", "\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tidyWindowsFolder(c.folder), c.tidy) << c.folder;
        EXPECT_EQ(parentWindowsPath(c.folder), c.parent) << c.folder;
        EXPECT_EQ(joinWindowsPath(c.folder, "x.txt"), c.joined) << c.folder;
        EXPECT_EQ(withTrailingBackslash(c.folder), c.forAppending) << c.folder;
    }
}

// Absolute means a drive letter followed by a colon. A path rooted without a drive is not
// absolute, and neither is a lone letter.
TEST(WindowsPathText, AbsolutePathsStartWithADrive)
{
    EXPECT_TRUE(isAbsoluteWindowsPath("C:\\OICQ"));
    EXPECT_TRUE(isAbsoluteWindowsPath("c:"));
    EXPECT_FALSE(isAbsoluteWindowsPath("OICQ\\12345"));
    EXPECT_FALSE(isAbsoluteWindowsPath("\\OICQ"));
    EXPECT_FALSE(isAbsoluteWindowsPath("C"));
}

// The drive is dropped, and both kinds of slash split parts. Empty parts and "." are skipped, and
// ".." removes the previous part but never climbs above the drive. "..." is an ordinary name.
TEST(WindowsPathText, PartsResolveDotsWithoutLeavingTheDrive)
{
    using Parts = std::vector<std::string>;
    const std::pair<const char*, Parts> cases[] = {
        {"C:\\OICQ\\DAT\\OICQ2000.CFG", {"OICQ", "DAT", "OICQ2000.CFG"}},
        {"C:/OICQ//DAT/", {"OICQ", "DAT"}},
        {"C:\\OICQ\\.\\DAT\\..\\12345", {"OICQ", "12345"}},
        {"C:\\..\\..\\OICQ", {"OICQ"}},
        {"C:\\OICQ\\..\\..", {}},
        {"C:", {}},
        {"D:\\聊天\\记录", {"聊天", "记录"}},
        {"C:\\...\\a", {"...", "a"}},
    };
    for (const auto& [path, parts] : cases)
        EXPECT_EQ(windowsPathParts(path), parts) << path;
}

// Trailing backslashes and ASCII letter case are ignored. A longer number or another drive still
// makes a different folder.
TEST(WindowsPathText, TheSameFolderWhateverTheCaseOfItsLetters)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\OICQ\\12345", "c:\\oicq\\12345", true},
        {"C:\\OICQ\\12345\\", "C:\\OICQ\\12345", true},
        {"C:\\OICQ\\12345", "C:\\OICQ\\123456", false},
        {"C:\\OICQ\\12345", "D:\\OICQ\\12345", false},
        // Only ASCII letters fold; Chinese names compare byte for byte.
        {"C:\\聊天", "C:\\聊天\\", true},
        {"C:\\Ä", "C:\\ä", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameWindowsFolder(c.a, c.b), c.same) << c.a << " / " << c.b;
}

} // namespace
} // namespace lumora::platform
