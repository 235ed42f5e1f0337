/*
 * Tests how library set files, stored as GBK with CR LF line ends, become UTF-8 text for the
 * program and how that text is written back. They also cover how sets are read from and saved into
 * a library folder, and the fixed menu tables that name every set file. libraryText normalises
 * line ends and decodes, while customSetBytes and saveCustomSet encode and always append one CR
 * LF, so each load-and-save cycle adds an empty line. Folder tests run in a fresh temporary
 * directory and check each Outcome, including that a failed save leaves the old file whole. The
 * last test checks that the shipped data matches the tables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "library/library_file.h"
#include "platform/gbk.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using library::Outcome;

// 你好 in GBK and in UTF-8.
const std::string kNihaoGbk = "\xC4\xE3\xBA\xC3";
const std::string kNihao = "\xE4\xBD\xA0\xE5\xA5\xBD";
// The bytes the decoder puts in place of each sequence that is not valid GBK, as the cases below
// expect.
const std::string kReplacement = "\xEF\xBF\xBD";

// Builds the path from UTF-8 bytes through char8_t, so std::filesystem treats the Chinese names as
// UTF-8 whatever the narrow locale is.
fs::path u8(std::string_view name)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

TEST(LibraryText, LinesEndInCrLfWhateverTheFileHad)
{
    struct Case {
        std::string file;
        std::string text;
        const char* what;
    };
    // The rules these cases pin down: CR LF and a lone CR each end a line, while a lone LF stays
    // inside it. Every line comes back ended by CR LF, and an empty file stays empty. For example,
    // "A\r\r\nB" splits into "A", "" and "B" and becomes "A\r\n\r\nB\r\n".
    const Case cases[] = {
        {"A\r\nB\r\n", "A\r\nB\r\n", "CR LF lines come back byte for byte"},
        {"A\r\nB", "A\r\nB\r\n", "a missing final terminator gains one"},
        {"A\r\n\r\nB\r\n", "A\r\n\r\nB\r\n", "an empty line is an ordinary line"},
        {"A\rB\r", "A\r\nB\r\n", "a lone CR ends a line"},
        {"A\r\r\nB", "A\r\n\r\nB\r\n", "a lone CR before CR LF makes an empty line"},
        {"A\nB\r\n", "A\nB\r\n", "a lone LF stays inside its line"},
        {"A\n", "A\n\r\n", "a lone LF at the end is still part of the last line"},
        {"\n\r\n", "\n\r\n", "a line holding only LF"},
        {"", "", "an empty file gives an empty text"},
        {"\r\n", "\r\n", "one empty line"},
        {"\r", "\r\n", "one empty line ended by a lone CR"},
        {kNihaoGbk + "\r\n" + kNihaoGbk, kNihao + "\r\n" + kNihao + "\r\n", "GBK becomes UTF-8"},
        {"A\xFF\r\n", "A" + kReplacement + "\r\n", "a byte that is not GBK is replaced"},
        {"\xC4\r\nB", kReplacement + "\r\nB\r\n", "a lead byte cut off by a line end does not eat the line end"},
        {"B\xC4", "B" + kReplacement + "\r\n", "a lead byte cut off by the end of the file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(library::libraryText(c.file), c.text) << c.what;
}

TEST(LibraryText, CustomSetIsTheWholeTextPlusOneCrLfInGbk)
{
    struct Case {
        std::string text;
        std::string bytes;
        bool exact;
        const char* what;
    };
    // The whole text is encoded and one CR LF is appended whatever it already ends with, so
    // "A\r\n" becomes "A\r\n\r\n".
    const Case cases[] = {
        {"A\r\n", "A\r\n\r\n", true, "an unchanged loaded set gains one empty line"},
        {"", "\r\n", true, "an empty box writes one CR LF"},
        {"A\r\nB", "A\r\nB\r\n", true, "typed text without a final line end"},
        {kNihao + "\r\n", kNihaoGbk + "\r\n\r\n", true, "UTF-8 becomes GBK"},
        {"A\xF0\x9F\x98\x80"
         "B",
         "A?B\r\n", false, "a character GBK cannot hold becomes ? and is flagged"},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so the check below proves
        // customSetBytes sets it in both directions.
        bool exact = !c.exact;
        EXPECT_EQ(library::customSetBytes(c.text, &exact), c.bytes) << c.what;
        EXPECT_EQ(exact, c.exact) << c.what;
    }
}

TEST(LibraryText, TextBoxLineEndsBecomeCrLf)
{
    // withCrLf turns each lone LF into CR LF and keeps existing CR LF pairs as they are.
    EXPECT_EQ(library::withCrLf("A\nB\n"), "A\r\nB\r\n");
    EXPECT_EQ(library::withCrLf("A\r\nB\r\n"), "A\r\nB\r\n");
    EXPECT_EQ(library::withCrLf("\nA\r\n\n"), "\r\nA\r\n\r\n");
    EXPECT_EQ(library::withCrLf("A\rB"), "A\rB") << "a lone CR is left to the reader, which ends the line there";
    EXPECT_EQ(library::withCrLf(""), "");
}

// Each test gets a fresh temporary directory. m_dir is declared before m_folder so that m_folder's
// initializer can use it. The folder itself is not created here, and tests create it when they
// need it.
class LibraryFolder : public ::testing::Test {
protected:
    test::TempDir m_dir;
    fs::path m_folder = library::libraryFolder(m_dir.path());
    // Maps a UTF-8 set name to its path inside the library folder.
    fs::path file(std::string_view name) const { return m_folder / u8(name); }
};

TEST_F(LibraryFolder, BothReadersReadTheNamedFileOfTheFolder)
{
    test::writeFile(file("最新1.kzp"), "A\r\nB");
    // Charload and Speakload share a signature, so one loop runs the same check through both
    // function pointers.
    for (const auto reader : {&library::Charload, &library::Speakload}) {
        const library::LibraryText set = reader("最新1.kzp", m_folder);
        EXPECT_EQ(set.outcome, Outcome::Ok);
        EXPECT_EQ(set.text, "A\r\nB\r\n");
    }
    // The library folder is the "char" subfolder of the given directory.
    EXPECT_EQ(library::libraryFolder(m_dir.path()), m_dir.path() / "char");
}

TEST_F(LibraryFolder, MissingOrUnreadableFileGivesAnEmptyTextAndSaysSo)
{
    // A directory under the set's name must read as Unreadable, the same as a missing file.
    fs::create_directories(file("爱情.kzp")); // a folder where the file should be
    for (const char* name : {"爱情.kzp", "missing.kzp"}) {
        const library::LibraryText set = library::Charload(name, m_folder);
        EXPECT_EQ(set.outcome, Outcome::Unreadable) << name;
        EXPECT_EQ(set.text, "") << name;
    }
    EXPECT_EQ(library::Speakload("x.kzp", m_dir / "no-such-folder").outcome, Outcome::Unreadable);
    test::writeFile(file("empty.kzp"), "");
    // Unreadable and empty are kept apart: an empty file loads as Ok with empty text.
    EXPECT_EQ(library::Charload("empty.kzp", m_folder).outcome, Outcome::Ok) << "an empty file is a good file";
}

TEST_F(LibraryFolder, EachShowAndSaveCycleAddsOneEmptyLine)
{
    test::writeFile(file("自定义1.kzp"), "A\r\n");
    std::string expected = "A\r\n";
    // After n cycles the file holds "A\r\n" followed by n extra CR LF, because each save appends
    // one. After three cycles that is "A\r\n\r\n\r\n\r\n".
    for (int cycle = 0; cycle < 3; ++cycle) {
        const library::LibraryText set = library::Charload("自定义1.kzp", m_folder);
        ASSERT_EQ(set.text, expected);
        ASSERT_EQ(library::saveCustomSet("自定义1.kzp", m_folder, set.text), Outcome::Ok);
        expected += "\r\n";
        EXPECT_EQ(test::readFile(file("自定义1.kzp")), expected) << "cycle " << cycle;
    }
}

TEST_F(LibraryFolder, SaveCreatesAMissingSetAndReplacesAnOldOneWhole)
{
    // The library folder does not exist yet, so this save goes into the temporary directory
    // itself, where the set is missing.
    ASSERT_EQ(library::saveCustomSet("自定义2.kzp", m_dir.path(), ""), Outcome::Ok) << "a missing set is created";
    fs::create_directories(m_folder);
    ASSERT_EQ(library::saveCustomSet("自定义2.kzp", m_folder, ""), Outcome::Ok);
    EXPECT_EQ(test::readFile(file("自定义2.kzp")), "\r\n");
    EXPECT_EQ(library::Speakload("自定义2.kzp", m_folder).text, "\r\n") << "an empty box reads back as one empty line";

    // The 10000 bytes of old content are longer than the new bytes, so any leftover tail would
    // show in the read below.
    test::writeFile(file("自定义2.kzp"), std::string(10000, 'x'));
    ASSERT_EQ(library::saveCustomSet("自定义2.kzp", m_folder, kNihao), Outcome::Ok);
    EXPECT_EQ(test::readFile(file("自定义2.kzp")), kNihaoGbk + "\r\n") << "nothing of the old content is left";
    // Exactly one entry, the set, shows that the save leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1)
        << "no temporary file is left beside the set";
}

TEST_F(LibraryFolder, ReplacedCharactersAreWrittenAndReported)
{
    fs::create_directories(m_folder);
    // A character GBK cannot hold turns the outcome into WrittenWithReplacements while the file is
    // still written.
    EXPECT_EQ(library::saveCustomSet("自定义1.kzp", m_folder, "A\xE2\x98\x85\xF0\x9F\x98\x80\r\n"),
              Outcome::WrittenWithReplacements);
    EXPECT_EQ(test::readFile(file("自定义1.kzp")), "A\xA1\xEF?\r\n\r\n") << "★ is in GBK, the emoji is not";
}

TEST_F(LibraryFolder, FailedWriteLeavesTheOldFileWhole)
{
    // A name so long that the temporary file beside it cannot be made: the write
    // fails even for root, while the old file is there to be kept.
    std::string longName;
    // 80 characters of three UTF-8 bytes each give a 240-byte name. The set file itself can be
    // created, but, as the comment above says, its temporary sibling cannot.
    for (int i = 0; i < 80; ++i)
        longName += "长";
    test::writeFile(file(longName), "old\r\n");
    EXPECT_EQ(library::saveCustomSet(longName, m_folder, "new"), Outcome::WriteFailed);
    EXPECT_EQ(test::readFile(file(longName)), "old\r\n");

    // A folder that does not exist fails the save instead of being created.
    EXPECT_EQ(library::saveCustomSet("自定义1.kzp", m_dir / "no-such-folder", "new"), Outcome::WriteFailed);
    fs::create_directories(file("自定义2.kzp")); // a folder in the way
    EXPECT_EQ(library::saveCustomSet("自定义2.kzp", m_folder, "new"), Outcome::WriteFailed);
    EXPECT_TRUE(fs::is_directory(file("自定义2.kzp")));
    // Two entries, the long-named set and the blocking directory, show that no temporary file is
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 2)
        << "no temporary file is left beside the sets";
}

TEST(LibraryCategories, PictureMenusInOrderWithTheirOddRows)
{
    const auto rows = library::pictureCategories();
    ASSERT_EQ(rows.size(), 34u);
    std::map<std::string_view, int> perMenu;
    for (const auto& row : rows)
        ++perMenu[row.menu];
    // The 34 rows split as 19, 14 and 1 over the three menus.
    EXPECT_EQ(perMenu, (std::map<std::string_view, int>{{"pict1", 19}, {"other1", 14}, {"ownpict", 1}}));
    EXPECT_EQ(rows.front().identifier, "love1");
    EXPECT_EQ(rows[18].identifier, "facenew1");
    EXPECT_EQ(rows[18].caption, "表情符号");

    // Returns a copy. On a miss it records a failure and returns an empty Category, so the loop
    // goes on checking the other rows.
    auto find = [&](std::string_view identifier) {
        for (const auto& row : rows)
            if (row.identifier == identifier)
                return row;
        ADD_FAILURE() << "no item " << identifier;
        return library::Category{};
    };
    struct Odd {
        const char* identifier;
        const char* caption;
        const char* file;
    };
    // Rows whose caption or file does not follow from the identifier by one pattern.
    for (const Odd& odd :
         {Odd{"情感", "生日", "生日.kzp"}, Odd{"bbbuu1", "情感", "情感.kzp"}, Odd{"bird1", "虫鸟", "鸟虫.kzp"},
          Odd{"qt1", "其它1", "o1.kzp"}, Odd{"qt9", "其它9", "o9.kzp"}, Odd{"new1", "最新1", "最新1.kzp"},
          Odd{"new5", "最新5", "最新5.kzp"}, Odd{"ownkkk", "自定义图形", "自定义1.kzp"}}) {
        const library::Category row = find(odd.identifier);
        EXPECT_EQ(row.caption, odd.caption) << odd.identifier;
        EXPECT_EQ(row.file, odd.file) << odd.identifier;
    }
    EXPECT_EQ(rows.back().identifier, "ownkkk") << "the custom set closes the menus";
    EXPECT_EQ(library::kPictureCustomSet, "自定义1.kzp");
    EXPECT_EQ(library::kPictureFirstSet, "最新1.kzp");
}

TEST(LibraryCategories, PhraseMenusInOrderWithTheirOddRow)
{
    const auto rows = library::phraseCategories();
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows.front().identifier, "spe1");
    EXPECT_EQ(rows.front().file, "爱情密码.kzp");
    EXPECT_EQ(rows[10].identifier, "ddeewww");
    EXPECT_EQ(rows[10].caption, "英文用语");
    EXPECT_EQ(rows[10].file, "英文.kzp");
    EXPECT_EQ(rows[12].identifier, "spe11");
    EXPECT_EQ(rows[12].menu, "sp1");
    EXPECT_EQ(rows.back().identifier, "sdfsdee");
    EXPECT_EQ(rows.back().menu, "ownsp1");
    EXPECT_EQ(rows.back().file, "自定义2.kzp");
    EXPECT_EQ(library::kPhraseCustomSet, "自定义2.kzp");
    EXPECT_EQ(library::kPhraseFirstSet, "爱情密码.kzp");
}

TEST(LibraryCategories, IdentifiersAndFilesAreUniqueAcrossBothWindows)
{
    std::set<std::string_view> files;
    // A single file set spans both tables, while identifiers are collected per table. So file
    // names must be unique across the two windows, and identifiers only within each table.
    for (const auto table : {library::pictureCategories(), library::phraseCategories()}) {
        std::set<std::string_view> identifiers;
        for (const auto& row : table) {
            EXPECT_TRUE(identifiers.insert(row.identifier).second) << row.identifier;
            EXPECT_TRUE(files.insert(row.file).second) << row.file;
            EXPECT_TRUE(row.file.ends_with(".kzp")) << row.file;
        }
    }
    // 48 is 34 picture rows plus 14 phrase rows, so no two rows share a file.
    EXPECT_EQ(files.size(), 48u);
}

// The libraries delivered with the program: every file a menu names is there, in
// GBK, every line ended by CR LF.
TEST(LibraryContent, EveryFileTheMenusNameIsShippedInGbkWithCrLf)
{
    // Reads the library folder under the source tree's data directory, not a temporary one.
    const fs::path folder = library::libraryFolder(fs::path(LUMORA_SOURCE_DIR) / "data");
    for (const auto table : {library::pictureCategories(), library::phraseCategories()}) {
        for (const auto& row : table) {
            const fs::path path = folder / u8(row.file);
            if (!fs::is_regular_file(path)) {
                ADD_FAILURE() << "missing " << row.file;
                continue;
            }
            const std::string bytes = test::readFile(path);
            // Only the two custom sets may ship empty. Every other set must hold bytes.
            const bool custom = row.file == library::kPictureCustomSet || row.file == library::kPhraseCustomSet;
            if (bytes.empty() && custom)
                continue; // the user's own sets may start empty
            EXPECT_FALSE(bytes.empty()) << row.file;
            bool exact = false;
            // The decoded text is thrown away, and only the exact flag is used to tell whether
            // every byte was GBK.
            platform::gbkToUtf8(bytes, &exact);
            EXPECT_TRUE(exact) << row.file << " is not GBK";
            EXPECT_TRUE(bytes.ends_with("\r\n")) << row.file << " does not end in CR LF";
            // Every CR must start a CR LF pair and every LF must end one. For "A\rB\r\n", crs is 2
            // and crlfs is 1, so the check fails.
            std::size_t crs = 0, lfs = 0, crlfs = 0;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                crs += bytes[i] == '\r';
                lfs += bytes[i] == '\n';
                crlfs += bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
            }
            EXPECT_TRUE(crs == crlfs && lfs == crlfs) << row.file << " has a lone CR or a lone LF";
        }
    }
}

} // namespace
} // namespace lumora
