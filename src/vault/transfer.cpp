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

namespace fs = std::filesystem;

namespace lumora::vault {
namespace {

const char* const kNote = "Note";

// Our own texts, in the manner of the program's own (transfer.h).
const char* const kAskDeleteStored =
    "其余文件已成功上传.是否删除已上传的本地聊天记录,推荐删除,防止别人偷看聊天记录和盗取密码!";
const char* const kNotUploaded = "以下文件没有上传成功,本地文件保留:";
const char* const kChangedNotDeleted = "以下文件上传后有改动,没有删除,请重新上传:";
const char* const kNotDownloaded = "以下文件没有下载成功,本地原有的文件没有改动:";
const char* const kUnsafeNames = "以下网上文件的名字不能作为本地文件名,没有下载:";
const char* const kRemoteFolderUnusable = "无法建立或进入网上的聊天记录文件夹,上传已停止!";
const char* const kRemoteFolderUnenterable = "无法进入网上的聊天记录文件夹,下载已停止!";
const char* const kLocalFolderUnusable = "无法建立或进入本地聊天记录文件夹,下载已停止!";
const char* const kDownloadIncomplete = "下载没有全部完成!";
const char* const kRemoteListFailed = "无法读取网上的文件列表!";
const char* const kLocalUnreadable = "本地文件无法读取";
const char* const kLocalUnwritable = "本地文件无法写入";
const char* const kSizeDiffers = "传送后的大小与原文件不符";
const char* const kUnreadListing = "网上文件列表中的以下几行无法识别,其中的文件可能没有下载:";

// Appended to a remote name while its upload is incomplete; the rename that
// removes it is what makes the file count.
const std::string kUploadSuffix = ".lumora-part";

// "name: why it failed", or the name alone when nobody said why.
std::string withReason(const std::string& name, const std::string& reason)
{
    return reason.empty() ? name : name + ": " + reason;
}

std::string namedList(const char* heading, const std::vector<std::string>& names)
{
    std::string text = heading;
    for (const auto& name : names)
        text += "\n" + name;
    return text;
}

// Counts of CR and LF bytes, for the size an ASCII transfer may turn a file into.
std::pair<std::uint64_t, std::uint64_t> lineEnds(const fs::path& file)
{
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

// Marks a run of the session from start to end, however it ends.
class RunScope {
public:
    RunScope(bool& running, TransferView& view) : m_running(running), m_view(view)
    {
        m_running = true;
        m_view.running(true);
    }
    ~RunScope()
    {
        m_running = false;
        m_view.running(false);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    bool& m_running;
    TransferView& m_view;
};

class BusyScope {
public:
    explicit BusyScope(TransferView& view) : m_view(view) { m_view.busy(true); }
    ~BusyScope() { m_view.busy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TransferView& m_view;
};

} // namespace

bool safeLocalName(const std::string& name)
{
    return platform::isPlainFileName(name);
}

bool TransferSession::isUploadTemporary(const std::string& name)
{
    return name.size() > kUploadSuffix.size() && name.ends_with(kUploadSuffix);
}

TransferSession::TransferSession(State& state, platform::FtpClient& ftp, TransferView& view)
    : m_state(state), m_ftp(ftp), m_view(view)
{
    m_lanes.push_back(Lane(&m_ftp));
    m_ftp.setProgressCallback([this](std::uint64_t done, std::uint64_t total) { laneProgress(0, done, total); });
}

void TransferSession::setConnections(int count)
{
    m_connections = std::clamp(count, 1, 4);
}

void TransferSession::disconnectAll()
{
    for (auto& extra : m_extra)
        extra->disconnect();
}

void TransferSession::load()
{
    setBinary(true);
    m_state.inuserdir = false;
    m_state.downdone = false;

    // The user's record folder; a first visit on this machine has none yet.
    m_local = {};
    m_local.folder = platform::tidyWindowsFolder(m_state.oicqpath);
    if (m_state.qqnumber.empty())
        return;
    const std::string records = platform::joinWindowsPath(m_local.folder, m_state.qqnumber);
    if (const auto host = platform::hostPath(records)) {
        std::error_code ec;
        if (!fs::is_directory(*host, ec))
            fs::create_directory(*host, ec);
        if (fs::is_directory(*host, ec))
            m_local.folder = records;
    }
}

std::optional<fs::path> TransferSession::localHost(const std::string& name) const
{
    if (m_local.folder.empty())
        return std::nullopt;
    return platform::hostPath(platform::joinWindowsPath(m_local.folder, name));
}

std::optional<TransferSession::LocalStamp> TransferSession::stamp(const fs::path& file) const
{
    std::error_code ec;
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
    const bool listed = withSession([this] {
        m_remote = {};
        m_remoteSizes.clear();
        m_remoteRecords.clear();
        return listRemote();
    });
    m_remote.folder = m_ftp.remoteFolder();
    m_remoteListFailed = !listed && !m_aborted;
    m_remoteListReason = m_remoteListFailed ? m_ftp.lastReason() : std::string();
    if (listed)
        m_unreadLines = m_ftp.unknownListingLines();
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

bool TransferSession::listRemote()
{
    return m_ftp.list("*.*", [this](const platform::FtpEntry& entry) {
        if ((entry.attributes & platform::kFtpFolder) || entry.attributes == 0) {
            m_remote.directories.push_back(entry.name);
        } else {
            m_remote.files.push_back(entry.name);
            m_remoteSizes[entry.name] = entry.size;
            m_remoteRecords.push_back({entry.name, entry.size, entry.modified, entry.modifiedExact});
        }
    });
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
    if (host && fs::create_directory(*host, ec))
        refreshLocal();
}

void TransferSession::deleteLocalFile(const std::string& file)
{
    const auto host = file.empty() ? std::nullopt : localHost(file);
    std::error_code ec;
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
    if (!withSession([&] { return m_ftp.changeRemoteFolder(folder); })) {
        if (!m_aborted)
            m_view.explain(kUnableToChange, m_ftp.lastReason(), MessageIcon::Exclamation, {});
        return;
    }
    refreshRemote();
}

void TransferSession::makeRemoteFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    if (withSession([&] { return m_ftp.makeRemoteFolder(folder) || m_ftp.connected(); }) && !m_aborted)
        refreshRemote();
}

void TransferSession::startRun(std::size_t files, std::uint64_t bytes)
{
    std::lock_guard lock(m_progressMutex);
    m_runConfirmed = 0;
    m_runTotal = bytes;
    m_filesDone = 0;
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
    reportProgress(lane);
}

void TransferSession::laneEnds(std::size_t lane, bool confirmed)
{
    std::lock_guard lock(m_progressMutex);
    if (confirmed)
        m_runConfirmed += m_lanes[lane].total;
    ++m_filesDone;
    m_lanes[lane].done = 0;
    m_lanes[lane].total = 0;
    reportProgress(lane);
    m_lanes[lane].file.clear();
}

void TransferSession::laneProgress(std::size_t lane, std::uint64_t done, std::uint64_t total)
{
    if (m_aborted) {
        m_lanes[lane].ftp->abort();
        return;
    }
    std::lock_guard lock(m_progressMutex);
    if (m_lanes[lane].file.empty())
        return; // a listing or a folder change: no file moves
    if (m_lanes[lane].total == 0)
        m_lanes[lane].total = total;
    m_lanes[lane].done = m_lanes[lane].total > 0 ? std::min(done, m_lanes[lane].total) : done;
    reportProgress(lane);
}

// Called with the progress lock held.
void TransferSession::reportProgress(std::size_t lane)
{
    TransferProgress progress;
    progress.file = m_lanes[lane].file;
    progress.fileDone = m_lanes[lane].done;
    progress.fileTotal = m_lanes[lane].total;
    progress.filesDone = m_filesDone;
    progress.filesTotal = m_filesTotal;
    progress.runTotal = m_runTotal;
    std::uint64_t moving = 0;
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

std::vector<TransferSession::Outcome>
TransferSession::runFiles(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                          const std::function<Outcome(platform::FtpClient&, std::size_t)>& job)
{
    const bool wasConnected = m_ftp.connected();
    if (wasConnected)
        m_view.transferring(true);
    std::vector<Outcome> outcomes;
    {
        BusyScope busy(m_view);
        startRun(names.size(), std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));
        outcomes = runOnLanes(names, sizes, job);
        startRun(0, 0);
    }
    if (wasConnected && !m_aborted)
        m_view.transferring(false);
    return outcomes;
}

std::vector<TransferSession::Outcome>
TransferSession::runOnLanes(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                            const std::function<Outcome(platform::FtpClient&, std::size_t)>& job)
{
    const std::size_t count = names.size();
    std::vector<Outcome> outcomes(count, Outcome::Aborted);
    const std::size_t extra = count > 1 ? std::min<std::size_t>(m_connections - 1, count - 1) : 0;
    while (m_extra.size() < extra) {
        const std::size_t lane = m_extra.size() + 1;
        m_extra.push_back(std::make_unique<platform::FtpClient>());
        m_extra.back()->shareLineWith(m_ftp);
        m_extra.back()->setProgressCallback(
            [this, lane](std::uint64_t done, std::uint64_t total) { laneProgress(lane, done, total); });
    }
    {
        std::lock_guard lock(m_progressMutex);
        m_lanes.resize(1 + m_extra.size());
        for (std::size_t i = 0; i < m_extra.size(); ++i)
            m_lanes[i + 1] = Lane(m_extra[i].get());
    }

    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t lane) {
        platform::FtpClient& ftp = *m_lanes[lane].ftp;
        while (!m_aborted) {
            const std::size_t i = next++;
            if (i >= count)
                break;
            laneStarts(lane, names[i], sizes[i]);
            outcomes[i] = retryOnLostSession(ftp, [&] { return job(ftp, i); });
            if (outcomes[i] == Outcome::Aborted)
                break;
            laneEnds(lane, outcomes[i] == Outcome::Stored);
        }
    };

    // Further connections log in one after another, each only once the one
    // before it was let in: hosts cap the logins per address, and a refusal
    // means this run does with the connections it has.
    enum class Phase { Waiting, LoggingIn, Working, Gone };
    std::mutex loginMutex;
    std::condition_variable loginTurn;
    std::size_t loggedIn = 1;
    bool refused = false;
    std::vector<std::atomic<Phase>> phases(extra);
    for (auto& phase : phases)
        phase = Phase::Waiting;
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k <= extra; ++k) {
        helpers.emplace_back([&, k] {
            auto& phase = phases[k - 1];
            {
                std::unique_lock lock(loginMutex);
                loginTurn.wait(lock, [&] { return loggedIn >= k || refused || m_aborted || next >= count; });
                if (loggedIn < k || m_aborted || next >= count) {
                    phase = Phase::Gone;
                    return;
                }
                phase = Phase::LoggingIn;
            }
            platform::FtpClient& ftp = *m_extra[k - 1];
            bool ok = ftp.connected();
            if (!ok) {
                ftp.copySettingsFrom(m_ftp);
                ok = !m_aborted && next < count && ftp.connect();
            }
            if (ok) {
                ftp.setBinary(m_binary);
                std::lock_guard lock(m_folderMutex);
                ftp.followFolder(m_ftp);
            }
            {
                std::lock_guard lock(loginMutex);
                if (ok)
                    ++loggedIn;
                else
                    refused = true;
                phase = ok ? Phase::Working : Phase::Gone;
            }
            loginTurn.notify_all();
            if (ok) {
                work(k);
                phase = Phase::Gone;
            }
        });
    }
    work(0);
    // Every file is taken: logins still under way are no longer wanted.
    loginTurn.notify_all();
    for (std::size_t k = 0; k < extra; ++k) {
        while (phases[k] != Phase::Gone && phases[k] != Phase::Working) {
            if (phases[k] == Phase::LoggingIn)
                m_extra[k]->abort();
            loginTurn.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (auto& helper : helpers)
        helper.join();
    m_connectionsUsed = static_cast<int>(loggedIn);
    // Further sessions end with the run: left idle until the next one, the
    // server may end them at any moment (an idle timeout) while the main
    // session is kept alive by the panes' own commands.
    disconnectAll();
    return outcomes;
}

bool TransferSession::sizeMatches(std::uint64_t localSize, std::uint64_t remoteSize, const fs::path& localFile) const
{
    if (m_binary)
        return localSize == remoteSize;
    // An ASCII transfer may add or drop one CR per line end, nothing else.
    const auto [cr, lf] = lineEnds(localFile);
    return remoteSize + cr >= localSize && remoteSize <= localSize + lf;
}

TransferSession::Outcome TransferSession::storeFile(platform::FtpClient& ftp, const std::string& name,
                                                    const std::optional<LocalStamp>& before, std::string& reason)
{
    const auto host = localHost(name);
    if (!host || !before || !safeLocalName(name)) {
        reason = kLocalUnreadable;
        return Outcome::Failed;
    }
    const std::string temporary = name + kUploadSuffix;
    ftp.setLocalFile(*host);
    ftp.setRemoteFile(temporary);
    // The server's own count of what it stored, asked on the upload's request:
    // only a copy of the full size may take the real name.
    std::optional<std::uint64_t> size;
    bool ok = ftp.upload(size);
    if (m_aborted)
        return Outcome::Aborted;
    reason = ok ? kSizeDiffers : ftp.lastReason();
    ok = ok && size && sizeMatches(before->size, *size, *host);
    if (!ok) {
        ftp.deleteRemote(temporary);
        return m_aborted ? Outcome::Aborted : Outcome::Failed;
    }
    const Outcome outcome = replaceRemote(ftp, temporary, name, *host, before->size);
    if (m_aborted)
        return Outcome::Aborted;
    reason = outcome == Outcome::Failed ? ftp.lastReason() : std::string();
    if (outcome == Outcome::Stored) {
        std::lock_guard lock(m_progressMutex);
        m_stored[host->string()] = *before;
    }
    return outcome;
}

// Gives the verified copy under `temporary` the record's name. The server's
// old copy goes only once the new one has shown it can be renamed; on a host
// that renames nothing, the file goes up once more under its own name and
// counts when that copy has the full size too.
TransferSession::Outcome TransferSession::replaceRemote(platform::FtpClient& ftp, const std::string& temporary,
                                                        const std::string& name, const fs::path& localFile,
                                                        std::uint64_t size)
{
    if (ftp.renameRemote(temporary, name))
        return Outcome::Stored;
    if (m_aborted)
        return Outcome::Aborted;
    const auto storeDirectly = [&](const std::string& verified) {
        ftp.setLocalFile(localFile);
        ftp.setRemoteFile(name);
        std::optional<std::uint64_t> stored;
        const bool whole = ftp.upload(stored) && stored && sizeMatches(size, *stored, localFile);
        if (m_aborted)
            return Outcome::Aborted;
        if (!whole)
            return Outcome::Failed; // the verified copy stays under its temporary name
        ftp.deleteRemote(verified);
        return m_aborted ? Outcome::Aborted : Outcome::Stored;
    };
    // Some servers will not rename onto an existing file: a rename to a free
    // name tells them from those that rename nothing.
    const std::string ready = name + ".ready" + kUploadSuffix;
    if (!ftp.renameRemote(temporary, ready))
        return m_aborted ? Outcome::Aborted : storeDirectly(temporary);
    if (m_aborted)
        return Outcome::Aborted;
    if (!ftp.deleteRemote(name)) {
        ftp.deleteRemote(ready);
        return m_aborted ? Outcome::Aborted : Outcome::Failed;
    }
    if (ftp.renameRemote(ready, name))
        return Outcome::Stored;
    return m_aborted ? Outcome::Aborted : storeDirectly(ready);
}

TransferSession::Outcome TransferSession::fetchFile(platform::FtpClient& ftp, const std::string& name,
                                                    std::string& reason)
{
    reason = kLocalUnwritable;
    if (!safeLocalName(name) || m_local.folder.empty())
        return Outcome::Failed;
    const auto folder = platform::hostPath(m_local.folder);
    if (!folder)
        return Outcome::Failed;
    // A hidden name of our own beside the old file: the old one stays whole until
    // the new one is complete.
    std::random_device random;
    const fs::path temporary = *folder / (".~lumora-" + std::to_string(random()) + ".part");
    const fs::path target = *folder / platform::utf8Path(name);
    ftp.setLocalFile(temporary);
    ftp.setRemoteFile(name);
    // The size the server gave before sending (on the download's own request)
    // and the listing's size must both agree with what arrived: a server that
    // understates one of them cannot make a short copy look whole.
    std::optional<std::uint64_t> announced;
    bool ok = ftp.download(announced);
    reason = ok ? kSizeDiffers : ftp.lastReason();
    std::error_code ec;
    if (ok && !m_aborted) {
        const auto got = fs::file_size(temporary, ec);
        const auto listed = m_remoteSizes.find(name);
        bool checked = false;
        ok = !ec;
        if (announced) {
            ok = ok && sizeMatches(got, *announced, temporary);
            checked = true;
        }
        if (listed != m_remoteSizes.end()) {
            ok = ok && sizeMatches(got, listed->second, temporary);
            checked = true;
        }
        ok = ok && checked;
    }
    if (ok && !m_aborted) {
        reason = kLocalUnwritable;
        fs::rename(temporary, target, ec);
        ok = !ec;
    }
    if (!ok || m_aborted) {
        fs::remove(temporary, ec);
        return m_aborted ? Outcome::Aborted : Outcome::Failed;
    }
    return Outcome::Stored;
}

void TransferSession::uploadFile(const std::string& file)
{
    const auto host = localHost(file);
    std::optional<LocalStamp> before;
    moveOneFile(
        file,
        [&] {
            before = host ? stamp(*host) : std::nullopt;
            return before ? before->size : 0;
        },
        [&](std::string& reason) { return storeFile(m_ftp, file, before, reason); }, kUploadFailed,
        &TransferSession::refreshRemote);
}

void TransferSession::downloadFile(const std::string& file)
{
    if (!safeLocalName(file)) {
        m_view.message(namedList(kUnsafeNames, {file}), MessageIcon::Exclamation, kNote);
        return;
    }
    moveOneFile(
        file,
        [&] {
            const auto listed = m_remoteSizes.find(file);
            return listed != m_remoteSizes.end() ? listed->second : 0;
        },
        [&](std::string& reason) { return fetchFile(m_ftp, file, reason); }, kDownloadFailed,
        &TransferSession::refreshLocal);
}

void TransferSession::moveOneFile(const std::string& file, const std::function<std::uint64_t()>& size,
                                  const std::function<Outcome(std::string& reason)>& move, const char* failed,
                                  void (TransferSession::*refresh)())
{
    const bool wasConnected = m_ftp.connected();
    if (wasConnected) {
        m_view.transferring(true);
        if (m_aborted)
            return;
    }
    Outcome outcome;
    std::string reason;
    {
        BusyScope busy(m_view);
        const std::uint64_t total = size();
        startRun(1, total);
        laneStarts(0, file, total);
        outcome = retryOnLostSession(m_ftp, [&] { return move(reason); });
        startRun(0, 0);
    }
    if (outcome == Outcome::Aborted)
        return;
    if (wasConnected)
        m_view.transferring(false);
    if (outcome == Outcome::Failed)
        m_view.explain(failed, reason, MessageIcon::Exclamation, {});
    else
        (this->*refresh)();
}

bool TransferSession::withSession(const std::function<bool()>& step)
{
    if (m_ftp.connected())
        m_hadSession = true;
    if (step())
        return true;
    if (m_aborted || m_ftp.connected() || !m_hadSession || !m_ftp.reconnect())
        return false;
    return !m_aborted && step();
}

TransferSession::Outcome TransferSession::retryOnLostSession(platform::FtpClient& ftp,
                                                             const std::function<Outcome()>& transfer)
{
    bool hadSession = ftp.connected();
    if (!hadSession && ftp.sessionLost() && !m_aborted) {
        // The session went with an earlier file: this one gets its own login.
        std::lock_guard lock(m_folderMutex);
        hadSession = ftp.reconnect();
    }
    const Outcome outcome = transfer();
    if (outcome != Outcome::Failed || m_aborted || ftp.connected() || !hadSession)
        return outcome;
    {
        // Further connections copy the main session's folder when they log in:
        // not while it is on its way back there.
        std::lock_guard lock(m_folderMutex);
        if (!ftp.reconnect())
            return outcome;
    }
    return m_aborted ? Outcome::Aborted : transfer();
}

bool TransferSession::makeAndEnterRemote(const std::string& folder)
{
    if (folder.empty())
        return false;
    bool made = false;
    withSession([&] {
        made = m_ftp.makeRemoteFolder(folder); // an existing folder is what we want anyway
        return made || m_ftp.connected();
    });
    if (m_aborted || !withSession([&] { return m_ftp.changeRemoteFolder(folder); }))
        return false;
    if (made) {
        // A folder made a moment ago holds nothing: no listing needed.
        m_remote = {};
        m_remoteSizes.clear();
        m_remote.folder = m_ftp.remoteFolder();
        m_view.showRemote(m_remote.folder, m_remote.directories, m_remote.files);
    } else {
        refreshRemote();
    }
    return !m_aborted;
}

void TransferSession::upload()
{
    if (m_running)
        return;
    RunScope run(m_running, m_view);
    m_aborted = false;
    m_view.setStatus(kUploading);

    if (!m_state.inuserdir && !m_state.downdone && !makeAndEnterRemote(m_state.qqnumber)) {
        if (m_aborted)
            return;
        m_view.setStatus("");
        m_view.explain(kRemoteFolderUnusable, m_ftp.lastReason(), MessageIcon::Exclamation, kNote);
        return;
    }

    // The files as they are now; what the pane shows later does not change the run.
    UploadPlanInput input{{}, m_remoteRecords, m_local.folder, m_state.oicqpath, m_state.qqnumber, m_binary};
    std::map<std::string, std::optional<LocalStamp>> stampOf;
    for (const auto& name : m_local.files) {
        const auto host = localHost(name);
        const auto now = host ? stamp(*host) : std::nullopt;
        stampOf[name] = now;
        input.local.push_back({name, now ? now->size : 0, now ? secondsSince1970(now->modified) : 0});
    }
    const UploadPlan plan = planUpload(input);
    const bool keep = !plan.worthKeeping.empty() && m_view.ask(plan.keepQuestion, MessageIcon::Exclamation, kNote);
    if (m_aborted)
        return;
    const std::vector<std::string> files = filesToUpload(input, plan, keep);
    std::vector<std::optional<LocalStamp>> stamps;
    std::vector<std::uint64_t> sizes;
    for (const auto& name : files) {
        stamps.push_back(stampOf[name]);
        sizes.push_back(stamps.back() ? stamps.back()->size : 0);
    }
    m_stored.clear();

    std::vector<std::string> stored;
    std::vector<std::string> failed;
    std::vector<std::string> reasons(files.size());
    const auto outcomes = runFiles(files, sizes, [&](platform::FtpClient& ftp, std::size_t i) {
        return storeFile(ftp, files[i], stamps[i], reasons[i]);
    });
    if (m_aborted)
        return;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (outcomes[i] == Outcome::Stored)
            stored.push_back(files[i]);
        else
            failed.push_back(withReason(files[i], reasons[i]));
    }
    refreshRemote();
    if (m_aborted)
        return;

    m_state.inuserdir = true;
    m_view.setStatus("");
    offerDeletion(plan, offerableForDeletion(plan, stored), failed);
}

void TransferSession::offerDeletion(const UploadPlan& plan, const std::vector<std::string>& stored,
                                    const std::vector<std::string>& failed)
{
    if (!plan.deletionAllowed) {
        if (!failed.empty())
            m_view.message(namedList(kNotUploaded, failed), MessageIcon::Exclamation, kNote);
        m_view.message(noDeletionMessage(plan, failed.empty()), MessageIcon::Information, kNote);
        return;
    }
    bool yes;
    if (failed.empty()) {
        yes = m_view.ask(kAskDelete, MessageIcon::Information, kNote);
    } else {
        m_view.message(namedList(kNotUploaded, failed), MessageIcon::Exclamation, kNote);
        if (stored.empty() || m_aborted)
            return;
        yes = m_view.ask(kAskDeleteStored, MessageIcon::Information, kNote);
    }
    if (!yes || m_aborted)
        return;

    // From the last entry to the first: each deletion re-lists the pane, and the
    // entries before the one deleted keep their places.
    std::vector<std::string> changed;
    for (std::size_t i = m_local.files.size(); i-- > 0;) {
        if (i >= m_local.files.size())
            continue;
        const std::string name = m_local.files[i];
        const auto host = localHost(name);
        const auto record = host ? m_stored.find(host->string()) : m_stored.end();
        if (record == m_stored.end())
            continue; // not stored by this upload: it stays
        const auto now = stamp(*host);
        if (!now || !(*now == record->second)) {
            changed.push_back(name);
            continue;
        }
        deleteLocalFile(name);
    }
    if (!changed.empty())
        m_view.message(namedList(kChangedNotDeleted, changed), MessageIcon::Exclamation, kNote);
}

bool TransferSession::listRemoteForDownload()
{
    refreshRemote();
    if (m_aborted)
        return false;
    if (m_remoteListFailed) {
        m_view.setStatus("");
        m_view.explain(kRemoteListFailed, m_remoteListReason, MessageIcon::Exclamation, kNote);
        return false;
    }
    return true;
}

void TransferSession::download()
{
    if (m_running)
        return;
    RunScope run(m_running, m_view);
    m_aborted = false;
    m_view.setStatus(kDownloading);

    // A folder that could not be listed is not a folder without records: list it
    // again, and stop with the reason when that fails too.
    if (m_remoteListFailed && !listRemoteForDownload())
        return;

    const std::string& number = m_state.qqnumber;
    const bool found = !number.empty() && std::find(m_remote.directories.begin(), m_remote.directories.end(), number) !=
                                              m_remote.directories.end();
    if (found) {
        if (!m_state.inuserdir) {
            if (!withSession([&] { return m_ftp.changeRemoteFolder(number); })) {
                if (m_aborted)
                    return;
                m_view.setStatus("");
                m_view.explain(kRemoteFolderUnenterable, m_ftp.lastReason(), MessageIcon::Exclamation, kNote);
                return;
            }
            if (!listRemoteForDownload())
                return;
        }
        m_state.inuserdir = true;
    } else if (!m_state.inuserdir) {
        m_view.message(kNoRecords, MessageIcon::Information, kNote);
        m_view.setStatus("");
        return;
    }

    // The user's local record folder, made when this machine has none yet. The
    // records go there or nowhere.
    const std::string records = platform::joinWindowsPath(platform::tidyWindowsFolder(m_state.oicqpath), number);
    if (const auto host = number.empty() ? std::nullopt : platform::hostPath(records)) {
        std::error_code ec;
        fs::create_directory(*host, ec);
    }
    if (number.empty() || !enterLocal(records)) {
        m_view.setStatus("");
        m_view.message(kLocalFolderUnusable, MessageIcon::Exclamation, kNote);
        return;
    }

    const std::vector<std::string> unread = m_unreadLines;
    std::vector<std::string> files;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> failed;
    std::vector<std::string> unsafe;
    for (const auto& name : m_remote.files) {
        if (isUploadTemporary(name))
            continue; // an upload that never completed: not a record
        if (!safeLocalName(name)) {
            unsafe.push_back(name);
            continue;
        }
        files.push_back(name);
        const auto it = m_remoteSizes.find(name);
        sizes.push_back(it != m_remoteSizes.end() ? it->second : 0);
    }

    std::vector<std::string> reasons(files.size());
    const auto outcomes = runFiles(
        files, sizes, [&](platform::FtpClient& ftp, std::size_t i) { return fetchFile(ftp, files[i], reasons[i]); });
    if (m_aborted)
        return;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (outcomes[i] != Outcome::Stored)
            failed.push_back(withReason(files[i], reasons[i]));
    refreshLocal();

    m_view.setStatus("");
    m_state.downdone = true;
    m_view.setStatus(failed.empty() && unread.empty() ? kDownloadDone : kDownloadIncomplete);
    if (!unread.empty())
        m_view.message(namedList(kUnreadListing, unread), MessageIcon::Exclamation, kNote);
    if (!unsafe.empty())
        m_view.message(namedList(kUnsafeNames, unsafe), MessageIcon::Exclamation, kNote);
    if (!failed.empty())
        m_view.message(namedList(kNotDownloaded, failed), MessageIcon::Exclamation, kNote);
}

} // namespace lumora::vault
