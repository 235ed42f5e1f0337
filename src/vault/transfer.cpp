/*
 * TransferSession ties the run's State, an FtpClient and a TransferView together. It keeps the
 * local folder's listing and the remote one (names, sizes and records), and it runs each FTP step
 * through withSession, which reconnects and retries once after a lost session. Progress is kept
 * per lane, one lane per connection, with lane 0 for the main client. FTP callbacks go through
 * laneProgress, and under m_progressMutex into reportProgress, which adds up the whole run.
 * startRun must come before the laneStarts and laneEnds of each file. m_folderMutex keeps
 * reconnects from overlapping. abort sets a flag the steps check, then aborts every client.
 */
#include "vault/transfer.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <numeric>
#include <random>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "platform/win_path.h"
#include "platform/windows_name.h"
#include "vault/named_list.h"
#include "vault/record_copies.h"
#include "vault/transfer_detail.h"

namespace fs = std::filesystem;

namespace lumora::vault {
namespace detail {

// "name: why it failed", or the name alone when nobody said why.
std::string withReason(const std::string& name, const std::string& reason)
{
    return reason.empty() ? name : name + ": " + reason;
}

// Counts of CR and LF bytes, for the size an ASCII transfer may turn a file into.
std::pair<std::uint64_t, std::uint64_t> lineEnds(const fs::path& file)
{
    // Reads 64 KiB at a time; gcount gives the bytes of the last, shorter read, so the tail is
    // counted too. A file that cannot be opened gives 0 and 0.
    std::ifstream in(file, std::ios::binary);
    std::uint64_t cr = 0, lf = 0;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = in.gcount();
        cr += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\r'));
        lf += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\n'));
    }
    return {cr, lf};
}

} // namespace detail

using namespace detail;

bool safeLocalName(const std::string& name)
{
    return platform::isPlainFileName(name);
}

TransferSession::TransferSession(State& state, ftp::FtpClient& ftp, TransferView& view)
    : m_state(state), m_ftp(ftp), m_view(view)
{
    // Lane 0 is the main client, and its progress callback always reports for lane 0.
    m_lanes.push_back(Lane(&m_ftp));
    m_ftp.setProgressCallback([this](std::uint64_t done, std::uint64_t total) { laneProgress(0, done, total); });
}

void TransferSession::setConnections(int count)
{
    // Out-of-range counts are pulled in: 0 becomes 1, 9 becomes 4.
    m_connections = std::clamp(count, 1, 4);
}

void TransferSession::disconnectAll()
{
    // Only the extra connections; the main client stays connected.
    for (auto& extra : m_extra)
        extra->disconnect();
}

void TransferSession::load()
{
    // Each load restarts in binary mode and clears the run's folder flags.
    setBinary(true);
    m_state.inuserdir = false;
    m_state.downdone = false;

    // The user's record folder; a first visit on this machine has none yet.
    m_local = {};
    m_local.folder = platform::tidyWindowsFolder(m_state.oicqpath);
    // Without a number, the folder stays the tidied oicqpath.
    if (m_state.qqnumber.empty())
        return;
    const std::string records = platform::joinWindowsPath(m_local.folder, m_state.qqnumber);
    if (const auto host = platform::hostPath(records)) {
        std::error_code ec;
        // Makes the number's folder when it is missing; if that fails, the parent stays the
        // folder. Errors go to ec and stop nothing.
        if (!fs::is_directory(*host, ec))
            fs::create_directory(*host, ec);
        if (fs::is_directory(*host, ec))
            m_local.folder = records;
    }
}

std::optional<fs::path> TransferSession::localHost(const std::string& name) const
{
    // With no local folder there is no path; hostPath can also refuse the joined name.
    if (m_local.folder.empty())
        return std::nullopt;
    return platform::hostPath(platform::joinWindowsPath(m_local.folder, name));
}

std::optional<TransferSession::LocalStamp> TransferSession::stamp(const fs::path& file) const
{
    std::error_code ec;
    // A missing file, a folder, or an error reading size or time all give no stamp.
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    LocalStamp result;
    result.size = fs::file_size(file, ec);
    if (ec)
        return std::nullopt;
    result.modified = fs::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    return result;
}

void TransferSession::setBinary(bool binary)
{
    m_binary = binary;
    // Keeps the session's flag and the client's mode in step.
    m_ftp.setBinary(binary);
}

void TransferSession::refreshLocal()
{
    BusyScope busy(m_view);
    m_local.directories.clear();
    m_local.files.clear();
    const auto host = m_local.folder.empty() ? std::nullopt : platform::hostPath(m_local.folder);
    const auto entries = host ? platform::listDirectory(*host) : std::nullopt;
    if (entries) {
        // Windows lists "." and ".." in every folder but a drive root.
        if (m_local.folder.size() != 3) {
            m_local.directories.push_back(".");
            m_local.directories.push_back("..");
        }
        for (const auto& entry : *entries) {
            if (entry.attributes & (platform::kAttrHidden | platform::kAttrSystem))
                continue;
            // A download's temporary: hidden by its name where the host hides
            // dot names, and on every host no record.
            if (isDownloadTemporary(entry.name))
                continue;
            if (entry.attributes & platform::kAttrDirectory)
                m_local.directories.push_back(entry.name);
            else
                m_local.files.push_back(entry.name);
        }
    }
    m_view.showLocal(m_local.folder, m_local.directories, m_local.files);
}

void TransferSession::refreshRemote()
{
    BusyScope busy(m_view);
    m_unreadLines.clear();
    // Each try clears the remote listing first, so a second try does not add to a half list from
    // the first.
    const auto listOnce = [this] {
        return withSession([this] {
            m_remote = {};
            m_remoteSizes.clear();
            m_remoteRecords.clear();
            return listRemote();
        });
    };
    // A server that did not complete a listing may well complete the next:
    // one more try, as for other passing refusals.
    auto listed = listOnce();
    // A second try only when the first failed, nobody aborted, and the client is still connected
    // (withSession has already reconnected a lost one).
    if (!listed && !m_aborted && m_ftp.connected())
        listed = listOnce();
    m_remote.folder = m_ftp.remoteFolder();
    // An abort is not reported as a failed listing.
    m_remoteListFailed = !listed && !m_aborted;
    m_remoteListReason = m_remoteListFailed ? listed.failure().reason : std::string();
    if (!listed) {
        // Half a listing would look like the whole folder; show none and say why.
        m_remote.directories.clear();
        m_remote.files.clear();
        m_remoteSizes.clear();
        m_remoteRecords.clear();
        if (!m_aborted)
            m_view.setStatus(kRemoteListFailed);
    }
    m_view.showRemote(m_remote.folder, m_remote.directories, m_remote.files);
}

ftp::Result<void> TransferSession::listRemote()
{
    auto listing = m_ftp.list();
    if (!listing)
        return listing.failure();
    for (const auto& entry : listing->entries) {
        // An entry with no attributes at all is shown as a folder.
        if ((entry.attributes & ftp::kFtpFolder) || entry.attributes == 0) {
            m_remote.directories.push_back(entry.name);
        } else {
            m_remote.files.push_back(entry.name);
            m_remoteSizes[entry.name] = entry.size;
            // Only files enter the size map and the records the plans weigh.
            m_remoteRecords.push_back({entry.name, entry.size, entry.modified, entry.modifiedExact});
        }
    }
    m_unreadLines = std::move(listing->unreadLines);
    return {};
}

void TransferSession::refreshBoth()
{
    refreshLocal();
    refreshRemote();
}

bool TransferSession::enterLocal(const std::string& windowsFolder)
{
    const std::string folder = platform::tidyWindowsFolder(windowsFolder);
    const auto host = platform::hostPath(folder);
    std::error_code ec;
    if (!host || !fs::is_directory(*host, ec))
        return false;
    m_local.folder = folder;
    refreshLocal();
    return true;
}

void TransferSession::enterLocalFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    std::string target;
    // "." re-enters the current folder, ".." its parent; an absolute path is taken as given, a
    // relative one joined to the current folder. With no current folder, target stays empty and
    // the user is told.
    if (folder == ".")
        target = m_local.folder;
    else if (folder == "..")
        target = platform::parentWindowsPath(m_local.folder);
    else if (platform::isAbsoluteWindowsPath(folder))
        target = folder;
    else if (!m_local.folder.empty())
        target = platform::joinWindowsPath(m_local.folder, folder);
    if (target.empty() || !enterLocal(target))
        m_view.message(kUnableToChange, MessageIcon::Exclamation, {});
}

void TransferSession::makeLocalFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    const auto host = localHost(folder);
    std::error_code ec;
    // The view refreshes only when a folder was made; an existing name or a failure changes
    // nothing and says nothing.
    if (host && fs::create_directory(*host, ec))
        refreshLocal();
}

void TransferSession::deleteLocalFile(const std::string& file)
{
    const auto host = file.empty() ? std::nullopt : localHost(file);
    std::error_code ec;
    // Only regular files are removed; a folder or a missing name brings the message.
    if (host && fs::is_regular_file(*host, ec) && fs::remove(*host, ec)) {
        refreshLocal();
        return;
    }
    m_view.message(kUnableToDelete, MessageIcon::Exclamation, {});
}

void TransferSession::enterRemoteFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    const auto entered = withSession([&] { return m_ftp.enterFolder(folder); });
    if (!entered) {
        // After an abort the failure is not shown.
        if (!m_aborted)
            m_view.explain(kUnableToChange, entered.failure().reason, MessageIcon::Exclamation, {});
        return;
    }
    refreshRemote();
}

void TransferSession::makeRemoteFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    // A folder the server refused to make (one that exists) still shows.
    if (withSession([&] { return madeOrConnected(m_ftp.makeFolder(folder)); }) && !m_aborted)
        refreshRemote();
}

void TransferSession::startRun(std::size_t files, std::uint64_t bytes)
{
    std::lock_guard lock(m_progressMutex);
    // Clears the run's counts and every lane, each lane keeping its client.
    m_runConfirmed = 0;
    m_runTotal = bytes;
    m_filesDone = 0;
    m_filesConfirmed = 0;
    m_filesTotal = files;
    for (auto& lane : m_lanes)
        lane = Lane(lane.ftp);
}

void TransferSession::laneStarts(std::size_t lane, const std::string& file, std::uint64_t total)
{
    std::lock_guard lock(m_progressMutex);
    m_lanes[lane].file = file;
    m_lanes[lane].done = 0;
    m_lanes[lane].total = total;
    reportProgress(file, 0, total);
}

void TransferSession::laneEnds(std::size_t lane, bool confirmed)
{
    std::lock_guard lock(m_progressMutex);
    Lane& ended = m_lanes[lane];
    // The name is moved out before the lane is reset below.
    const std::string file = std::move(ended.file);
    const std::uint64_t total = ended.total;
    // A confirmed file shows whole; a failed one as far as it got, and its
    // bytes leave the run's count with it.
    const std::uint64_t done = confirmed ? total : ended.done;
    if (confirmed) {
        m_runConfirmed += total;
        ++m_filesConfirmed;
    }
    ++m_filesDone;
    ended = Lane(ended.ftp);
    reportProgress(file, done, total);
}

void TransferSession::laneProgress(std::size_t lane, std::uint64_t done, std::uint64_t total)
{
    // Checked before the lock. Aborting the lane's client from its own callback stops the transfer
    // under way.
    if (m_aborted) {
        m_lanes[lane].ftp->abort();
        return;
    }
    std::lock_guard lock(m_progressMutex);
    Lane& moving = m_lanes[lane];
    if (moving.file.empty())
        return; // a listing or a folder change: no file moves
    // The callback's total is taken only when the lane had none. Done is capped at it: total 1000
    // and a report of 1200 show 1000.
    if (moving.total == 0)
        moving.total = total;
    moving.done = moving.total > 0 ? std::min(done, moving.total) : done;
    reportProgress(moving.file, moving.done, moving.total);
}

// Called with the progress lock held.
void TransferSession::reportProgress(const std::string& file, std::uint64_t fileDone, std::uint64_t fileTotal)
{
    TransferProgress progress;
    progress.file = file;
    progress.fileDone = fileDone;
    progress.fileTotal = fileTotal;
    progress.filesDone = m_filesDone;
    progress.filesConfirmed = m_filesConfirmed;
    progress.filesTotal = m_filesTotal;
    progress.runTotal = m_runTotal;
    std::uint64_t moving = 0;
    // Run done is the confirmed bytes plus what each lane has moved so far.
    for (const auto& each : m_lanes)
        moving += each.done;
    progress.runDone = m_runConfirmed + moving;
    // Whole only when every file is through.
    if (m_filesDone < m_filesTotal && m_runTotal > 0)
        progress.runDone = std::min(progress.runDone, m_runTotal - 1);
    else
        progress.runDone = std::min(progress.runDone, m_runTotal);
    m_view.progress(progress);
}

void TransferSession::abort()
{
    m_aborted = true;
    m_ftp.abort();
    for (auto& extra : m_extra)
        extra->abort();
}

ftp::Result<void> TransferSession::madeOrConnected(ftp::Result<void> made) const
{
    // A refused make still counts as done while the client is connected (a folder that exists);
    // only a refusal that lost the connection goes on.
    if (made || m_ftp.connected())
        return {};
    return made;
}

ftp::Result<void> TransferSession::withSession(const std::function<ftp::Result<void>()>& step)
{
    // Remembered once connected: a step that fails before any session ever existed never triggers
    // a reconnect.
    if (m_ftp.connected())
        m_hadSession = true;
    auto done = step();
    if (done || m_aborted || m_ftp.connected() || !m_hadSession)
        return done;
    // A failed reconnect returns its own failure. After one that works, the step runs once more,
    // unless an abort came meanwhile, in which case the first failure stands.
    if (auto again = m_ftp.reconnect(); !again)
        return again;
    if (m_aborted)
        return done;
    return step();
}

TransferSession::Outcome TransferSession::retryOnLostSession(ftp::FtpClient& ftp,
                                                             const std::function<Outcome()>& transfer)
{
    bool hadSession = ftp.connected();
    // A client whose session went with an earlier file logs in again before this one, under
    // m_folderMutex.
    if (!hadSession && ftp.sessionLost() && !m_aborted) {
        // The session went with an earlier file: this one gets its own login.
        std::lock_guard lock(m_folderMutex);
        hadSession = static_cast<bool>(ftp.reconnect());
    }
    const Outcome outcome = transfer();
    // Only a Failed or Held file, on a session that existed and is now lost, leads to a reconnect;
    // every other outcome returns as it is.
    if ((outcome != Outcome::Failed && outcome != Outcome::Held) || m_aborted || ftp.connected() || !hadSession)
        return outcome;
    {
        // Further connections copy the main session's folder when they log in:
        // not while it is on its way back there.
        std::lock_guard lock(m_folderMutex);
        if (!ftp.reconnect())
            return outcome;
    }
    // A held file is not tried again in this run; the files after it are.
    if (outcome == Outcome::Held)
        return outcome;
    // A failed file gets exactly one more try on the new session.
    return m_aborted ? Outcome::Aborted : transfer();
}

ftp::Result<void> TransferSession::makeAndEnterRemote(const std::string& folder)
{
    if (folder.empty())
        return ftp::Failure{};
    // True only when the server made the folder; false when it already existed or the make failed.
    bool made = false;
    withSession([&] {
        auto making = m_ftp.makeFolder(folder); // an existing folder is what we want anyway
        made = static_cast<bool>(making);
        return madeOrConnected(std::move(making));
    });
    if (m_aborted)
        return ftp::Failure{};
    // Failing to enter the folder is returned whatever the make said.
    if (auto entered = withSession([&] { return m_ftp.enterFolder(folder); }); !entered)
        return entered;
    if (made) {
        // A folder made a moment ago holds nothing: no listing needed.
        m_remote = {};
        m_remoteSizes.clear();
        m_remoteRecords.clear();
        m_unreadLines.clear();
        m_remoteListFailed = false;
        m_remote.folder = m_ftp.remoteFolder();
        m_view.showRemote(m_remote.folder, m_remote.directories, m_remote.files);
    } else {
        refreshRemote();
    }
    // An abort during the refresh still ends as a failure.
    if (m_aborted)
        return ftp::Failure{};
    return {};
}
} // namespace lumora::vault
