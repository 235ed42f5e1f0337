// Which names from a server may become local file names, the same on every host.
#include "platform/windows_name.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::platform {
namespace {

TEST(PlainFileName, WindowsDevicesAndNamesWindowsWouldChangeAreRefused)
{
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        // Records as they come.
        {"12345.dat", true},
        {"聊天记录.txt", true},
        {"a b", true},
        {".hidden", true},
        {"a.b.c", true},
        // Device names, with or without an extension, in any letter case.
        {"CON", false},
        {"con", false},
        {"nul.txt", false},
        {"aux.dat", false},
        {"Prn.log", false},
        {"COM1", false},
        {"lpt9.x", false},
        {"con .txt", false},
        {"NUL.tar.gz", false},
        // Only the whole first part names a device.
        {"console", true},
        {"com0", true},
        {"COM10", true},
        {"lpt", true},
        {"nul_", true},
        {"xcon", true},
        {"my.con", true},
        // Windows drops trailing dots and spaces: the file would get another name.
        {"msg.", false},
        {"msg ", false},
        {"...", false},
        {"a. ", false},
        // Names that are no names or reach out of the folder.
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {"a\x01", false},
        {"a\tb", false},
        {"a\x7f", false},
        // Characters Windows refuses in a file name.
        {"a<b", false},
        {"a>b", false},
        {"a\"b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPlainFileName(c.name), c.plain) << testing::PrintToString(c.name);
}

} // namespace
} // namespace lumora::platform
