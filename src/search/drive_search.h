#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"

// The start-up search for the OICQ client: a breadth-first walk of the folder
// "program files" on each local drive for OICQ2000.CFG in a folder whose path ends
// in "DAT\". It knows no window; the search window is its SearchView.
namespace lumora::search {

// How the walk reaches its window.
class SearchView {
public:
    virtual ~SearchView() = default;
    // The status text: "Searching . . . " and the folder being listed.
    virtual void setStatus(const std::string& text) = 0;
    // Lets pending window events run. Anything may happen inside, including a
    // request to stop; the walk checks stopRequested right after.
    virtual void letEventsRun() = 0;
    // True when the window wants the walk to end (the user declined to go on, or the
    // window is closing). The walk then ends without touching notfound.
    virtual bool stopRequested() const = 0;
};

// A folder waiting in the queue: its Windows path, as the program shows and stores
// it, and the host folder it names. The host path is built from the names the
// listing reported, so no folder is looked up again by name.
struct QueuedDir {
    std::string path;
    std::filesystem::path host;
};

// Every entry kind the listing reports: directory 16 + archive 32 + system 4 + hidden 2.
constexpr std::uint32_t kListingMask = 54;

// Whether the walk looks at a listed entry. The mask adds hidden, system and
// archive entries and folders to the ordinary files, which are always listed,
// whatever other bits they carry (read-only without the archive bit, not content
// indexed, compressed); only a volume label (8) is no entry of the folder.
bool isWalked(std::uint32_t attributes);

// The walk lets events run no more often than this, and no less often than this
// plus the time to read one folder listing.
constexpr std::chrono::milliseconds kYieldInterval{10};

// Drive indices (2 = C:) searched for a drive mask: every present drive from C: up
// to and including the highest one.
std::vector<int> searchedDrives(std::uint32_t mask);

// True when a file of this name in this folder (Windows path with its trailing
// backslash) is the OICQ configuration file.
bool isConfigMatch(std::string_view folderPath, std::string_view fileName);

// The search window's `cmdgo` runs searchDrives, its `fileFind` is searchDrive,
// its `findfilesdir` listFolder and its `lstdirs` the queue.
class DriveSearch {
public:
    DriveSearch(State& state, SearchView& view);

    // Searches all eligible drives, then returns. Sets notfound to true first; on a
    // match oicqpath holds the folder (with its trailing backslash) and notfound is
    // false. Does nothing when a search is already running.
    void searchDrives();

    bool running() const { return m_running; }
    // True when the last search ended because stopRequested said so.
    bool stopped() const { return m_stopped; }

    // The folders still to list; the first one is listed next. Cleared when a
    // search starts, kept when it ends.
    const std::deque<QueuedDir>& queue() const { return m_queue; }

private:
    // Searches one drive, given by its root ("C:\"), below its "program files".
    void searchDrive(const std::string& root);
    // Lists one queued folder: queues its subfolders, tests its files for the match.
    void listFolder(const QueuedDir& dir);
    // Lets events run if the interval has passed; false when the walk must end.
    bool keepGoing();
    bool stopNow();
    // A folder reached through a link is walked only once, so a link that points
    // back up the tree cannot make the walk endless.
    bool firstVisitThroughLink(const std::filesystem::path& host);

    State& m_state;
    SearchView& m_view;
    std::deque<QueuedDir> m_queue;
    bool m_running = false;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_lastYield;
    std::set<std::filesystem::path> m_linkTargets;
};

} // namespace lumora::search
