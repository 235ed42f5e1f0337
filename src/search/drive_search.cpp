/*
 * Looks for OICQ2000.CFG in a folder ending "DAT\" under each drive's "program files" folder, from
 * C: on, and records that folder in the shared state. searchDrives resets the search and walks
 * drives in order; searchDrive drains a breadth-first queue of folders, and listFolder lists one,
 * queuing subfolders and stopping at a match. keepGoing lets the view run events at intervals and
 * reports whether a stop was asked; m_queue and m_linkTargets live across the whole search.
 */
#include "search/drive_search.h"

#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace lumora::search {
namespace {

constexpr std::string_view kStatusPrefix = "Searching . . . ";
constexpr std::string_view kConfigName = "OICQ2000.CFG";
constexpr std::string_view kConfigFolderEnd = "DAT\\";
// Lower case suffices: hostPath matches components regardless of letter case.
constexpr std::string_view kSearchedFolder = "program files";

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool equalsUpper(std::string_view text, std::string_view upperCase)
{
    if (text.size() != upperCase.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != upperCase[i])
            return false;
    return true;
}

std::string trimSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::vector<int> searchedDrives(std::uint32_t mask)
{
    std::vector<int> drives;
    // Starting at 2 skips A: and B:.
    for (int i = 2; i < 32; ++i)
        if (mask & (std::uint32_t{1} << i))
            drives.push_back(i);
    return drives;
}

bool isWalked(std::uint32_t attributes)
{
    constexpr std::uint32_t kVolumeLabel = 8;
    // Entries with a bit of kListingMask, or without the volume-label bit (8), are walked:
    // attributes 0 pass, 8 alone does not.
    return (attributes & kListingMask) != 0 || !(attributes & kVolumeLabel);
}

bool isConfigMatch(std::string_view folderPath, std::string_view fileName)
{
    // E.g. "C:\program files\OICQ\dat\" and "oicq2000.cfg" match; both compare in any letter case.
    return equalsUpper(fileName, kConfigName) && folderPath.size() >= kConfigFolderEnd.size() &&
           equalsUpper(folderPath.substr(folderPath.size() - kConfigFolderEnd.size()), kConfigFolderEnd);
}

DriveSearch::DriveSearch(State& state, SearchView& view) : m_state(state), m_view(view) {}

void DriveSearch::searchDrives()
{
    // Events run during the search could call this again; the guard keeps one search at a time.
    if (m_running)
        return;
    m_running = true;
    m_stopped = false;
    m_linkTargets.clear();
    m_lastYield = std::chrono::steady_clock::now();
    m_state.notfound = true;
    m_queue.clear();

    for (const int drive : searchedDrives(platform::logicalDrives())) {
        if (!m_state.notfound || stopNow())
            break;
        searchDrive(std::string{char('A' + drive), ':', '\\'});
    }
    m_running = false;
}

void DriveSearch::searchDrive(const std::string& root)
{
    // Only the one folder below the root is looked up by name; every folder under
    // it is reached by the names its parent's listing gave.
    const std::string start = root + std::string(kSearchedFolder);
    // An empty host path marks a drive gone missing; listFolder then lists nothing.
    m_queue.push_back({start, platform::hostPath(start).value_or(fs::path{})});

    // Events run between folders as well as between entries: a tree of many
    // small folders must not starve the window.
    while (m_state.notfound && keepGoing()) {
        const QueuedDir dir = m_queue.front();
        m_view.setStatus(std::string(kStatusPrefix) + dir.path);
        listFolder(dir);
        if (m_queue.empty())
            break;
        m_queue.pop_front();
        // The drive is done when nothing more is queued.
        if (m_queue.empty())
            break;
    }
}

void DriveSearch::listFolder(const QueuedDir& dir)
{
    // The Windows path with one trailing backslash, prefix of child paths and of the config match.
    const std::string dirPath = platform::withTrailingBackslash(trimSpaces(dir.path));
    if (dir.host.empty())
        return; // the drive went away: nothing to list

    // A folder that cannot be read (drive not ready, no permission, gone since it
    // was queued) is passed over.
    const auto entries = platform::listDirectory(dir.host);
    if (!entries)
        return;

    for (const auto& entry : *entries) {
        if (!keepGoing())
            return;
        if (entry.name.empty())
            break;
        if (!isWalked(entry.attributes))
            continue;
        if (entry.attributes & platform::kAttrDirectory) {
            // Any folder whose name begins with a dot is passed over.
            if (entry.name.front() == '.')
                continue;
            fs::path host = dir.host / platform::utf8Path(entry.name);
            // A link to a target reached before is skipped, so links forming a cycle cannot queue
            // folders forever.
            if (!firstVisitThroughLink(host))
                continue;
            m_queue.push_back({dirPath + entry.name + '\\', std::move(host)});
        } else if (isConfigMatch(dirPath, entry.name)) {
            // Stored with its trailing backslash.
            m_state.oicqpath = dirPath;
            m_state.notfound = false;
            return;
        }
    }
}

bool DriveSearch::keepGoing()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastYield >= kYieldInterval) {
        m_view.letEventsRun();
        // The time is taken after the events ran, so their handling does not count toward the next
        // interval.
        m_lastYield = std::chrono::steady_clock::now();
    }
    return !stopNow();
}

bool DriveSearch::stopNow()
{
    // A stop request is latched until the next searchDrives.
    if (!m_stopped && m_view.stopRequested())
        m_stopped = true;
    return m_stopped;
}

bool DriveSearch::firstVisitThroughLink(const fs::path& host)
{
    std::error_code ec;
    // A non-link, or a failed test, counts as a first visit.
    if (!fs::is_symlink(host, ec))
        return true;
    const fs::path target = fs::canonical(host, ec);
    if (ec)
        return false;
    // Insert fails for a target already recorded.
    return m_linkTargets.insert(target).second;
}

} // namespace lumora::search
