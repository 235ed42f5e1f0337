#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "platform/ftp_client.h"
#include "state/state.h"
#include "vault/transfer.h"

class wxButton;
class wxGauge;
class wxListBox;
class wxRadioButton;
class wxStaticBox;
class wxStaticText;

namespace lumora::vault {

// The chat-record transfer window: the user's local record folder beside the
// remote folder, and the two buttons that upload and download the records. It owns
// the FTP connection from the moment the login dialog has connected it.
//
// Loaded hidden; the login dialog sets the address on ftp(), connects, shows the
// window and enters the remote base folder with RemoteCD1. Closing it while a
// transfer runs aborts the transfer; the window goes only once the transfer has
// unwound.
class Main : public wxFrame, private TransferView {
public:
    explicit Main(State& state);
    ~Main() override;

    platform::FtpClient& ftp() { return m_ftp; }
    const TransferSession& session() const { return *m_session; }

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
    wxButton* Exit = nullptr;
    wxButton* About = nullptr;
    // Below the status line: the file and bytes of the transfer under way.
    wxStaticText* ProgressText = nullptr;
    wxGauge* Progress = nullptr;

private:
    // TransferView
    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files) override;
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files) override;
    void setStatus(const std::string& text) override;
    void message(const std::string& text, MessageIcon icon, const std::string& title) override;
    bool ask(const std::string& text, MessageIcon icon, const std::string& title) override;
    void busy(bool on) override;
    void transferring(bool on) override;
    void running(bool on) override;
    void progress(const std::string& file, std::uint64_t fileDone, std::uint64_t fileTotal, std::uint64_t runDone,
                  std::uint64_t runTotal) override;

    void build();
    void onActivate(wxActivateEvent& event);
    void listFirstTime();
    void onClose(wxCloseEvent& event);
    void onCloseTimer(wxTimerEvent& event);
    // Runs a command of the session with the window kept alive until it returns.
    template <typename F> void guarded(F&& command);
    void finishIfClosing();

    State& m_state;
    platform::FtpClient m_ftp;
    std::unique_ptr<TransferSession> m_session;
    bool m_activated = false;
    bool m_firstListingPending = false;
    int m_busyDepth = 0;           // session commands and event yields on the stack
    bool m_closeRequested = false; // closed while busy: go when the stack has unwound
    int m_busyCursor = 0;
    wxTimer m_closeTimer;
};

} // namespace lumora::vault
