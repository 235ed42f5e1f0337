#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loginlist/oicq_config.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora {
namespace {

using namespace std::string_literals;
using loginlist::numberSlots;
using Slots = std::vector<std::string>;
namespace fs = std::filesystem;

// Slots of the first line of a file's bytes, as the number list is read.
std::optional<Slots> slotsOf(const std::string& bytes)
{
    return numberSlots(loginlist::firstLine(bytes));
}

// The list that holds 12345 and 67890123, in the rewritten layout.
const std::string kTwoNumbers = "\0\0\0\0\0\0\0\0\x02\0\0\0"
                                "\x05\0\0\0"
                                "12345"
                                "\x08\0\0\0"
                                "67890123"
                                "\r\n"s;

Slots emptySlotsWith(std::size_t count, std::initializer_list<std::pair<std::size_t, std::string>> numbers)
{
    Slots slots(count);
    for (const auto& [index, number] : numbers)
        slots[index] = number;
    return slots;
}

TEST(NumberSlots, DigitRunsAfterTheFirstTwoCharacters)
{
    struct Case {
        std::string bytes;
        Slots slots;
    };
    const Case cases[] = {
        {"ab12345,67890", {"12345", "67890"}},
        {"ab12345,,67890", {"12345", "", "67890"}},
        {"a1234", {"234"}},
        {"", {""}},
        {"a", {""}},
        {"12", {""}},
        {"xx12:34", {"12:34"}},
        {"xx;12", {"", "12"}}, // ';' (59) is just past the colon
        {"xx/12", {"", "12"}}, // '/' (47) is just before '0'
        {"ab1\0"s
         "2",
         {"1", "2"}},           // NUL ends a slot
        {"ab1\r\n2", {"1"}},    // the first line ends at CR LF
        {"ab1\r2", {"1"}},      // ... and at a lone CR
        {"ab1\n2", {"1", "2"}}, // a lone LF is an ordinary separator
        {"ab12\xC4\xE3"
         "34",
         {"12", "34"}}, // a double-byte character is one separator
        {"ab12\x81"
         "034",
         {"12", "34"}}, // a lead byte takes the digit after it along
        {"\xC4\xE3"
         "123",
         {"23"}},                 // the skipped characters count as characters
        {"ab12\xC4", {"12", ""}}, // a lead byte at the line's end stands alone
        {kTwoNumbers, emptySlotsWith(19, {{14, "12345"}, {18, "67890123"}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(slotsOf(c.bytes), c.slots) << testing::PrintToString(c.bytes);
}

TEST(NumberSlots, AtMostOneHundredAndOneSlots)
{
    const auto full = slotsOf("ab" + std::string(100, ','));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 101u);
    EXPECT_FALSE(slotsOf("ab" + std::string(101, ',')));
    EXPECT_FALSE(slotsOf("ab" + std::string(101, ',') + "\r\n"));
    // Only the first line counts.
    EXPECT_TRUE(slotsOf("ab" + std::string(100, ',') + "\r" + std::string(50, ',')));
}

TEST(Savedat, LayoutOfTheRewrittenFile)
{
    struct Case {
        Slots entries;
        std::string bytes;
    };
    const Case cases[] = {
        {{"67890"},
         "\0\0\0\0\0\0\0\0\x01\0\0\0\x05\0\0\0"
         "67890\r\n"s},
        {{}, "\0\0\0\0\0\0\0\0\0\0\0\0\r\n"s},
        // Empty slots are no numbers: they stay out of the file.
        {{"", "12345", ""},
         "\0\0\0\0\0\0\0\0\x01\0\0\0"
         "\x05\0\0\0"
         "12345"
         "\r\n"s},
        {{"12345", "67890123"}, kTwoNumbers},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loginlist::savedat(c.entries), c.bytes) << testing::PrintToString(c.entries);
    EXPECT_EQ(loginlist::savedat({})->size(), 14u);
}

TEST(Savedat, LengthsThatDoNotFitAByteAreRefused)
{
    const auto longest = loginlist::savedat({std::string(255, '1')});
    ASSERT_TRUE(longest);
    EXPECT_EQ(static_cast<unsigned char>((*longest)[12]), 255u);
    EXPECT_FALSE(loginlist::savedat({"1", std::string(256, '1')}));
    EXPECT_FALSE(loginlist::savedat(Slots(256, "1")));
    EXPECT_TRUE(loginlist::savedat(Slots(255, "1")));
}

TEST(Savedat, NulstrGivesNulBytes)
{
    EXPECT_EQ(loginlist::nulstr(3), "\0\0\0"s);
    EXPECT_EQ(loginlist::nulstr(0), "");
    EXPECT_EQ(loginlist::nulstr(-4), "");
}

TEST(Savedat, ReadingTheRewrittenFileGivesBackItsNumbers)
{
    for (const Slots& entries :
         {Slots{"67890"}, Slots{"", "12345", "", "678", "1:2"}, Slots{"1234567890"}, Slots(10, "5"), Slots{}}) {
        const auto slots = slotsOf(*loginlist::savedat(entries));
        ASSERT_TRUE(slots) << testing::PrintToString(entries);
        Slots numbers;
        for (const auto& slot : *slots)
            if (!slot.empty())
                numbers.push_back(slot);
        Slots expected;
        for (const auto& entry : entries)
            if (!entry.empty())
                expected.push_back(entry);
        EXPECT_EQ(numbers, expected) << testing::PrintToString(entries);
    }
}

TEST(Savedat, RemovalAfterRemovalTheFileStaysReadable)
{
    // The client's own file with five numbers reads as many slots, most of them
    // empty. Each removal rewrites the file from what was read; it must never grow
    // beyond what the next reading can take.
    Slots expected{"10001", "20002", "30003", "40004", "50005"};
    std::string file = *loginlist::savedat(expected);
    while (!expected.empty()) {
        const auto slots = slotsOf(file);
        ASSERT_TRUE(slots) << expected.size() << " numbers left";
        Slots numbers;
        for (const auto& slot : *slots)
            if (!slot.empty())
                numbers.push_back(slot);
        ASSERT_EQ(numbers, expected);
        // Remove the first number from the list as read, empty slots and all.
        Slots remaining = *slots;
        remaining.erase(std::find(remaining.begin(), remaining.end(), expected.front()));
        expected.erase(expected.begin());
        file = *loginlist::savedat(remaining);
        EXPECT_EQ(static_cast<unsigned char>(file[8]), expected.size());
    }
    EXPECT_EQ(file.size(), 14u);
}

TEST(Savedat, AThirteenCharacterEntryEndsTheFirstLineAtItsLength)
{
    // Its length byte is a carriage return, so the numbers from it on are lost.
    const auto bytes = loginlist::savedat({"12345", "1234567890123", "678"});
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[21], '\r');
    EXPECT_EQ(slotsOf(*bytes), emptySlotsWith(15, {{14, "12345"}}));
}

// Numbers in the order a reading of the bytes lists them, empty slots left out.
Slots numbersRead(const std::string& bytes)
{
    Slots numbers;
    if (const auto slots = numberSlots(loginlist::numberLine(bytes)))
        for (const auto& slot : *slots)
            if (!slot.empty())
                numbers.push_back(slot);
    return numbers;
}

TEST(NumberLine, EveryListTheProgramWritesReadsBackWhole)
{
    Slots thirteen;
    for (int i = 0; i < 13; ++i)
        thirteen.push_back(std::to_string(10001 + i));
    const Slots lists[] = {
        thirteen,                                          // the count byte is a carriage return
        {"12345", "1234567890123", "678"},                 // so is a 13-digit number's length byte
        {"12345", std::string(48, '7'), "678"},            // a length byte '0' would join the number before it
        {"5", std::string(57, '1'), std::string(58, '2')}, // '9' and ':'
        {"1234567890", "42"},                              // a line feed stays inside the line
        {"67890"},
        {},
    };
    for (const Slots& list : lists) {
        const auto bytes = loginlist::savedat(list);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(numbersRead(*bytes), list) << testing::PrintToString(list);
    }
    // One of fourteen removed leaves thirteen, as the remover rewrites the file.
    Slots fourteen = thirteen;
    fourteen.push_back("99999");
    Slots read = numbersRead(*loginlist::savedat(fourteen));
    read.erase(read.begin());
    EXPECT_EQ(numbersRead(*loginlist::savedat(read)).size(), 13u);
}

TEST(NumberLine, OtherBytesKeepTheTextReading)
{
    // Same slots as the text reading for the client's usual files.
    EXPECT_EQ(numberSlots(loginlist::numberLine(kTwoNumbers)), slotsOf(kTwoNumbers));
    EXPECT_EQ(loginlist::numberLine(kTwoNumbers).size(), kTwoNumbers.size() - 2);

    const std::string inconsistent[] = {
        "ab12345,67890\r\nsecond"s,
        // The count promises three records, the bytes hold two.
        "\0\0\0\0\0\0\0\0\x03\0\0\0\x01\0\0\0"
        "1\x01\0\0\0"
        "2\r\n"s,
        // A record's characters are not all digits.
        "\0\0\0\0\0\0\0\0\x01\0\0\0\x02\0\0\0"
        "1a\r\n"s,
        // No line end after the last record.
        "\0\0\0\0\0\0\0\0\x01\0\0\0\x01\0\0\0"
        "1"s,
        // Something between the header's zero bytes.
        "\0\0\0\0\0\0\0\x01\x01\0\0\0\x01\0\0\0"
        "1\r\n"s,
        "\0\0\0\0\0\0\0\0\x0d\0\0\0\x01\0\0\0"
        "1\r\n"s,
    };
    for (const std::string& bytes : inconsistent) {
        EXPECT_FALSE(loginlist::laidOutLine(bytes)) << testing::PrintToString(bytes);
        EXPECT_EQ(loginlist::numberLine(bytes), loginlist::firstLine(bytes)) << testing::PrintToString(bytes);
    }
}

TEST(InstallationFolder, DropsTheLastFiveCharacters)
{
    struct Case {
        const char* found;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"C:\\program files\\oicq\\DAT\\", "C:\\program files\\oicq"},
        {"D:\\腾讯\\Dat\\", "D:\\腾讯"},
        {"D:\\腾讯QQ\\聊DAT\\", "D:\\腾讯QQ\\"}, // any folder name ending in DAT
        {"E:\\安装DAT\\", "E:\\安"},
        {"\\DAT\\", ""},
        {"DAT\\", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loginlist::installationFolderOf(c.found), c.folder) << c.found;
}

TEST(Getpath, FolderBeforeTheLastBackslash)
{
    struct Case {
        const char* path;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"C:\\Program Files\\OICQ\\QQ.exe", "C:\\Program Files\\OICQ"},
        {"C:\\QQ.exe", "C:"},
        {"C:\\a\\", "C:"}, // the last character is never looked at
        {"C:\\", std::nullopt},
        {"\\x", ""},
        {"\\", std::nullopt},
        {"QQ.exe", std::nullopt},
        {"", std::nullopt},
        {"D:\\腾讯\\QQ.exe", "D:\\腾讯"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loginlist::getpath(c.path), c.folder) << c.path;
}

// The file is laid out in a throw-away Wine prefix; under Wine the Windows build
// gets a throw-away C: drive of its own.
class ConfigFileTest : public testing::Test {
protected:
    // The client's own spelling, which the program never uses.
    static constexpr const char* kFile = "C:\\Program Files\\OICQ\\DAT\\OICQ2000.CFG";
    static constexpr const char* kInstall = "C:\\program files\\oicq";

    fs::path hostFile() const { return m_prefix.host(kFile); }
    std::vector<std::string> namesInDat() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(hostFile().parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    test::WinePrefix m_prefix{"c"};
};

TEST_F(ConfigFileTest, ReadsTheFileWhateverTheLetterCase)
{
    m_prefix.file(kFile, "ab12345,67890\r\nsecond line 999");
    for (const char* folder : {"C:\\program files\\oicq\\dat", "c:\\PROGRAM FILES\\OICQ\\DAT\\"}) {
        const auto reading = loginlist::readNumberList(folder);
        EXPECT_TRUE(reading.fileRead) << folder;
        EXPECT_EQ(reading.line, "ab12345,67890");
        EXPECT_EQ(reading.slots, (Slots{"12345", "67890"}));
    }
}

TEST_F(ConfigFileTest, MissingFilesAndFoldersAreNotRead)
{
    m_prefix.file(kFile, "ab1");
    for (const char* folder : {"C:\\program files\\oicq", "C:\\program files\\oicq\\dat\\nothing", "D:\\dat", "dat"}) {
        const auto reading = loginlist::readNumberList(folder);
        EXPECT_FALSE(reading.fileRead) << folder;
        EXPECT_FALSE(reading.slots) << folder;
    }
}

TEST_F(ConfigFileTest, AnEmptyFileIsNotRead)
{
    m_prefix.file(kFile, "");
    const auto reading = loginlist::readNumberList("C:\\Program Files\\OICQ\\dat");
    EXPECT_FALSE(reading.fileRead);
    EXPECT_FALSE(reading.slots);
}

TEST_F(ConfigFileTest, TheRewrittenFileOfThirteenNumbersReadsBack)
{
    Slots thirteen;
    for (int i = 0; i < 13; ++i)
        thirteen.push_back(std::to_string(20001 + i));
    m_prefix.file(kFile, "ab1,2\r\n");
    ASSERT_TRUE(loginlist::writeNumberList(kInstall, thirteen));
    const auto reading = loginlist::readNumberList("C:\\Program Files\\OICQ\\dat");
    ASSERT_TRUE(reading.slots);
    Slots numbers;
    for (const auto& slot : *reading.slots)
        if (!slot.empty())
            numbers.push_back(slot);
    EXPECT_EQ(numbers, thirteen);
}

TEST_F(ConfigFileTest, TooManySlotsAreReadButGiveNoList)
{
    m_prefix.file(kFile, "ab" + std::string(101, ',') + "\r\n");
    const auto reading = loginlist::readNumberList("C:\\Program Files\\OICQ\\dat");
    EXPECT_TRUE(reading.fileRead);
    EXPECT_FALSE(reading.slots);
}

TEST_F(ConfigFileTest, RewriteReplacesTheFileThatWasRead)
{
    m_prefix.file(kFile, kTwoNumbers);
    ASSERT_TRUE(loginlist::writeNumberList(kInstall, {"67890123"}));
    EXPECT_EQ(test::readFile(hostFile()), *loginlist::savedat({"67890123"}));
    EXPECT_EQ(namesInDat(), std::vector<std::string>{"OICQ2000.CFG"}) << "no second file, nothing left beside it";

    ASSERT_TRUE(loginlist::writeNumberList(kInstall, {}));
    EXPECT_EQ(test::readFile(hostFile()), "\0\0\0\0\0\0\0\0\0\0\0\0\r\n"s);
}

TEST_F(ConfigFileTest, RewriteAfterTheFileWasDeletedCreatesIt)
{
    m_prefix.folder("C:\\Program Files\\OICQ\\DAT");
    ASSERT_TRUE(loginlist::writeNumberList(kInstall, {"5"}));
    EXPECT_EQ(test::readFile(hostFile().parent_path() / "oicq2000.cfg"), *loginlist::savedat({"5"}));
}

TEST_F(ConfigFileTest, FailedRewritesLeaveTheOldFileAsItWas)
{
    m_prefix.file(kFile, kTwoNumbers);
    EXPECT_FALSE(loginlist::writeNumberList(kInstall, {"1", std::string(256, '2')}));
    EXPECT_FALSE(loginlist::writeNumberList("D:\\OICQ", {"1"}));
    EXPECT_FALSE(loginlist::writeNumberList("C:\\elsewhere", {"1"}));
    EXPECT_EQ(test::readFile(hostFile()), kTwoNumbers);
    EXPECT_EQ(namesInDat(), std::vector<std::string>{"OICQ2000.CFG"});
    EXPECT_FALSE(fs::exists(m_prefix.host("C:\\elsewhere")));
}

TEST_F(ConfigFileTest, AFolderInPlaceOfTheFileIsNeitherReplacedNorDeleted)
{
    m_prefix.folder(kFile);
    EXPECT_FALSE(loginlist::readNumberList("C:\\Program Files\\OICQ\\dat").fileRead);
    EXPECT_FALSE(loginlist::writeNumberList(kInstall, {"1"}));
    EXPECT_FALSE(loginlist::deleteNumberList(kInstall));
    EXPECT_TRUE(fs::is_directory(hostFile()));
    EXPECT_EQ(namesInDat(), std::vector<std::string>{"OICQ2000.CFG"});
}

TEST_F(ConfigFileTest, DeleteRemovesTheFileThatWasRead)
{
    m_prefix.file(kFile, kTwoNumbers);
    m_prefix.file("C:\\Program Files\\OICQ\\DAT\\other.cfg", "x");
    EXPECT_TRUE(loginlist::deleteNumberList(kInstall));
    EXPECT_FALSE(fs::exists(hostFile()));
    EXPECT_EQ(namesInDat(), std::vector<std::string>{"other.cfg"});
    // Gone already: nothing left to delete.
    EXPECT_TRUE(loginlist::deleteNumberList(kInstall));
    // A drive that is not there cannot tell.
    EXPECT_FALSE(loginlist::deleteNumberList("E:\\OICQ"));
}

} // namespace
} // namespace lumora
