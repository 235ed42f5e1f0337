#pragma once

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "ftp/ftp_result.h"
#include "platform/ui/look.h"
#include "platform/ui/scaled_layout.h"
#include "platform/ui/window_life.h"
#include "state/state.h"
#include "vault/address_store.h"

class wxButton;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

namespace lumora::vault {

// What the login dialog says when the connection failed (the reason follows).
inline constexpr const char* kNoConnection = "没有连接到指定的主机!";

// The trust question, when the system cannot vouch for a server's certificate.
inline constexpr const char* kCertificateUnverified = "无法验证服务器的证书。";
inline constexpr const char* kTrustQuestion = "是否信任这个证书并继续连接?";
// The warning when a trusted host shows another key.
inline constexpr const char* kCertificateChanged = "警告: 服务器的证书与上次信任的不同!";
inline constexpr const char* kCertificateChangedRisk =
    "这可能是有人在截取你的连接(例如网吧的网络被做了手脚),你的密码和聊天记录会落到他手里。"
    "除非服务器的管理者告诉过你证书已更换,并且新的指纹与下面的一致,否则请选择\"否\"。";
inline constexpr const char* kTrustChangedQuestion = "仍然信任新的证书并继续连接?";
inline constexpr const char* kTrustNotKept = "无法保存信任的证书,只用于这一次连接。";

class Main;

// Opens the login dialog of the chat-record vault (or raises the open one).
void showFtpLogin(State& state);

// The door to the chat-record vault: shows the current FTP address, lets the user
// change it for one connection, and on OK connects the transfer window's client and
// hands over to the transfer window. Modeless; destroyed when closed.
//
// The connection is made on a worker thread while the dialog says "正在连接...";
// 退出 or Esc gives the attempt up at once. A failed connection leaves the dialog
// open with what was typed and says why.
class FTPLogin : public wxDialog {
public:
    // `provider` is the default account the placeholders stand for; tests give a
    // local server here.
    explicit FTPLogin(State& state, const FtpProvider& provider = defaultProvider());
    ~FTPLogin() override;

    const FtpProvider& provider() const { return m_provider; }

    // The scale the window is laid out at now.
    const platform::TwipScale& scale() const { return m_scale; }

    // Controls, by the names the program gives them.
    wxStaticText* Label2 = nullptr;
    wxTextCtrl* Host = nullptr;
    wxStaticText* Label3 = nullptr;
    wxTextCtrl* UserName = nullptr;
    wxStaticText* Label4 = nullptr;
    wxTextCtrl* Password = nullptr;
    wxButton* OK = nullptr;
    wxButton* Cancel = nullptr;
    wxButton* Command1 = nullptr;
    wxButton* Command2 = nullptr;
    wxStaticBox* Frame1 = nullptr;
    wxStaticText* Label1 = nullptr;
    // Below the boxes: "正在连接..." while connecting, then why it failed.
    wxStaticText* Status = nullptr;

    // A connection attempt is under way.
    bool connecting() const { return m_connecting; }

    // Hands the transfer window to `next` once it is connected and on its way
    // into the base folder, for a sequence of the program's own to go on with.
    void whenConnected(std::function<void(Main&)> next) { m_next = std::move(next); }
    // Connects with what the boxes hold, as OK does.
    void connectNow();

private:
    void build();
    // Lays the dialog out at a scale: its margins and measures grow with it.
    void layout(const platform::TwipScale& scale);
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    void onBrowse(wxCommandEvent& event);
    void onSettings(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onMainClose(wxCloseEvent& event);
    // Starts connecting the hidden transfer window's client on the worker.
    void startConnect();
    // Back on the window thread once the worker is done.
    void onConnected(const ftp::Result<void>& connected);
    void setConnecting(bool on);
    // Gives up a running attempt; the worker ends soon after.
    void cancelAttempt();
    // Asks whether to trust the certificate the server showed; true for Yes.
    bool askTrust(const ftp::FtpCertificate& certificate);

public:
    // Fills the three boxes with an address; its password belongs to its host
    // (setftp1 fills a saved address in here).
    void fillAddress(const wxString& host, const wxString& user, const wxString& password);

private:
    // Empties a filled-in password once the host is no longer the one it
    // belongs to.
    void forgetPasswordOfOtherHost();
    // The password filled in and the host it belongs to (as certificateHostKey
    // writes it); empty once the user typed a password.
    struct FilledPassword {
        std::string host;
        wxString password;
    };
    std::optional<FilledPassword> m_filled;

    State& m_state;
    FtpProvider m_provider;
    platform::TwipScale m_scale;
    platform::TwipSizing m_sizing;
    wxSize m_laidOutFor; // what the controls needed when last laid out
    // Message boxes and the worker's attempt let events run: a close meanwhile
    // gives the attempt up and ends the dialog once they are over.
    platform::StayAlive m_stay{[this] { Destroy(); }};
    std::optional<platform::StayAlive::Handler> m_attempt; // held while the worker connects
    bool m_connecting = false;                             // the worker is connecting
    bool m_cancelled = false;                              // 退出 during the attempt
    std::atomic<bool> m_cancel{false};                     // read by the worker
    std::thread m_worker;
    bool m_mainCloseRequested = false; // the transfer window was closed while connecting
    wxWeakRef<Main> m_main;            // the transfer window being connected
    std::function<void(Main&)> m_next; // see whenConnected
};

} // namespace lumora::vault
