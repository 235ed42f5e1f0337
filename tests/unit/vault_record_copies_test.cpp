// The program's own temporary names and which server file holds each record's
// newest whole copy: the choice a restore makes when an upload was cut between
// its steps.
#include "vault/record_copies.h"

#include <gtest/gtest.h>

#include "vault/named_list.h"

namespace lumora::vault {
namespace {

// attemptName's output parses back to its record and whole size, not ready, and readyName sets
// ready. Some attempt parts are malformed: letters in the id, a seven-character id, or a missing
// size. Such a name is still read as an older version's temporary, with everything before
// .lumora-part as the record and the size unknown. Without the .lumora-part ending, a name is
// never a temporary.
TEST(UploadTemporaries, NamesSayWhichRecordAndHowBigAWholeCopyIs)
{
    struct Case {
        std::string name;
        std::optional<UploadTemporary> expected;
    };
    const Case cases[] = {
        {attemptName("msg.dat", 0x1a2b3c4d, 5800000), UploadTemporary{"msg.dat", 5800000, false}},
        {readyName(attemptName("msg.dat", 7, 12)), UploadTemporary{"msg.dat", 12, true}},
        {attemptName("talk.txt", 0xffffffff, std::nullopt), UploadTemporary{"talk.txt", std::nullopt, false}},
        {attemptName("好友 列表.v1.dat", 1, 0), UploadTemporary{"好友 列表.v1.dat", 0, false}},
        // Records whose own names look like an attempt's part stay whole names.
        {"a.12345678-9", std::nullopt},
        {"a.zz345678-9.lumora-part", UploadTemporary{"a.zz345678-9", std::nullopt, false}},
        {"a.1234567-9.lumora-part", UploadTemporary{"a.1234567-9", std::nullopt, false}},
        {"a.12345678-.lumora-part", UploadTemporary{"a.12345678-", std::nullopt, false}},
        // Older versions' names: a copy still under way, and a verified one.
        {"msg.dat.lumora-part", UploadTemporary{"msg.dat", std::nullopt, false}},
        {"msg.dat.ready.lumora-part", UploadTemporary{"msg.dat", std::nullopt, true}},
        {"msg.dat", std::nullopt},
        {".lumora-part", std::nullopt},
        {"msg.lumora-part.dat", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parseUploadTemporary(c.name);
        // isUploadTemporary must agree with whether parsing succeeds.
        EXPECT_EQ(isUploadTemporary(c.name), c.expected.has_value()) << c.name;
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->record, c.expected->record) << c.name;
        EXPECT_EQ(got->wholeSize, c.expected->wholeSize) << c.name;
        EXPECT_EQ(got->ready, c.expected->ready) << c.name;
    }
    EXPECT_NE(attemptName("msg.dat", 1, 10), attemptName("msg.dat", 2, 10)) << "each attempt its own name";
}

TEST(UploadTemporaries, OnlyACopyOfTheNamedSizeOrAVerifiedOneIsWhole)
{
    // A copy with a named size is whole only at exactly that size. A verified copy is whole at 7
    // bytes but not once emptied to 0, even with a named size. Without a named size, only a
    // verified copy counts.
    EXPECT_TRUE(isWholeCopy({"m", 100, false}, 100));
    EXPECT_FALSE(isWholeCopy({"m", 100, false}, 99)) << "cut short";
    EXPECT_FALSE(isWholeCopy({"m", 100, true}, 0)) << "emptied after it was verified";
    EXPECT_TRUE(isWholeCopy({"m", std::nullopt, true}, 7));
    EXPECT_FALSE(isWholeCopy({"m", std::nullopt, false}, 7));
}

TEST(DownloadTemporaries, AreKnownByTheirNameOnEveryHost)
{
    // A download temporary is exactly ".~lumora-", digits only, then ".part". Each rejected name
    // breaks one piece of that pattern.
    EXPECT_TRUE(isDownloadTemporary(downloadTemporaryName(3141592653u)));
    EXPECT_TRUE(isDownloadTemporary(".~lumora-0.part"));
    for (const char* name : {".~lumora-.part", ".~lumora-12.partx", "~lumora-12.part", ".~lumora-1a.part", "msg.part"})
        EXPECT_FALSE(isDownloadTemporary(name)) << name;
}

TEST(ServerFolder, EachRecordComesFromItsNewestWholeCopy)
{
    // Every attempt of a.dat names a whole size. Only the copies listed at that size (whole at
    // 500, older at 400) are whole; cut is listed at 20.
    const std::string cut = attemptName("a.dat", 1, 500);
    const std::string whole = attemptName("a.dat", 2, 500);
    const std::string older = attemptName("a.dat", 3, 400);
    const std::string onlyCopy = readyName(attemptName("b.dat", 4, 30));
    struct Case {
        const char* what;
        std::vector<RemoteRecord> listed;
        // record -> the file it comes from, in the order the records are listed
        std::vector<std::pair<std::string, std::string>> sources;
        std::size_t aTemporaries;
    };
    // A whole temporary beats the record's own name whatever the listing order or times, even
    // against an own-name file with the later time 300. Among whole copies, older (time 300) is
    // chosen over whole (time 200) despite its smaller size and lower id. Cut copies are kept as
    // temporaries but never supply the record. A lone ready copy, or an older version's verified
    // one, supplies a record by itself, while an older version's copy under way supplies none.
    const Case cases[] = {
        {"no temporaries",
         {{"a.dat", 10, 100, true}, {"c.txt", 1, 100, true}},
         {{"a.dat", "a.dat"}, {"c.txt", "c.txt"}},
         0},
        {"a cut copy is no record", {{"a.dat", 10, 100, true}, {cut, 20, 200, true}}, {{"a.dat", "a.dat"}}, 1},
        {"a whole copy is newer than the record's own name",
         {{"a.dat", 10, 100, true}, {whole, 500, 200, true}},
         {{"a.dat", whole}},
         1},
        {"listed before the record's own name",
         {{whole, 500, 200, true}, {"a.dat", 900, 300, true}},
         {{"a.dat", whole}},
         1},
        {"of several whole copies the latest",
         {{older, 400, 300, true}, {"a.dat", 10, 100, true}, {whole, 500, 200, true}},
         {{"a.dat", older}},
         2},
        {"the only copy of a record whose old one was deleted", {{onlyCopy, 30, 200, true}}, {{"b.dat", onlyCopy}}, 0},
        {"an older version's verified copy",
         {{"b.dat.ready.lumora-part", 3, std::nullopt, false}},
         {{"b.dat", "b.dat.ready.lumora-part"}},
         0},
        {"an older version's copy under way is none", {{"b.dat.lumora-part", 3, std::nullopt, false}}, {}, 0},
    };
    for (const auto& c : cases) {
        const ServerFolder folder = readServerFolder(c.listed);
        std::vector<std::pair<std::string, std::string>> sources;
        for (const auto& copy : folder.copies)
            sources.emplace_back(copy.record.name, copy.source);
        EXPECT_EQ(sources, c.sources) << c.what;
        const auto found = folder.temporaries.find("a.dat");
        // aTemporaries counts every temporary grouped under a.dat, cut or whole, chosen or not.
        EXPECT_EQ(found == folder.temporaries.end() ? 0 : found->second.size(), c.aTemporaries) << c.what;
    }
    // The copy carries the size of the file it comes from, under the record's name.
    const ServerFolder folder = readServerFolder({{"a.dat", 10, 100, true}, {whole, 500, 200, true}});
    ASSERT_EQ(folder.copies.size(), 1u);
    EXPECT_EQ(folder.copies[0].record.size, 500u);
    EXPECT_EQ(folder.copies[0].record.modified, 200);
    ASSERT_EQ(folder.temporaries.at("a.dat").size(), 1u);
    EXPECT_TRUE(folder.temporaries.at("a.dat")[0].whole);
}

TEST(NamedList, ShowsTwentyNamesThenCountsTheRest)
{
    const auto names = [](int count) {
        std::vector<std::string> result;
        for (int i = 1; i <= count; ++i)
            result.push_back(std::string("f").append(std::to_string(i)));
        return result;
    };
    struct Case {
        int count;
        std::string tail; // the end of the text
        std::size_t lines;
    };
    const Case cases[] = {
        {0, "标题:", 1},
        {1, "标题:\nf1", 2},
        {20, "\nf19\nf20", 21},
        {21, "\nf20\n……等另外 1 个", 22},
        {500, "\nf20\n……等另外 480 个", 22},
    };
    for (const auto& c : cases) {
        // namedList puts the title first, then each name on its own line, up to twenty. Any
        // further names become one closing line that counts them, so 500 names still make 22
        // lines, ending with 480.
        const std::string text = namedList("标题:", names(c.count));
        EXPECT_TRUE(text.ends_with(c.tail)) << text;
        // Lines are counted as newlines plus one, so no names gives just the title's line.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, c.lines) << c.count;
    }
}

} // namespace
} // namespace lumora::vault
