#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "state/state.h"
#include "vault/record_copies.h"
#include "vault/record_passphrase.h"
#include "vault/sealed_copy.h"
#include "vault/upload_plan.h"

// The chat-record transfers: one local folder and one remote folder side by side,
// the folder and file commands on them, and the upload and download of a user's
// record folder built from those commands. Nothing here knows the window: what the
// user sees and answers goes through TransferView.
namespace lumora::vault {

enum class MessageIcon { None, Information, Exclamation, Stop };

// Where a run stands. Bytes count as done once the server has confirmed a file
// (stored at its own size, or fully received), plus what the files under way
// have moved, acknowledged by the other end; `runDone` reaches `runTotal` only
// when every file is through.
struct TransferProgress {
    // The file under way, the most recent one when several move; at a file's
    // end, that file, whole when it was confirmed.
    std::string file;
    std::uint64_t fileDone = 0;
    std::uint64_t fileTotal = 0;
    std::uint64_t runDone = 0;
    std::uint64_t runTotal = 0;
    std::size_t filesDone = 0;      // through, confirmed or failed
    std::size_t filesConfirmed = 0; // confirmed: a file counts here once, at its end
    std::size_t filesTotal = 0;
};

// What the transfers need from the window showing them. The session calls it from
// the thread it runs on, progress also from the threads of further connections
// (one call at a time). A window that has gone answers No and shows nothing; the
// session then has been aborted and unwinds.
class TransferView {
public:
    virtual ~TransferView() = default;

    virtual void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                           const std::vector<std::string>& files) = 0;
    virtual void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                            const std::vector<std::string>& files) = 0;
    // The status line; shown at once, before the next blocking step.
    virtual void setStatus(const std::string& text) = 0;
    // An empty title means the program's title.
    virtual void message(const std::string& text, MessageIcon icon, const std::string& title) = 0;
    // The same with the reason it happened, shown beside the text, which stays as
    // given. A view that has no place for reasons shows the text alone.
    virtual void explain(const std::string& text, const std::string& reason, MessageIcon icon, const std::string& title)
    {
        (void)reason;
        message(text, icon, title);
    }
    // Yes/No question; true for Yes.
    virtual bool ask(const std::string& text, MessageIcon icon, const std::string& title) = 0;
    // Hourglass pointer on and off, always in pairs.
    virtual void busy(bool on) = 0;
    // A single transfer starts (hide the mode buttons and let events run once) or ends.
    virtual void transferring(bool on) = 0;
    // An upload or download run starts or ends: the buttons that start another one
    // are unusable in between.
    virtual void running(bool on) = 0;
    // Where the transfer under way stands (run figures 0 outside a run).
    virtual void progress(const TransferProgress& progress) = 0;
    // Asks for the passphrase of the records kept encrypted: typed twice for a
    // save. The keys made from it, or empty when the user gave up (or the view
    // cannot ask). Called when the session has none fit for `use`, from any of
    // the run's threads, one call at a time.
    virtual std::shared_ptr<RecordKeys> askPassphrase(PassphraseUse use)
    {
        (void)use;
        return nullptr;
    }
};

// One folder's listing as the panes show it, in the order it came.
struct Listing {
    std::string folder;
    std::vector<std::string> directories;
    std::vector<std::string> files;
};

// What the transfer window says, as the program has always said it.
inline constexpr const char* kUnableToChange = "Unable to change directory";
inline constexpr const char* kUnableToDelete = "Unable to delete local file.";
inline constexpr const char* kUploadFailed = "没有找到文件!";
inline constexpr const char* kDownloadFailed = "没有找到文件下载的文件.";
inline constexpr const char* kUploading = "请稍后,上传中...";
inline constexpr const char* kDownloading = "请稍后,下载中...";
inline constexpr const char* kDownloadDone = "下载完成!,请重新起动OICQ.";
inline constexpr const char* kAskDelete = "成功上传.是否删除本地聊天记录,推荐删除,防止别人偷看聊天记录和盗取密码!";
inline constexpr const char* kNoRecords = "当前FTP地址下没有当前OICQ聊天记录,请先上传!";

// How long a download's temporary file lies untouched before no run can be
// writing it any more.
inline constexpr std::chrono::minutes kPartFileAbandoned{5};

// A remote name that may be used as a local file name: not empty, not "." or
// "..", no "/", "\", ":" and no control character.
bool safeLocalName(const std::string& name);

class TransferSession {
public:
    TransferSession(State& state, ftp::FtpClient& ftp, TransferView& view);
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // The window's load: binary mode, flags cleared, the local folder moved to
    // oicqpath\qqnumber (made when missing; oicqpath when it cannot be made).
    void load();

    // Current local folder, a Windows path ("C:\Program Files\OICQ\12345").
    const std::string& localFolder() const { return m_local.folder; }
    const Listing& local() const { return m_local; }
    const Listing& remote() const { return m_remote; }

    // The panes' steps. The transfer window calls them by the program's own names:
    // LocalCD1, LocalMD1, LocalDEL1, RemoteCD1, RemoteMD1, RefreshLocal,
    // RefreshRemote, RefreshAll, ToRemote1 and ToLocal1, in this order.
    void enterLocalFolder(const std::string& folder);
    void makeLocalFolder(const std::string& folder);
    void deleteLocalFile(const std::string& file);
    void enterRemoteFolder(const std::string& folder);
    void makeRemoteFolder(const std::string& folder);
    void refreshLocal();
    void refreshRemote();
    void refreshBoth();
    void uploadFile(const std::string& file);
    void downloadFile(const std::string& file);

    void setBinary(bool binary);

    // How many logged-in connections a run may use, 1 to 4. Further ones are
    // opened during a run only while the server accepts each login; a refused
    // one means fewer, never a failed run.
    void setConnections(int count);
    int connections() const { return m_connections; }
    // The most connections the last run had logged in at once.
    int connectionsUsed() const { return m_connectionsUsed; }
    // Ends the further connections (the window's client is the caller's).
    void disconnectAll();

    // The two buttons.
    void upload();
    void download();

    bool runningNow() const { return m_running; }
    // Stops whatever runs, at its next step; used when the window goes away.
    // Safe from any thread.
    void abort();
    bool aborted() const { return m_aborted; }

    // Remote names that hold an upload not yet complete; never chat records.
    static bool isUploadTemporary(const std::string& name) { return vault::isUploadTemporary(name); }

private:
    struct LocalStamp {
        std::uint64_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const LocalStamp&) const = default;
    };
    // Held: failed, and a command that may still change the record's own name
    // was under way on a connection that was lost; the record is not tried
    // again in this run, its verified copy stays on the server.
    enum class Outcome { Stored, Failed, Held, Aborted };
    // One connection's share of a run: its client and the file it moves.
    struct Lane {
        explicit Lane(ftp::FtpClient* client = nullptr) : ftp(client) {}
        ftp::FtpClient* ftp = nullptr;
        std::string file;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };

    // One record's attempts within a run: what a retry after a lost session
    // continues from.
    struct UploadAttempt {
        // The server's copy under the record's own name, as the run's listing
        // gave it: the one an unchanged record may be proven the same as.
        std::optional<RemoteRecord> server;
        // The encrypted copy that went up: a resumed upload must send the
        // rest of these same bytes.
        std::shared_ptr<SealedCopy> sealed;
        // The temporary of an attempt whose session was lost after the
        // server began to store it; empty when none may be continued.
        std::string temporary;
    };
    struct DownloadAttempt {
        // The local temporary that an attempt whose session was lost filled
        // in part; empty when there is none to continue.
        std::filesystem::path temporary;
        ~DownloadAttempt();
    };

    std::optional<std::filesystem::path> localHost(const std::string& name) const;
    std::optional<LocalStamp> stamp(const std::filesystem::path& file) const;
    bool enterLocal(const std::string& windowsFolder);
    ftp::Result<void> makeAndEnterRemote(const std::string& folder);
    // Lists the remote folder for a run; false, having said why, when it cannot.
    bool listRemoteForRun();
    // False, having said why, when the last listing of the remote folder failed.
    bool listingUsable();
    // Lists the remote folder into m_remote; false when the listing failed.
    ftp::Result<void> listRemote();
    // True when it asked the server to rename anything.
    bool finishCutReplacements(const ServerFolder& server, const std::vector<std::string>& uploaded);
    // Removes download temporaries that no run writes any more from the local
    // folder, the user's record folder only.
    void removeAbandonedPartFiles();
    // Runs a step of the main session; when the session was lost on the way (an
    // idle timeout, a dropped line) it logs in again with the same address, back
    // in the same folder, and runs the step once more.
    ftp::Result<void> withSession(const std::function<ftp::Result<void>()>& step);
    // A refusal on a live session counts as done: a folder that exists, a copy
    // the server would not rename (the next run finds it).
    ftp::Result<void> madeOrConnected(ftp::Result<void> made) const;
    // The same for one file's transfer on any of the connections.
    Outcome retryOnLostSession(ftp::FtpClient& ftp, const std::function<Outcome()>& transfer);
    // On failure `reason` says why, for the user.
    // `leftovers`: what earlier attempts left of this record on the server.
    Outcome storeFile(ftp::FtpClient& ftp, const std::string& name, const std::optional<LocalStamp>& before,
                      const std::vector<ServerTemporary>& leftovers, UploadAttempt& attempt, std::string& reason);
    // Sends the file to `temporary`, continuing what an attempt whose session
    // was lost left there where the server allows; the size the server then
    // reports. `resumed` says whether it continued.
    ftp::Result<std::optional<std::uint64_t>> sendCopy(ftp::FtpClient& ftp, const std::filesystem::path& sent,
                                                       std::uint64_t size, const std::string& temporary, bool mayResume,
                                                       bool& resumed);
    // Brings the server's `source` into `temporary`, continuing what an
    // attempt whose session was lost left there where the server allows.
    ftp::Result<std::optional<std::uint64_t>> fetchCopy(ftp::FtpClient& ftp, const std::string& source,
                                                        const std::filesystem::path& temporary, bool mayResume,
                                                        bool& resumed);
    // What the server's digest of `remote` says of the local file: the same or
    // not; nothing where the server computes none for it (its size and time
    // decide then). A session lost on the way says "not the same".
    std::optional<bool> digestSays(ftp::FtpClient& ftp, const std::string& remote, const std::filesystem::path& local);
    // Whether `server`, a copy under the record's own name (encrypted or not),
    // is proven the same as the local file `now`: by the server's digest where
    // it computes one, else by the size and the exact time this program gave
    // one side when it last moved the record.
    bool sameCopy(ftp::FtpClient& ftp, const RemoteRecord& server, bool encrypted, const std::filesystem::path& local,
                  const LocalStamp& now);
    // Whether the server's copy of a record, under its own name, is proven the
    // same as the local file `now`: by the server's digest where it computes
    // one, else by the size and the exact time this program set on it.
    bool unchangedOnServer(ftp::FtpClient& ftp, const RemoteRecord& server, const std::filesystem::path& local,
                           const LocalStamp& now);
    // Whether the local record is proven the same as the server's copy `copy`:
    // by the server's digest, else by the size and the exact time this program
    // gave the local file when it last restored it.
    bool unchangedHere(ftp::FtpClient& ftp, const ServerCopy& copy, const std::filesystem::path& local);
    // Asks the exact times of these server copies together, where the mode
    // lets them tell anything; a copy whose time the server does not give
    // stays as it was.
    void fillExactTimes(const std::vector<RemoteRecord*>& copies);
    // The exact time of the server's copy (the listing's, else asked).
    std::optional<std::int64_t> exactTime(ftp::FtpClient& ftp, const std::string& name,
                                          const std::optional<std::int64_t>& listed, bool listedExact);
    // The local file's time for its stored copy, so that the next run can
    // tell it unchanged; none when the file changed while it went up or is too
    // fresh to tell a later change in the same second.
    std::optional<std::int64_t> timeToKeep(const std::filesystem::path& local, const LocalStamp& before) const;
    Outcome replaceRemote(ftp::FtpClient& ftp, const std::string& temporary, const std::string& name,
                          const std::filesystem::path& localFile, std::uint64_t size, std::optional<std::int64_t> time,
                          std::string& reason);
    Outcome storeDirectly(ftp::FtpClient& ftp, const std::string& verified, const std::string& name,
                          const std::filesystem::path& localFile, std::uint64_t size, std::string& reason);
    Outcome settleStored(ftp::FtpClient& ftp, const std::vector<ServerTemporary>& abandoned,
                         const std::filesystem::path& local, const LocalStamp& before, std::string& reason);
    Outcome removeLeftovers(ftp::FtpClient& ftp, const std::vector<ServerTemporary>& leftovers, std::string& reason);
    std::uint32_t nextAttempt();
    // Brings the server's `source` down as the local record `name`; `listed`:
    // the size the listing gave.
    // `time`: the server copy's exact time where known, given to the local
    // record once it is in place.
    Outcome fetchFile(ftp::FtpClient& ftp, const std::string& name, const std::string& source,
                      std::optional<std::uint64_t> listed, DownloadAttempt& attempt, std::string& reason,
                      std::optional<std::int64_t> time = std::nullopt);
    // One file in a run of its own on the main session, as the one-file verbs
    // move it: `size` (asked once the window shows the run) says how big it is,
    // `move` moves it; a failure is explained under `failed`, a success shows
    // in `refresh`.
    void moveOneFile(const std::string& file, const std::function<std::uint64_t()>& size,
                     const std::function<Outcome(std::string& reason)>& move, const char* failed,
                     void (TransferSession::*refresh)());
    bool sizeMatches(std::uint64_t localSize, std::uint64_t remoteSize, const std::filesystem::path& localFile) const;
    // A run over `names`: the mode buttons hidden and the run's progress counted
    // from nothing while `job` runs on every index, spread over the connections.
    std::vector<Outcome> runFiles(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                                  const std::function<Outcome(ftp::FtpClient&, std::size_t)>& job);
    // Runs `job` on every index of `names`, spread over the connections;
    // the outcomes in index order (Aborted for those never run).
    std::vector<Outcome> runOnLanes(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                                    const std::function<Outcome(ftp::FtpClient&, std::size_t)>& job);
    void startRun(std::size_t files, std::uint64_t bytes);
    void laneProgress(std::size_t lane, std::uint64_t done, std::uint64_t total);
    void laneStarts(std::size_t lane, const std::string& file, std::uint64_t total);
    void laneEnds(std::size_t lane, bool confirmed);
    void reportProgress(const std::string& file, std::uint64_t fileDone, std::uint64_t fileTotal);
    // The keys of the records kept encrypted for `use`: those kept from earlier
    // in the program's run, or asked for now. Empty when the user gave up.
    std::shared_ptr<RecordKeys> recordKeys(PassphraseUse use);
    // A run that may need the passphrase starts and ends.
    void startKeyedRun();
    void endKeyedRun();
    // Gives a verified download `temporary` the record's place `target`,
    // opening it first when it is an encrypted copy.
    bool placeArrival(const std::filesystem::path& temporary, const std::filesystem::path& target, std::string& reason);
    void offerDeletion(const UploadPlan& plan, const std::vector<std::string>& stored,
                       const std::vector<std::string>& failed);

    State& m_state;
    ftp::FtpClient& m_ftp;
    TransferView& m_view;
    Listing m_local;
    Listing m_remote;
    std::map<std::string, std::uint64_t> m_remoteSizes;
    std::vector<RemoteRecord> m_remoteRecords;  // the remote pane's files with their sizes and times
    std::vector<std::string> m_unreadLines;     // lines of the remote listing that name no known entry
    std::map<std::string, LocalStamp> m_stored; // what the last upload stored, as it was then
    bool m_binary = true;
    bool m_running = false;
    std::atomic<bool> m_aborted{false};
    int m_connections = 3;
    int m_connectionsUsed = 0;
    // Further sessions on the same account, kept logged in between runs.
    std::vector<std::unique_ptr<ftp::FtpClient>> m_extra;
    // A session was logged in once: a lost one is logged in again, once per step.
    bool m_hadSession = false;
    std::mutex m_folderMutex; // the main session's folder while it logs in again
    // Each attempt at storing a file has a name of its own on the server.
    std::mutex m_attemptMutex;
    std::mt19937 m_attempts{std::random_device{}()};
    // This run's attempts per record, removed once the record is stored.
    std::map<std::string, std::vector<std::string>> m_attemptNames;
    // The last listing of the remote folder failed (it shows nothing then).
    bool m_remoteListFailed = false;
    std::string m_remoteListReason;
    // The run's progress, for the view; guarded, as every connection reports.
    std::mutex m_progressMutex;
    std::vector<Lane> m_lanes;
    std::uint64_t m_runConfirmed = 0;
    std::uint64_t m_runTotal = 0;
    std::size_t m_filesDone = 0;
    std::size_t m_filesConfirmed = 0;
    std::size_t m_filesTotal = 0;
    std::uint64_t m_lastReported = 0;
    // The passphrase is asked by one connection at a time; a run that met it
    // wrong forgets it when it ends.
    std::mutex m_keysMutex;
    std::atomic<bool> m_wrongPassphrase{false};
    bool m_passphraseDeclined = false; // the user gave up on it in this run
};

} // namespace lumora::vault
