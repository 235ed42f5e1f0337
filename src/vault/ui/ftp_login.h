#pragma once

#include <wx/dialog.h>
#include <wx/weakref.h>

#include "state/state.h"
#include "vault/address_store.h"

class wxButton;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

namespace lumora::vault {

class Main;

// Opens the login dialog of the chat-record vault (or raises the open one).
void showFtpLogin(State& state);

// The door to the chat-record vault: shows the current FTP address, lets the user
// change it for one connection, and on OK connects the transfer window's client and
// hands over to the transfer window. Modeless; destroyed when closed.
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

private:
    void build();
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    void onBrowse(wxCommandEvent& event);
    void onSettings(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onMainClose(wxCloseEvent& event);
    // Connects the hidden transfer window's client; false when it failed or was
    // given up.
    bool connect(Main& main, const FtpAddress& address);
    void finishIfClosing();

    State& m_state;
    FtpProvider m_provider;
    int m_handlers = 0;                // handlers on the stack that let events run
    bool m_connecting = false;         // OK has been pressed
    bool m_inConnect = false;          // the client is connecting
    bool m_closeRequested = false;     // closed meanwhile: go once the handlers have unwound
    bool m_mainCloseRequested = false; // the transfer window was closed while connecting
    wxWeakRef<Main> m_main;            // the transfer window being connected
};

} // namespace lumora::vault
