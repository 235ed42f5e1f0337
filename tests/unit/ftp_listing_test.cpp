// Listing lines as real servers write them, and what the client makes of them.
#include "platform/ftp_listing.h"

#include <gtest/gtest.h>

namespace lumora::platform {
namespace {

// One parameter row: the raw line, the format it is parsed as, and the entry expected.
// std::nullopt means the parser must reject the line.
struct LineCase {
    const char* line;
    FtpListingFormat format;
    std::optional<FtpEntry> expected;
};

// Folder size is 0 here because sizes are compared only for files (see the check in Parses), so
// folder rows never need the listed 4096.
FtpEntry folder(std::string name)
{
    return {std::move(name), kFtpFolder, 0};
}
// Builds the expected entry for a plain file with the size the listing states.
FtpEntry file(std::string name, std::uint64_t size)
{
    return {std::move(name), kFtpFile, size};
}

// GoogleTest calls this to describe a failing parameter. Printing only the line, as a quoted
// string, shows its CR and non-ASCII bytes instead of the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(std::string(c.line));
}

class ListingLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLine, Parses)
{
    const auto& c = GetParam();
    // Each row is parsed on its own, with the format it names, so the same text can be tried as
    // MLSD and as LIST.
    auto entry = parseListingLine(c.line, c.format);
    // Presence is checked first and with ASSERT, because the field checks below dereference both
    // optionals.
    ASSERT_EQ(entry.has_value(), c.expected.has_value());
    if (!entry)
        return;
    EXPECT_EQ(entry->name, c.expected->name);
    EXPECT_EQ(entry->attributes, c.expected->attributes);
    // Folder rows leave the size out of the comparison, so "sizd=4096" or a 4096 size column
    // cannot fail them.
    if (c.expected->attributes == kFtpFile) {
        EXPECT_EQ(entry->size, c.expected->size);
    }
}

// Short aliases keep each LineCase on one line.
constexpr auto Mlsd = FtpListingFormat::Mlsd;
constexpr auto List = FtpListingFormat::List;

// MLSD rows: fact names and values match in any letter case, cdir, pdir, "." and ".." are dropped,
// and an unknown type such as OS.unix=slink counts as a file. A size that is not a number gives 0,
// a trailing CR is stripped, and a line with no name after the facts is rejected.
INSTANTIATE_TEST_SUITE_P(
    Mlsd, ListingLine,
    ::testing::Values(LineCase{"type=file;size=1234;modify=20011225223000; chat.dat", Mlsd, file("chat.dat", 1234)},
                      LineCase{"type=dir;sizd=4096;modify=20011225223000; 10001", Mlsd, folder("10001")},
                      LineCase{"Type=DIR;Modify=20011225223000; Upper", Mlsd, folder("Upper")},
                      LineCase{"type=cdir;modify=20011225223000; /public_html", Mlsd, std::nullopt},
                      LineCase{"type=pdir;modify=20011225223000; ..", Mlsd, std::nullopt},
                      LineCase{"type=dir;modify=20011225223000; .", Mlsd, std::nullopt},
                      // The name is everything after the first "; ", spaces and semicolons included.
                      LineCase{"type=file;size=5; my chat; record.txt", Mlsd, file("my chat; record.txt", 5)},
                      LineCase{"type=file;size=5;  leading space", Mlsd, file(" leading space", 5)},
                      LineCase{"size=7;type=file;perm=r;unix.mode=0644; 聊天记录.dat", Mlsd, file("聊天记录.dat", 7)},
                      LineCase{"type=OS.unix=slink:/etc;size=4; link", Mlsd, file("link", 4)},
                      LineCase{" no-facts", Mlsd, file("no-facts", 0)},
                      LineCase{"type=file;size=3; crlf.txt\r", Mlsd, file("crlf.txt", 3)},
                      LineCase{"type=file;size=abc; bad size", Mlsd, file("bad size", 0)},
                      LineCase{"type=file;size=3;", Mlsd, std::nullopt},
                      LineCase{"garbage without facts", Mlsd, std::nullopt}, LineCase{"", Mlsd, std::nullopt}));

// Unix rows: the size may pass 32 bits (4294967296 is 2^32), and the group column may be missing.
// The name starts one space after the time or year and keeps the rest. The " -> target" of a link
// is cut off, while "+" after the mode and ISO dates are accepted. "total", a missing name and a
// non-numeric size are rejected.
INSTANTIATE_TEST_SUITE_P(
    Unix, ListingLine,
    ::testing::Values(
        LineCase{"-rw-r--r--   1 root     root         1234 Dec 12 17:47 chat.dat", List, file("chat.dat", 1234)},
        LineCase{"drwxr-xr-x   2 root     root         4096 Dec 12 17:47 10001", List, folder("10001")},
        LineCase{"-rw-r--r--   1 ftp      ftp    4294967296 Dec 25  2001 big.bin", List, file("big.bin", 4294967296u)},
        // No group column; numeric owners.
        LineCase{"-rw-r--r--   1 1000       77 Jan  1  2001 nogroup.txt", List, file("nogroup.txt", 77)},
        LineCase{"-rw-r--r--    1 1000     1000           12 Jan 01 09:05 numeric ids", List, file("numeric ids", 12)},
        // Spaces inside and at the end of names survive; the separator is one space.
        LineCase{"-rw-r--r--   1 u g 10 Dec 12 17:47 my chat record.txt", List, file("my chat record.txt", 10)},
        LineCase{"-rw-r--r--   1 u g 10 Dec 12 17:47  leading", List, file(" leading", 10)},
        LineCase{"drwxr-xr-x   3 u g 4096 Mar  3  2002 聊天 记录", List, folder("聊天 记录")},
        // A name that looks like a date does not fool the parser.
        LineCase{"-rw-r--r--   1 u g 3 Dec 12 17:47 Dec 12 17:47 x", List, file("Dec 12 17:47 x", 3)},
        // An owner called like a month.
        LineCase{"-rw-r--r--   1 jan dec 99 Dec 12 17:47 months", List, file("months", 99)},
        LineCase{"lrwxrwxrwx   1 u g 7 Dec 12 17:47 current -> 10001", List, file("current", 7)},
        LineCase{"-rw-r--r--+  1 u g 5 Dec 12 17:47 acl.txt", List, file("acl.txt", 5)},
        LineCase{"-rw-r--r--   1 u g 6 2001-12-25 22:30 iso.txt", List, file("iso.txt", 6)},
        LineCase{"drwxr-xr-x   2 u g 4096 Dec 12 17:47 .", List, std::nullopt},
        LineCase{"drwxr-xr-x   2 u g 4096 Dec 12 17:47 ..", List, std::nullopt},
        LineCase{"total 12", List, std::nullopt}, LineCase{"drwxr-xr-x   2 u g 4096 Dec 12 17:47", List, std::nullopt},
        LineCase{"drwxr-xr-x   2 u g 4096 Dec 12 17:47 ", List, std::nullopt},
        LineCase{"-rw-r--r--   1 u g many Dec 12 17:47 nosize", List, std::nullopt}));

// DOS rows: <DIR> matches in any case, and the commas in "1,234,567" are dropped to give 1234567.
// A 24-hour time without AM/PM is accepted. Another bracketed tag, a time that is not a time, "."
// and a missing name all reject the line.
INSTANTIATE_TEST_SUITE_P(
    Dos, ListingLine,
    ::testing::Values(LineCase{"12-25-01  10:30PM       <DIR>          UserOicq", List, folder("UserOicq")},
                      LineCase{"12-25-01  10:30PM                 1234 chat.dat", List, file("chat.dat", 1234)},
                      LineCase{"12-25-2001  09:05AM             1,234,567 big file.dat", List,
                               file("big file.dat", 1234567)},
                      LineCase{"01-02-03  22:30       <dir>          聊天 记录", List, folder("聊天 记录")},
                      LineCase{"12-25-01  10:30PM       <DIR>          .", List, std::nullopt},
                      LineCase{"12-25-01  10:30PM       <DIR>", List, std::nullopt},
                      LineCase{"12-25-01  10:30PM       <LINK>         odd", List, std::nullopt},
                      LineCase{"12-25-01  sometime     12 odd", List, std::nullopt}));

// Lines that no LIST format accepts: a server reply, a cut-off mode, a VMS-style line and an MLSD
// line read as LIST. A 23-digit size too large for 64 bits is also refused rather than returned.
INSTANTIATE_TEST_SUITE_P(
    Garbage, ListingLine,
    ::testing::Values(LineCase{"", List, std::nullopt}, LineCase{"\r", List, std::nullopt},
                      LineCase{"226 Transfer complete.", List, std::nullopt}, LineCase{"drwx", List, std::nullopt},
                      LineCase{"-rw-r--r--", List, std::nullopt},
                      LineCase{"USER1:[000000]CHAT.DAT;1  2  25-DEC-2001 22:30", List, std::nullopt},
                      LineCase{"type=file;size=3; looks like MLSD", List, std::nullopt},
                      LineCase{"-rw-r--r-- 1 u g 99999999999999999999999 Dec 12 17:47 huge", List, std::nullopt}));

TEST(Listing, WholeListingsKeepTheServersOrder)
{
    // A whole listing is split at CR LF. Lines that do not parse are skipped, Unix and DOS lines
    // may mix in one List reply, and a last line without a terminator still counts.
    auto entries = parseListing("total 8\r\n"
                                "drwxr-xr-x   2 u g 4096 Dec 12 17:47 .\r\n"
                                "drwxr-xr-x   2 u g 4096 Dec 12 17:47 ..\r\n"
                                "-rw-r--r--   1 u g 3 Dec 12 17:47 b file\r\n"
                                "something odd\r\n"
                                "12-25-01  10:30PM       <DIR>          a folder\r\n"
                                "-rw-r--r--   1 u g 1 Dec 12 17:47 last, no line end",
                                List);
    // Three survive: "b file", "a folder" and the last line. "total 8", ".", ".." and "something
    // odd" are dropped.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "b file");
    EXPECT_EQ(entries[1].name, "a folder");
    EXPECT_EQ(entries[1].attributes, kFtpFolder);
    EXPECT_EQ(entries[2].name, "last, no line end");

    // MLSD lines ended by a bare LF also split. The cdir line is dropped, so two entries remain.
    auto facts = parseListing("type=cdir; /x\ntype=file;size=2; one\ntype=dir; two\n", Mlsd);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].name, "one");
    EXPECT_EQ(facts[1].attributes, kFtpFolder);
    // An empty reply gives an empty vector, not an entry with an empty name.
    EXPECT_TRUE(parseListing("", List).empty());
}

} // namespace
} // namespace lumora::platform
