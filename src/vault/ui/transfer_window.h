#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "ftp/ftp_client.h"
#include "platform/ui/look.h"
#include "platform/ui/scaled_layout.h"
#include "platform/ui/window_life.h"
#include "state/state.h"
#include "vault/transfer.h"
#include "vault/view_relay.h"

class wxButton;
class wxGauge;
class wxListBox;
class wxRadioButton;
class wxStaticBox;
class wxStaticText;

namespace lumora::vault {

class IdleWatch;
class TransferWorker;

// A transfer window left alone keeps a logged-in session that the next user of
// the machine could take over: after this long without the user's input it logs
// out and goes, and says so.
inline constexpr std::chrono::milliseconds kIdleLimit = std::chrono::minutes(10);
inline constexpr const char* kIdleClosed = "十分钟没有操作,已经断开FTP连接并关闭传送窗口。";

// The chat-record transfer window: the user's local record folder beside the
// remote folder, and the two buttons that upload and download the records. It owns
// the FTP connection from the moment the login dialog has connected it.
//
// Loaded hidden; the login dialog sets the address on ftp(), connects, shows the
// window and enters the remote base folder with RemoteCD1. The network work runs
// on a thread of the window's own, one command after another in the order given;
// the window shows what it reports and asks the user its questions. Closing the
// window stops the work under way and the window goes at once.
class Main : public wxFrame {
public:
    explicit Main(State& state);
    ~Main() override;

    // The window's client. Set the address before connect(); after that the
    // client belongs to the window's thread (reading it is for tests).
    ftp::FtpClient& ftp();
    const TransferSession& session() const;

    // Connects the client on the window's thread; window events run meanwhile.
    bool connect();

    // Listing both panes happens once, when the window is first shown.
    bool Show(bool show = true) override;

    // The commands queue up behind the one under way.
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

    // How many connections a run may use (1 to 4).
    void setConnections(int count);

    // Runs a job of the caller's on the window's thread after the commands
    // queued before it, with the buttons that start a run unusable until it has
    // ended; the session reports through `relay`, in front of which the job may
    // put a view of its own. `done` runs on the window's thread afterwards,
    // unless the window went meanwhile (which stops the job).
    using SessionJob = std::function<void(TransferSession& session, ViewRelay& relay)>;
    void runOnSession(SessionJob job, std::function<void()> done);

    // How long the window waits for the user's input (mouse or keys in any of
    // the program's windows; a transfer under way counts as input) before it
    // logs out, forgets the password and closes.
    void setIdleLimit(std::chrono::milliseconds limit);

    // True when no command waits or runs and the window has shown all it was told.
    bool settled() const;
    // Window threads still winding down after their window went, for tests.
    static int enginesAlive();

    // The scale the window is laid out at now.
    const platform::TwipScale& scale() const { return m_scale; }

    // Controls, by the names the program gives them.
    wxStaticBox* Local1 = nullptr;
    wxStaticText* LocalPWD = nullptr;
    wxListBox* LocalDirectories = nullptr;
    wxListBox* LocalFiles = nullptr;
    wxStaticBox* Remote = nullptr;
    wxStaticText* RemotePWD = nullptr;
    wxListBox* RemoteDirectories = nullptr;
    wxListBox* RemoteFiles = nullptr;
    wxRadioButton* BinaryMode = nullptr;
    wxRadioButton* ASCIIMode = nullptr;
    wxButton* Command1 = nullptr;
    wxButton* Command2 = nullptr;
    wxStaticText* Label1 = nullptr;
    // How the session is protected: encrypted or not, and by whose word.
    wxStaticText* Security = nullptr;
    wxButton* Exit = nullptr;
    wxButton* About = nullptr;
    // Below the status line: the file, files done of all, speed and time left.
    wxStaticText* ProgressText = nullptr;
    wxGauge* Progress = nullptr;

    class WindowView;

private:
    friend class WindowView;

    // What the thread reports, shown on the window's thread.
    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files);
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files);
    void setStatus(const std::string& text);
    void message(const std::string& text, MessageIcon icon, const std::string& title, const std::string& reason = {});
    bool ask(const std::string& text, MessageIcon icon, const std::string& title);
    std::shared_ptr<RecordKeys> askPassphrase(PassphraseUse use);
    void busy(bool on);
    void transferring(bool on);
    void running(bool on);
    void progress(const TransferProgress& progress);

    void build();
    // Lays the window out at a scale: its designed size, grown where the user's
    // font needs more room.
    void layout(const platform::TwipScale& scale);
    // Grows the window where a control's new text needs more room.
    void fitToContent();
    void post(std::function<void(TransferSession&)> command);
    // Runs `what` on the window's thread once the worker has done all it was
    // given before.
    void whenReached(std::function<void(Main&)> what);
    // The worker stops what it does and winds down on its own.
    void endWork();
    void startRun(bool upload);
    void updateButtons();
    void onClose(wxCloseEvent& event);
    void closeForIdle();

    State& m_state;
    platform::TwipScale m_scale;
    platform::TwipSizing m_sizing;
    wxWindow* m_panel = nullptr;
    wxSize m_laidOutFor; // what the controls needed when last laid out
    std::shared_ptr<TransferWorker> m_worker;
    WindowView* m_view = nullptr;  // the worker's
    bool m_listingAsked = false;   // the first listing has been queued
    bool m_listed = false;         // and has finished
    bool m_runPending = false;     // a button's run is queued or under way
    bool m_sessionRunning = false; // the session says a run is under way
    int m_callerJobs = 0;          // runOnSession's jobs queued or under way
    // Message boxes and the wait for the login let events run: a close meanwhile
    // ends the window once they have returned.
    platform::StayAlive m_stay{[this] { Destroy(); }};
    int m_busyCursor = 0;
    // Speed and time left of the run under way.
    std::chrono::steady_clock::time_point m_runStarted;
    std::uint64_t m_runStartBytes = 0;
    // The idle close, and the boxes up now, while which the window waits for the
    // user rather than works.
    std::unique_ptr<IdleWatch> m_idle;
    int m_boxesUp = 0;
};

} // namespace lumora::vault
