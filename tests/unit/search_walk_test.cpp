/*
 * Tests the search for OICQ2000.CFG across the drives of a Wine prefix. RecordedSearch stands in
 * for the window: DriveSearch reports each folder it lists as a "Searching . . . " status, yields
 * through letEventsRun and polls stopRequested, and the recorded statuses let the tests check
 * which drives and folders were walked and in what order. A hit is left in state.oicqpath with
 * notfound cleared; hooks on status and yield let tests remove folders, raise a stop or start a
 * second search in the middle of a walk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_path.h"
#include "search/drive_search.h"
#include "support/root_faults.h"
#include "support/wine_prefix.h"

namespace lumora::search {
namespace {

namespace fs = std::filesystem;

// Each status is this text and a Windows path: a drive's program files is given without a trailing
// backslash, each later folder with one.
const std::string kSearching = "Searching . . . ";

// A search with what it tells its window recorded: the status texts in order,
// the yields, and a stop that a test can raise from either.
struct RecordedSearch : SearchView {
    State state;
    std::vector<std::string> statuses;
    int yields = 0;
    bool stop = false;
    std::function<void(const std::string&)> onStatus;
    std::function<void()> onYield;
    // Declared after state and the hooks, so members are built in that order and state already
    // exists when the search takes a reference to it.
    DriveSearch search{state, *this};

    void setStatus(const std::string& text) override
    {
        // The text is recorded before the hook runs, so a hook that reads statuses.size() counts
        // the current text too.
        statuses.push_back(text);
        if (onStatus)
            onStatus(text);
    }
    void letEventsRun() override
    {
        // Counts every yield, including any before the first status; the hook may raise stop or
        // start another search from inside the walk.
        ++yields;
        if (onYield)
            onYield();
    }
    bool stopRequested() const override { return stop; }

    void run()
    {
        state.notfound = false; // the search itself must set it
        search.searchDrives();
    }
    // Matches a whole status text, so the caller must write the trailing backslash exactly as the
    // walk would.
    bool listed(const std::string& windowsPath) const
    {
        return std::find(statuses.begin(), statuses.end(), kSearching + windowsPath) != statuses.end();
    }
};

TEST(SearchDrives, EveryPresentDriveFromCUpToAndIncludingTheHighest)
{
    struct Case {
        std::uint32_t mask;
        std::vector<int> drives;
    };
    // A: and B: (bits 0 and 1) are never searched. 0b10'0000'0100 has bits 2 and 9 set, giving {2,
    // 9}; 0x3ffffff sets all 26 bits, giving 2 to 25.
    const Case cases[] = {
        {0, {}},
        {0b1, {}},                // A: only
        {0b100, {2}},             // C: only
        {0b101, {2}},             // A: and C:
        {0b1100, {2, 3}},         // C: and D:
        {0b11101, {2, 3, 4}},     // A:, C:, D:, E:
        {0b10'0000'0100, {2, 9}}, // C: and J:, with a gap between
        {0x3ffffff,
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}}, // A: to Z:
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchedDrives(c.mask), c.drives) << "mask " << c.mask;
}

TEST(SearchDrives, WalksProgramFilesOfEachSearchedDriveAndSkipsAAndB)
{
    struct Case {
        const char* drives;
        std::vector<std::string> statuses;
    };
    // Each searched drive shows up once, in lower case "program files", and A: and B: never
    // appear.
    const Case cases[] = {
        {"cd", {"C:\\program files", "D:\\program files"}},
        {"acde", {"C:\\program files", "D:\\program files", "E:\\program files"}},
        {"c", {"C:\\program files"}},
        {"abc", {"C:\\program files"}},
        {"", {}},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (!*c.drives) {
            std::cout << "[ SKIPPED CASE ] no drives at all: under Wine C: always holds Wine itself\n";
            continue;
        }
#endif
        test::WinePrefix prefix(c.drives);
        RecordedSearch walk;
        walk.run();
        std::vector<std::string> expected;
        for (const auto& path : c.statuses)
            expected.push_back(kSearching + path);
        EXPECT_EQ(walk.statuses, expected) << "drives " << c.drives;
        // run() clears notfound first, so true here means the search itself set it after finding
        // nothing.
        EXPECT_TRUE(walk.state.notfound) << "drives " << c.drives;
        EXPECT_FALSE(walk.search.running());
    }
}

TEST(SearchDrives, FindsTheFileOnTheHighestDrive)
{
    for (const char* drives : {"cd", "acde", "c"}) {
        test::WinePrefix prefix(drives);
        // The last letter of the drive string, upper-cased, is the highest drive: "acde" gives E.
        const char highest = static_cast<char>(std::toupper(drives[std::strlen(drives) - 1]));
        prefix.file(std::string(1, highest) + ":\\Program Files\\OICQ\\DAT\\OICQ2000.CFG", "cfg");
        RecordedSearch walk;
        walk.run();
        EXPECT_FALSE(walk.state.notfound) << drives;
        // The found path keeps the walk's lower-case "program files", the rest of the names as on
        // disk, and ends in a backslash.
        EXPECT_EQ(walk.state.oicqpath, std::string(1, highest) + ":\\program files\\OICQ\\DAT\\") << drives;
    }
}

TEST(SearchDrives, StopsAtTheFirstMatchAndLeavesLaterDrivesAlone)
{
    test::WinePrefix prefix("cde");
    prefix.file("C:\\Program Files\\x\\DAT\\OICQ2000.CFG");
    prefix.file("D:\\Program Files\\y\\DAT\\OICQ2000.CFG");
    RecordedSearch walk;
    walk.run();
    EXPECT_FALSE(walk.state.notfound);
    EXPECT_EQ(walk.state.oicqpath, "C:\\program files\\x\\DAT\\");
    // C: matched first, so D: was never listed even though it holds the file too.
    EXPECT_FALSE(walk.listed("D:\\program files"));
}

TEST(SearchWalk, OrdinaryFilesAreWalkedWhateverTheirOtherAttributes)
{
    struct Case {
        std::uint32_t attributes;
        bool walked;
    };
    // Only 8, the volume-label bit, keeps an entry out of the walk; folders, hidden, system and
    // every other bit listed here are walked.
    const Case cases[] = {
        {0, true},                       // normal
        {1, true},                       // read-only, archive bit cleared
        {0x2000, true},                  // not content indexed only
        {0x2001, true},                  // both
        {0x100, true},                   // temporary
        {0x800, true},                   // compressed
        {0x80, true},                    // FILE_ATTRIBUTE_NORMAL as the API may still give it
        {32, true},                      // archive
        {32 | 1, true},                  // archive, read-only
        {2 | 4, true},                   // hidden, system
        {16, true},                      // folder
        {16 | 1, true},                  // read-only folder
        {16 | 0x2000, true}, {8, false}, // a volume label is no entry of the folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(search::isWalked(c.attributes), c.walked) << c.attributes;
}

TEST(SearchMatch, OnlyTheConfigFileInAFolderEndingInDatMatches)
{
    struct Case {
        const char* file;  // below C:\Program Files
        // An empty found means no match, and notfound must then be true.
        const char* found; // oicqpath, or empty when nothing may match
    };
    // The folder holding the file must be named "dat" in any case and the file must be
    // OICQ2000.CFG exactly, in any case; "data", "mydat", longer or shorter file names and
    // anything below a dot-folder do not match.
    const Case cases[] = {
        {"x\\DAT\\OICQ2000.CFG", "C:\\program files\\x\\DAT\\"},
        {"x\\Dat\\oicq2000.cfg", "C:\\program files\\x\\Dat\\"},
        {"x\\dat\\Oicq2000.Cfg", "C:\\program files\\x\\dat\\"},
        {"DAT\\OICQ2000.CFG", "C:\\program files\\DAT\\"},
        {"Tencent\\OICQ\\dat\\OICQ2000.CFG", "C:\\program files\\Tencent\\OICQ\\dat\\"},
        {"x\\OICQ2000.CFG", ""},
        {"x\\data\\OICQ2000.CFG", ""},
        {"x\\mydat\\sub\\OICQ2000.CFG", ""},
        {"x\\DAT\\OICQ2000.CFG.bak", ""},
        {"x\\DAT\\OICQ2000.CF", ""},
        {"x\\.dat\\OICQ2000.CFG", ""},        // hidden folders are not searched
        {"x\\.cache\\DAT\\OICQ2000.CFG", ""}, // nor anything below them
        {"OICQ2000.CFG", ""},                 // right in program files
    };
    for (const auto& c : cases) {
        test::WinePrefix prefix("cd");
        prefix.file(std::string("C:\\Program Files\\") + c.file);
        RecordedSearch walk;
        walk.run();
        EXPECT_EQ(walk.state.notfound, *c.found == '\0') << c.file;
        EXPECT_EQ(walk.state.oicqpath, c.found) << c.file;
    }
}

TEST(SearchMatch, AFolderNamedLikeTheFileDoesNotMatch)
{
    test::WinePrefix prefix("c");
    // A folder bearing the config file's name is walked into as a folder, not taken as a match.
    prefix.folder("C:\\Program Files\\x\\DAT\\OICQ2000.CFG");
    RecordedSearch walk;
    walk.run();
    EXPECT_TRUE(walk.state.notfound);
    EXPECT_TRUE(walk.listed("C:\\program files\\x\\DAT\\OICQ2000.CFG\\")) << "it is walked as a folder";
}

TEST(SearchMatch, OnlyProgramFilesIsSearched)
{
    test::WinePrefix prefix("c");
    prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG");
    prefix.file("C:\\DAT\\OICQ2000.CFG");
    RecordedSearch walk;
    walk.run();
    EXPECT_TRUE(walk.state.notfound);
    // Matches outside Program Files are ignored, and the only status is the one for the drive's
    // program files.
    EXPECT_EQ(walk.statuses, std::vector<std::string>{kSearching + "C:\\program files"});
}

TEST(SearchWalk, ListsFoldersLevelByLevelInTheOrderTheyWereFound)
{
    test::WinePrefix prefix("c");
    // Twelve folders below program files (a, a1, a11, a2, b, b1, b11, b111, b2, c, d, d1) plus
    // program files itself make the 13 statuses; note.txt is a file and adds none.
    for (const char* folder : {"a\\a1\\a11", "a\\a2", "b\\b1\\b11\\b111", "b\\b2", "c", "d\\d1"})
        prefix.folder(std::string("C:\\Program Files\\") + folder);
    prefix.file("C:\\Program Files\\b\\note.txt");
    RecordedSearch walk;
    walk.run();

    ASSERT_EQ(walk.statuses.size(), 13u);
    EXPECT_EQ(walk.statuses.front(), kSearching + "C:\\program files") << "the first has no trailing backslash";
    // Every later folder: its parent was listed before it, folders never get
    // shallower, and children come in the order in which their parents were listed.
    std::vector<std::string> listed;
    std::size_t lastParent = 0;
    int lastDepth = 0;
    for (std::size_t i = 1; i < walk.statuses.size(); ++i) {
        const std::string& text = walk.statuses[i];
        ASSERT_EQ(text.rfind(kSearching, 0), 0u) << text;
        const std::string path = text.substr(kSearching.size());
        ASSERT_EQ(path.back(), '\\') << path;
        // The parent is cut after the second-last backslash: "C:\program files\b\b1\" gives
        // "C:\program files\b\".
        const std::string parent = path.substr(0, path.rfind('\\', path.size() - 2) + 1);
        // Depth counts backslashes, so "C:\program files\a\" has 3 and its children 4.
        const int depth = static_cast<int>(std::count(path.begin(), path.end(), '\\'));
        EXPECT_GE(depth, lastDepth) << path;
        lastDepth = depth;
        if (parent != "C:\\program files\\") {
            const auto at = std::find(listed.begin(), listed.end(), parent);
            ASSERT_NE(at, listed.end()) << path << " before its parent";
            const std::size_t parentIndex = static_cast<std::size_t>(at - listed.begin());
            // Parents' places in the listing never go back, so children are taken in the order
            // their parents were listed.
            EXPECT_GE(parentIndex, lastParent) << path;
            lastParent = parentIndex;
        }
        listed.push_back(path);
    }
    EXPECT_TRUE(walk.listed("C:\\program files\\b\\b1\\b11\\b111\\"));
    EXPECT_TRUE(walk.state.notfound);
    // A walk that finishes leaves nothing queued.
    EXPECT_TRUE(walk.search.queue().empty());
}

TEST(SearchWalk, SkipsFoldersThatVanishOrCannotBeRead)
{
    test::WinePrefix prefix("cd");
    prefix.folder("C:\\Program Files\\gone\\sub");
    prefix.folder("C:\\Program Files\\locked\\sub");
    prefix.file("D:\\Program Files\\keep\\DAT\\OICQ2000.CFG");
    // Every permission bit is taken off, so listing this folder should fail.
    fs::permissions(prefix.host("C:\\Program Files\\locked"), fs::perms::none);
    RecordedSearch walk;
    // The folder goes away between being queued and being listed.
    walk.onStatus = [&](const std::string& text) {
        if (text == kSearching + "C:\\program files\\gone\\")
            fs::remove_all(prefix.host("C:\\Program Files\\gone"));
    };
    bool lockedOut = false;
    {
        // As root (CI, a fresh machine) the bits alone would not lock the folder.
        test::PermissionsHold bitsHold;
        lockedOut = bitsHold.holds();
        if (!lockedOut)
            std::cout << "[ SKIPPED CASE ] the folder without permission: " << bitsHold.why << "\n";
        // The walk runs inside the hold so the permissions still lock the folder while it is
        // listed.
        walk.run();
    }
    fs::permissions(prefix.host("C:\\Program Files\\locked"), fs::perms::owner_all);

    EXPECT_TRUE(walk.listed("C:\\program files\\gone\\"));
    // The vanished folder was reported but its sub was never reached, and the walk did not stop
    // there.
    EXPECT_FALSE(walk.listed("C:\\program files\\gone\\sub\\"));
    EXPECT_FALSE(walk.state.notfound) << "the walk went on to the next drive";
    EXPECT_EQ(walk.state.oicqpath, "D:\\program files\\keep\\DAT\\");
    // The locked folder's checks apply only when the permissions truly held.
    if (lockedOut) {
        EXPECT_TRUE(walk.listed("C:\\program files\\locked\\")) << "the walk came to the folder";
        EXPECT_FALSE(walk.listed("C:\\program files\\locked\\sub\\")) << "a folder without permission is skipped";
    }
}

TEST(SearchWalk, FollowsLinksButNeverWalksALinkTargetTwice)
{
#ifdef _WIN32
    GTEST_SKIP() << "Wine cannot make symbolic links for Windows programs (CreateSymbolicLink is not implemented)";
#endif
    test::WinePrefix prefix("c");
    test::TempDir elsewhere;
    test::writeFile(elsewhere / "DAT" / "OICQ2000.CFG", "");
    prefix.folder("C:\\Program Files\\a\\b");
    const fs::path programFiles = prefix.host("C:\\Program Files");
    // up leads back to program files and again back to a, making two loops; dangling points at
    // nothing; z_linked leads to a folder outside the prefix.
    fs::create_directory_symlink(programFiles, programFiles / "a" / "b" / "up"); // back to the top
    fs::create_directory_symlink(programFiles / "a", programFiles / "a" / "b" / "again");
    fs::create_directory_symlink(elsewhere.path() / "missing", programFiles / "dangling");
    fs::create_directory_symlink(elsewhere.path(), programFiles / "z_linked");
    RecordedSearch walk;
    walk.run();
    EXPECT_FALSE(walk.state.notfound) << "a folder reached through a link is searched";
    // The found path is given through the link's name, not its target's.
    EXPECT_EQ(walk.state.oicqpath, "C:\\program files\\z_linked\\DAT\\");

    fs::remove(programFiles / "z_linked");
    RecordedSearch loop;
    loop.run();
    EXPECT_TRUE(loop.state.notfound);
    // With the outside link gone only the loops remain; the walk must still end, well under 20
    // statuses.
    EXPECT_LT(loop.statuses.size(), 20u) << "links back up the tree must not make the walk endless";
}

TEST(SearchStop, AStopRequestEndsTheWalkAndLeavesNotfoundAlone)
{
    test::WinePrefix prefix("cd");
    for (const char* folder : {"a\\x", "b\\y", "c\\z"})
        prefix.folder(std::string("C:\\Program Files\\") + folder);
    prefix.file("C:\\Program Files\\c\\z\\DAT\\OICQ2000.CFG");
    prefix.file("D:\\Program Files\\DAT\\OICQ2000.CFG");

    RecordedSearch walk;
    // A path from before the search, which a stopped walk must leave as it was.
    walk.state.oicqpath = "C:\\earlier\\DAT\\";
    walk.onStatus = [&](const std::string&) {
        // The stop is raised while the third status is recorded, so no further folder is listed.
        if (walk.statuses.size() == 3)
            walk.stop = true;
    };
    walk.run();
    EXPECT_EQ(walk.statuses.size(), 3u);
    EXPECT_TRUE(walk.search.stopped());
    EXPECT_FALSE(walk.search.running());
    // notfound reads true even though run() cleared it, so the search sets it on a stopped walk as
    // well.
    EXPECT_TRUE(walk.state.notfound);
    EXPECT_EQ(walk.state.oicqpath, "C:\\earlier\\DAT\\");
    EXPECT_FALSE(walk.listed("D:\\program files")) << "a stopped walk does not go on to the next drive";
    // What was queued before the stop is still there after the search returns.
    EXPECT_FALSE(walk.search.queue().empty()) << "the queue is kept when a search ends";

    // A later search starts afresh.
    walk.stop = false;
    walk.onStatus = nullptr;
    // With stop cleared and the hook gone, the same search walks again and stopped() is reset.
    walk.run();
    EXPECT_FALSE(walk.search.stopped());
    EXPECT_FALSE(walk.state.notfound);
    EXPECT_EQ(walk.state.oicqpath, "C:\\program files\\c\\z\\DAT\\");
}

TEST(SearchStop, AStopRaisedWhileEventsRunEndsTheWalkBeforeTheNextEntry)
{
    test::WinePrefix prefix("c");
    for (int i = 0; i < 20; ++i)
        prefix.folder("C:\\Program Files\\f" + std::to_string(i));
    RecordedSearch walk;
    // The first listing takes longer than the yield interval, so events run before
    // its first entry; that is where the user's answer arrives.
    // (A slow start may let events run before the first listing too; the answer
    // comes with the first events inside it.)
    walk.onStatus = [](const std::string&) { std::this_thread::sleep_for(kYieldInterval + kYieldInterval / 2); };
    int yieldsInListing = 0;
    walk.onYield = [&] {
        // Yields before the first status come before any listing and are not counted.
        if (walk.statuses.empty())
            return;
        ++yieldsInListing;
        walk.stop = true;
    };
    walk.run();
    // Exactly one yield inside the listing: the stop raised there ends the walk before the next
    // entry.
    EXPECT_EQ(yieldsInListing, 1);
    EXPECT_EQ(walk.statuses.size(), 1u);
    // Folders met in the listing after the stop are not queued.
    EXPECT_TRUE(walk.search.queue().empty()) << "nothing of the listing was queued after the stop";
    EXPECT_TRUE(walk.state.notfound);
}

TEST(SearchStop, OnlyOneSearchRunsAtATime)
{
    test::WinePrefix prefix("c");
    for (int i = 0; i < 5; ++i)
        prefix.folder("C:\\Program Files\\f" + std::to_string(i));
    prefix.file("C:\\Program Files\\f3\\DAT\\OICQ2000.CFG");
    RecordedSearch walk;
    int nested = 0;
    walk.onStatus = [&](const std::string&) { std::this_thread::sleep_for(kYieldInterval + kYieldInterval / 2); };
    walk.onYield = [&] {
        ++nested;
        // Called while the first search is still inside its walk.
        walk.search.searchDrives(); // a second press while the first search runs
    };
    walk.run();
    // Shows that the nested call was really made at least once.
    EXPECT_GT(nested, 0);
    EXPECT_FALSE(walk.state.notfound);
    EXPECT_EQ(walk.state.oicqpath, "C:\\program files\\f3\\DAT\\");
    // program files is listed once, so no nested call started a second walk, and the first one
    // still reached the file.
    EXPECT_EQ(std::count(walk.statuses.begin(), walk.statuses.end(), kSearching + "C:\\program files"), 1);
}

} // namespace
} // namespace lumora::search
