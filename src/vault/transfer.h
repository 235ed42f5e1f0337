#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ftp_client.h"
#include "state/state.h"
#include "vault/upload_plan.h"

// The chat-record transfers: one local folder and one remote folder side by side,
// the folder and file commands on them, and the upload and download of a user's
// record folder built from those commands. Nothing here knows the window: what the
// user sees and answers goes through TransferView.
namespace lumora::vault {

enum class MessageIcon { None, Information, Exclamation, Stop };

// What the transfers need from the window showing them. Calls that let window
// events run (progress, transferring, ask) may see the window closed; the session
// then has been aborted and unwinds.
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
    // Yes/No question; true for Yes.
    virtual bool ask(const std::string& text, MessageIcon icon, const std::string& title) = 0;
    // Hourglass pointer on and off, always in pairs.
    virtual void busy(bool on) = 0;
    // A single transfer starts (hide the mode buttons and let events run once) or ends.
    virtual void transferring(bool on) = 0;
    // An upload or download run starts or ends: the buttons that start another one
    // are unusable in between.
    virtual void running(bool on) = 0;
    // Bytes moved: of the current file, and of the whole run with the run's total
    // (both 0 outside a run). Lets window events run.
    virtual void progress(const std::string& file, std::uint64_t fileDone, std::uint64_t fileTotal,
                          std::uint64_t runDone, std::uint64_t runTotal) = 0;
};

// One folder's listing as the panes show it, in the order it came.
struct Listing {
    std::string folder;
    std::vector<std::string> directories;
    std::vector<std::string> files;
};

// A remote name that may be used as a local file name: not empty, not "." or
// "..", no "/", "\", ":" and no control character.
bool safeLocalName(const std::string& name);

// Windows path of `name` in `folder`: folder + name at a drive root ("C:\"),
// folder + "\" + name otherwise.
std::string joinWindowsPath(const std::string& folder, const std::string& name);

// The folder one level up ("C:\a\b" -> "C:\a", "C:\a" -> "C:\"); a drive root
// stays where it is.
std::string parentWindowsPath(const std::string& folder);

class TransferSession {
public:
    TransferSession(State& state, platform::FtpClient& ftp, TransferView& view);
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // The window's load: binary mode, flags cleared, the local folder moved to
    // oicqpath\qqnumber (made when missing; oicqpath when it cannot be made).
    void load();

    // Current local folder, a Windows path ("C:\Program Files\OICQ\12345").
    const std::string& localFolder() const { return m_local.folder; }
    const Listing& local() const { return m_local; }
    const Listing& remote() const { return m_remote; }

    void LocalCD1(const std::string& folder);
    void LocalMD1(const std::string& folder);
    void LocalDEL1(const std::string& file);
    void RemoteCD1(const std::string& folder);
    void RemoteMD1(const std::string& folder);
    void RefreshLocal();
    void RefreshRemote();
    void RefreshAll();
    void ToRemote1(const std::string& file);
    void ToLocal1(const std::string& file);

    void setBinary(bool binary);

    // The two buttons.
    void upload();
    void download();

    bool runningNow() const { return m_running; }
    // Stops whatever runs, at its next step; used when the window goes away.
    void abort();
    bool aborted() const { return m_aborted; }

    // Remote names that hold an upload not yet complete; never chat records.
    static bool isUploadTemporary(const std::string& name);

private:
    struct LocalStamp {
        std::uint64_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const LocalStamp&) const = default;
    };
    enum class Outcome { Stored, Failed, Aborted };

    std::optional<std::filesystem::path> localHost(const std::string& name) const;
    std::optional<LocalStamp> stamp(const std::filesystem::path& file) const;
    bool enterLocal(const std::string& windowsFolder);
    bool makeAndEnterRemote(const std::string& folder);
    Outcome storeFile(const std::string& name, const std::optional<LocalStamp>& before);
    Outcome fetchFile(const std::string& name);
    bool sizeMatches(std::uint64_t localSize, std::uint64_t remoteSize, const std::filesystem::path& localFile) const;
    std::optional<std::uint64_t> remoteSizeBinary(const std::string& name);
    void onProgress(std::uint64_t done, std::uint64_t total);
    void offerDeletion(const UploadPlan& plan, const std::vector<std::string>& stored,
                       const std::vector<std::string>& failed);

    State& m_state;
    platform::FtpClient& m_ftp;
    TransferView& m_view;
    Listing m_local;
    Listing m_remote;
    std::map<std::string, std::uint64_t> m_remoteSizes;
    std::vector<RemoteRecord> m_remoteRecords;  // the remote pane's files with their sizes and times
    std::vector<std::string> m_unreadLines;     // lines of the remote listing that name no known entry
    std::map<std::string, LocalStamp> m_stored; // what the last upload stored, as it was then
    bool m_binary = true;
    bool m_running = false;
    bool m_aborted = false;
    // The run's progress, for the view.
    std::string m_currentFile;
    std::uint64_t m_runDone = 0;
    std::uint64_t m_runTotal = 0;
};

} // namespace lumora::vault
