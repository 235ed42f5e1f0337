// Listing lines as real servers write them, and what the client makes of them.
#include "ftp/ftp_listing.h"

#include <gtest/gtest.h>

namespace lumora::ftp {
namespace {

// expected is empty for lines that must yield no entry, such as headers, the folder itself and its
// parent.
struct LineCase {
    const char* line;
    FtpListingFormat format;
    std::optional<FtpEntry> expected;
};

// Leaves modified unset; the line cases compare only name, attributes and size.
FtpEntry entryOf(std::string name, std::uint32_t attributes, std::uint64_t size)
{
    FtpEntry entry;
    entry.name = std::move(name);
    entry.attributes = attributes;
    entry.size = size;
    return entry;
}
FtpEntry folder(std::string name)
{
    return entryOf(std::move(name), kFtpFolder, 0);
}
FtpEntry file(std::string name, std::uint64_t size)
{
    return entryOf(std::move(name), kFtpFile, size);
}

// Makes gtest print a case as its line, not as raw struct bytes.
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(std::string(c.line));
}

class ListingLine : public ::testing::TestWithParam<LineCase> {};

// Whether an entry comes out must match first; size is compared only for files, so the 4096 of
// folders is never checked.
TEST_P(ListingLine, Parses)
{
    const auto& c = GetParam();
    auto entry = parseListingLine(c.line, c.format);
    ASSERT_EQ(entry.has_value(), c.expected.has_value());
    if (!entry)
        return;
    EXPECT_EQ(entry->name, c.expected->name);
    EXPECT_EQ(entry->attributes, c.expected->attributes);
    if (c.expected->attributes == kFtpFile) {
        EXPECT_EQ(entry->size, c.expected->size);
    }
}

constexpr auto Mlsd = FtpListingFormat::Mlsd;
constexpr auto List = FtpListingFormat::List;

// Fact names and values are read without regard to case, and an unknown fact such as sizd is
// ignored. cdir, pdir and a folder named "." give no entry, and an unknown type reads as a file.
// The name starts after exactly one space, a trailing '\r' is dropped, and a missing or
// non-numeric size gives 0. A line without "; " or with nothing after it gives no entry.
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

// Sizes go past 32 bits (4294967296 is 2^32). A line with no group column still parses. The date
// is found by its shape, not by the first month-like word, so neither a date inside the name nor
// owners named jan and dec mislead it. A link keeps only the part before "->" and reads as a file.
// A trailing '+' after the mode is allowed. ".", "..", "total" lines, a missing name and a
// non-numeric size give no entry.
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

// The year may have two or four digits, the time may lack AM/PM, <DIR> is matched without regard
// to case, and commas are dropped from sizes. <LINK>, a missing name and a time that is not a time
// give no entry.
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

// Servers in a Chinese locale and IIS with ISO dates.
INSTANTIATE_TEST_SUITE_P(
    ChineseAndIso, ListingLine,
    ::testing::Values(
        LineCase{"-rw-r--r--    1 ftp      ftp          1234 12月 13 10:00 MsgEx.db", List, file("MsgEx.db", 1234)},
        LineCase{"-rw-r--r--    1 ftp      ftp            56 12月 13  2025 msg.dat", List, file("msg.dat", 56)},
        LineCase{"drwxr-xr-x    2 ftp      ftp          4096  1月  5 09:05 10001", List, folder("10001")},
        LineCase{"-rw-r--r--    1 ftp      ftp             7 12月 13日 10:00 日期.txt", List, file("日期.txt", 7)},
        // The same in GBK bytes, as a server without UTF8 sends it.
        LineCase{"-rw-r--r--    1 ftp      ftp             9 12\xD4\xC2 13 10:00 gbk.dat", List, file("gbk.dat", 9)},
        LineCase{"-rw-r--r--    1 ftp      ftp             9 13月 13 10:00 no month", List, std::nullopt},
        LineCase{"-rw-r--r--    1 ftp      ftp             9 0月 13 10:00 no month", List, std::nullopt},
        LineCase{"2025-12-13  10:00  <DIR>  10001", List, folder("10001")},
        LineCase{"2025-12-13  10:00PM             1,234 chat record.dat", List, file("chat record.dat", 1234)},
        LineCase{"2025/12/13  22:00        77 slash.dat", List, file("slash.dat", 77)},
        LineCase{"2025-13-13  10:00  <DIR>  bad month", List, std::nullopt}));

// Reply lines, bare modes, a line in another system's format and an MLSD line read as LIST give no
// entry. A size of 23 digits, beyond 64 bits, is refused rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Garbage, ListingLine,
    ::testing::Values(LineCase{"", List, std::nullopt}, LineCase{"\r", List, std::nullopt},
                      LineCase{"226 Transfer complete.", List, std::nullopt}, LineCase{"drwx", List, std::nullopt},
                      LineCase{"-rw-r--r--", List, std::nullopt},
                      LineCase{"USER1:[000000]CHAT.DAT;1  2  25-DEC-2001 22:30", List, std::nullopt},
                      LineCase{"type=file;size=3; looks like MLSD", List, std::nullopt},
                      LineCase{"-rw-r--r-- 1 u g 99999999999999999999999 Dec 12 17:47 huge", List, std::nullopt}));

// Lines end with "\r\n" or "\n", the last may end with neither, and each line is tried on its own,
// so Unix and DOS lines can mix. Lines that carry or yield no entry drop out without changing the
// order.
TEST(Listing, WholeListingsKeepTheServersOrder)
{
    auto entries = parseListing("total 8\r\n"
                                "drwxr-xr-x   2 u g 4096 Dec 12 17:47 .\r\n"
                                "drwxr-xr-x   2 u g 4096 Dec 12 17:47 ..\r\n"
                                "-rw-r--r--   1 u g 3 Dec 12 17:47 b file\r\n"
                                "something odd\r\n"
                                "12-25-01  10:30PM       <DIR>          a folder\r\n"
                                "-rw-r--r--   1 u g 1 Dec 12 17:47 last, no line end",
                                List);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "b file");
    EXPECT_EQ(entries[1].name, "a folder");
    EXPECT_EQ(entries[1].attributes, kFtpFolder);
    EXPECT_EQ(entries[2].name, "last, no line end");

    // The current folder's line gives no entry; "two" is the folder at index 1.
    auto facts = parseListing("type=cdir; /x\ntype=file;size=2; one\ntype=dir; two\n", Mlsd);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].name, "one");
    EXPECT_EQ(facts[1].attributes, kFtpFolder);
    EXPECT_TRUE(parseListing("", List).empty());
}

// Only an MLSD modify fact is exact; a fraction is allowed, but ten digits give no time while the
// entry stays.
TEST(Listing, DatesBecomeTimes)
{
    constexpr std::int64_t kNow = 1765627200; // 2025-12-13 12:00 UTC
    struct Case {
        const char* line;
        FtpListingFormat format;
        std::optional<std::int64_t> modified;
        bool exact;
    };
    // From kNow, 12:00 on 2025-12-13: 10:00 that day is kNow - 7200 = 1765620000; Dec 14 10:00 is
    // 22 hours ahead, within a day, so it stays this year at 1765706400; Dec 15 10:00 is 46 hours
    // ahead, so it falls back 365 days. A year with no time gives midnight, kNow - 43200 =
    // 1765584000; 22:30 on kChristmas2001's day adds 81000 to give 1009319400, and 10:30AM adds
    // 37800.
    const Case cases[] = {
        {"type=file;size=1;modify=20011225223000; a", Mlsd, 1009319400, true},
        {"type=file;size=1;modify=20011225223000.123; a", Mlsd, 1009319400, true},
        {"type=file;size=1;modify=2001122522; a", Mlsd, std::nullopt, false},
        {"type=file;size=1; a", Mlsd, std::nullopt, false},
        {"-rw-r--r-- 1 u g 1 Dec 25  2001 a", List, 1009238400, false},
        {"-rw-r--r-- 1 u g 1 2001-12-25 22:30 a", List, 1009319400, false},
        // No year: this year unless that lies more than a day ahead.
        {"-rw-r--r-- 1 u g 1 Dec 13 10:00 a", List, 1765620000, false},
        {"-rw-r--r-- 1 u g 1 12月 13 10:00 a", List, 1765620000, false},
        {"-rw-r--r-- 1 u g 1 12月 14 10:00 a", List, 1765706400, false},
        {"-rw-r--r-- 1 u g 1 12月 15 10:00 a", List, 1765792800 - 365 * 86400, false},
        {"-rw-r--r-- 1 u g 1 12月 13 2025 a", List, 1765584000, false},
        {"12-25-01  10:30PM  1 a", List, 1009319400, false},
        {"12-25-01  10:30AM  1 a", List, 1009276200, false},
        {"2025-12-13  22:00  1 a", List, 1765663200, false},
    };
    for (const Case& c : cases) {
        // kNow stands for the clock when a date lacks its year.
        const auto entry = parseListingLine(c.line, c.format, kNow);
        ASSERT_TRUE(entry) << c.line;
        EXPECT_EQ(entry->modified, c.modified) << c.line;
        EXPECT_EQ(entry->modifiedExact, c.exact) << c.line;
    }
}

// Lines known to carry no entry (total, ".", blank) are dropped quietly; only lines that are
// neither that nor an entry go to unknownLines, in order.
TEST(ListingReader, LinesNotUnderstoodAreReportedNotDropped)
{
    ListingReader reader(List);
    // Pieces arrive split anywhere, even inside a line end or a character.
    const std::string text = "total 8\r\n"
                             "drwxr-xr-x   2 u g 4096 Dec 12 17:47 .\r\n"
                             "-rw-r--r--   1 u g 3 12月 13 10:00 kept\r\n"
                             "USER1:[000000]CHAT.DAT;1  2  25-DEC-2001 22:30\r\n"
                             "\r\n"
                             "-rw-r--r--   1 u g 3 Dec 12 17:47\r\n"
                             "2025-12-13  10:00  <DIR>  folder\n"
                             "something odd at the end";
    // Seven-byte pieces cut through "\r\n" pairs and through the bytes of the multibyte month.
    for (std::size_t at = 0; at < text.size(); at += 7)
        ASSERT_TRUE(reader.add(std::string_view(text).substr(at, 7)));
    ASSERT_TRUE(reader.finish());
    ASSERT_EQ(reader.entries().size(), 2u);
    EXPECT_EQ(reader.entries()[0].name, "kept");
    EXPECT_EQ(reader.entries()[1].name, "folder");
    EXPECT_EQ(reader.unknownLines(),
              (std::vector<std::string>{"USER1:[000000]CHAT.DAT;1  2  25-DEC-2001 22:30",
                                        "-rw-r--r--   1 u g 3 Dec 12 17:47", "something odd at the end"}));

    // The current and parent folder lines are dropped quietly; only the line without facts is
    // reported.
    ListingReader facts(Mlsd);
    facts.add("type=cdir; /x\r\ntype=pdir; ..\r\ntype=file;size=2; one\r\nno facts here\r\n");
    facts.finish();
    ASSERT_EQ(facts.entries().size(), 1u);
    EXPECT_EQ(facts.unknownLines(), std::vector<std::string>{"no facts here"});

    // "total" is matched without regard to case. Lines starting "ty" are taken as MLSD, every
    // other line as LIST.
    for (const char* line : {"", "total 12", "TOTAL 0", "drwxr-xr-x 2 u g 4096 Dec 12 17:47 ..", "type=cdir; /x"})
        EXPECT_TRUE(carriesNoEntry(line, line[0] == 't' && line[1] == 'y' ? Mlsd : List)) << line;
    EXPECT_FALSE(carriesNoEntry("226 Transfer complete.", List));
}

// Each case keeps sending its chunk, up to 64 times the 64 KiB limit so the loop always ends. A
// reader must refuse within twice the limit, stay refused for any later line, and fail finish;
// this holds whether the bytes become entries, unknown lines or one unended line.
TEST(ListingReader, AListingPastItsLimitFails)
{
    constexpr std::size_t kLimit = 64 * 1024;
    const std::string line = "-rw-r--r--   1 u g 3 Dec 12 17:47 a file with a name of some length\r\n";
    struct Case {
        std::string chunk; // sent over and over
        const char* what;
    };
    const Case cases[] = {
        {line, "many entries"},
        {"USER1:[000000]CHAT.DAT;1  2  25-DEC-2001 22:30\r\n", "many lines not understood"},
        {std::string(1000, 'x'), "one line without end"},
        {"\r\n", "empty lines only"},
    };
    for (const Case& c : cases) {
        ListingReader reader(List, kLimit);
        std::size_t sent = 0;
        bool accepted = true;
        while (accepted && sent < 64 * kLimit) {
            accepted = reader.add(c.chunk);
            sent += c.chunk.size();
        }
        if (c.chunk == "\r\n") {
            // Nothing is held, so nothing is too much.
            EXPECT_TRUE(accepted && reader.finish()) << c.what;
            continue;
        }
        EXPECT_FALSE(accepted) << c.what;
        EXPECT_TRUE(reader.overLimit()) << c.what;
        EXPECT_LE(sent, 2 * kLimit) << c.what << ": stopped soon after the limit";
        EXPECT_FALSE(reader.add(line)) << c.what << ": stays failed";
        EXPECT_FALSE(reader.finish()) << c.what;
    }

    // 100 lines of 69 bytes are 6900 bytes, well under the limit, so all must be kept.
    ListingReader small(List, kLimit);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(small.add(line));
    EXPECT_TRUE(small.finish());
    EXPECT_EQ(small.entries().size(), 100u);
}

// The size is read from the facts line, whose name may be a full path and whose fact names may be
// capitalised; a folder gives nothing even with a size fact, and so do a missing size fact and a
// reply without a facts line.
TEST(MlstReply, GivesTheSizeOfAFileOnly)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {"a file", {"250-Listing rec.dat", " type=file;size=70002;modify=20240101000000; rec.dat", "250 End."}, 70002},
        {"facts in capitals, full path", {"250-x", " Type=file;Size=12; /12345/rec.dat", "250 x"}, 12},
        {"no size fact", {"250-x", " type=file;modify=20240101000000; rec.dat", "250 x"}, std::nullopt},
        {"a folder", {"250-x", " type=dir;size=4096; rec.dat", "250 x"}, std::nullopt},
        {"no facts line", {"250 Listing rec.dat"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileSizeInMlstReply(c.lines), c.size) << c.what;
}

} // namespace
} // namespace lumora::ftp
