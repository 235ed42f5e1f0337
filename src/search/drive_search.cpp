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
    for (int i = 2; i < 32; ++i)
        if (mask & (std::uint32_t{1} << i))
            drives.push_back(i);
    return drives;
}

bool isWalked(std::uint32_t attributes)
{
    constexpr std::uint32_t kVolumeLabel = 8;
    return (attributes & kListingMask) != 0 || !(attributes & kVolumeLabel);
}

bool isConfigMatch(std::string_view folderPath, std::string_view fileName)
{
    return equalsUpper(fileName, kConfigName) && folderPath.size() >= kConfigFolderEnd.size() &&
           equalsUpper(folderPath.substr(folderPath.size() - kConfigFolderEnd.size()), kConfigFolderEnd);
}

DriveSearch::DriveSearch(State& state, SearchHooks hooks) : m_state(state), m_hooks(std::move(hooks)) {}

void DriveSearch::cmdgo()
{
    if (m_running)
        return;
    m_running = true;
    m_stopped = false;
    m_linkTargets.clear();
    m_lastYield = std::chrono::steady_clock::now();
    m_state.notfound = true;
    lstdirs.clear();

    for (const int drive : searchedDrives(platform::logicalDrives())) {
        if (!m_state.notfound || stopNow())
            break;
        fileFind(std::string{char('A' + drive), ':', '\\'});
    }
    m_running = false;
}

void DriveSearch::fileFind(const std::string& filestringer)
{
    // Only the one folder below the root is looked up by name; every folder under
    // it is reached by the names its parent's listing gave.
    const std::string start = filestringer + std::string(kSearchedFolder);
    lstdirs.push_back({start, platform::hostPath(start).value_or(fs::path{})});

    // Events run between folders as well as between entries: a tree of many
    // small folders must not starve the window.
    while (m_state.notfound && keepGoing()) {
        const QueuedDir dir = lstdirs.front();
        if (m_hooks.status)
            m_hooks.status(std::string(kStatusPrefix) + dir.path);
        findfilesdir(dir);
        if (lstdirs.empty())
            break;
        lstdirs.pop_front();
        if (lstdirs.empty())
            break;
    }
}

void DriveSearch::findfilesdir(const QueuedDir& dir)
{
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
            if (entry.name.front() == '.')
                continue;
            fs::path host = dir.host / platform::utf8Path(entry.name);
            if (!firstVisitThroughLink(host))
                continue;
            lstdirs.push_back({dirPath + entry.name + '\\', std::move(host)});
        } else if (isConfigMatch(dirPath, entry.name)) {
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
        if (m_hooks.yield)
            m_hooks.yield();
        m_lastYield = std::chrono::steady_clock::now();
    }
    return !stopNow();
}

bool DriveSearch::stopNow()
{
    if (!m_stopped && m_hooks.stopRequested && m_hooks.stopRequested())
        m_stopped = true;
    return m_stopped;
}

bool DriveSearch::firstVisitThroughLink(const fs::path& host)
{
    std::error_code ec;
    if (!fs::is_symlink(host, ec))
        return true;
    const fs::path target = fs::canonical(host, ec);
    if (ec)
        return false;
    return m_linkTargets.insert(target).second;
}

} // namespace lumora::search
