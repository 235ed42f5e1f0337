#pragma once

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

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
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    void onBrowse(wxCommandEvent& event);
    void onSettings(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onMainClose(wxCloseEvent& event);
    // Starts connecting the hidden transfer window's client on the worker.
    void startConnect();
    // Back on the window thread once the worker is done.
    void onConnected(bool connected);
    void setConnecting(bool on);
    // Gives up a running attempt; the worker ends soon after.
    void cancelAttempt();
    // Asks whether to trust the certificate the server showed; true for Yes.
    bool askTrust();

    State& m_state;
    FtpProvider m_provider;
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
