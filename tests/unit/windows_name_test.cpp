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
        // Ports numbered 0 or with a superscript digit, and the console's own names.
        {"COM0", false},
        {"lpt0.txt", false},
        {"COM\xC2\xB9", false},
        {"com\xC2\xB2.dat", false},
        {"Com\xC2\xB3", false},
        {"LPT\xC2\xB9", false},
        {"lpt\xC2\xB2 .log", false},
        {"LPT\xC2\xB3.x", false},
        {"CONIN$", false},
        {"conin$.txt", false},
        {"ConOut$", false},
        {"CONOUT$ .dat", false},
        // Only the whole first part names a device.
        {"console", true},
        {"COM10", true},
        {"COM\xC2\xB9\xC2\xB9", true},
        {"COM\xC2\xB4", true}, // an acute accent, not a digit
        {"LPT\xC2\xB9x", true},
        {"conin", true},
        {"conout$x", true},
        {"$conin$", true},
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
