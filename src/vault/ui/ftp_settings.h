#pragma once

#include <wx/dialog.h>

#include "platform/ui/look.h"
#include "platform/ui/scaled_layout.h"
#include "platform/ui/window_life.h"
#include "state/state.h"
#include "vault/address_store.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

namespace lumora::vault {

// Why an address with a control character in any field is refused, here and in
// the login dialog.
inline constexpr const char* kControlCharacterRefusal = "主机、用户名和密码中不能有控制字符!";
// The choice to keep the password in ftp.txt on this machine.
inline constexpr const char* kSavePasswordCaption = "在本机保存密码(网吧中不要选)";

// Said when records are to be kept encrypted: nobody can open them without the
// passphrase.
inline constexpr const char* kForgottenPassphraseWarning =
    "注意:网上的聊天记录将用你的口令加密。忘记口令后,这些记录任何人都无法再读出,包括你自己!";

// Breaks a text into lines no wider than `width` pixels in the window's font.
// Chinese has no spaces to break at, so any character may end a line.
wxString wrapCharacters(const wxWindow& window, const wxString& text, int width);
// Shows `text` in `label` wrapped to `width`, and keeps room for every line of
// it as drawn in the label's font.
void showWrapped(wxStaticText& label, const wxString& text, int width);

// The window that fixes an FTP address as the program's default: saves it to
// "ftp.txt", makes it current and writes it into the open login dialog. Modeless;
// destroyed when closed.
class setftp1 : public wxDialog {
public:
    // `provider` gives the default host that 还原 restores.
    explicit setftp1(State& state, const FtpProvider& provider = defaultProvider());

    // The scale the window is laid out at now.
    const platform::TwipScale& scale() const { return m_scale; }

    // Controls, by the names the program gives them.
    wxStaticBox* Frame1 = nullptr;
    wxStaticText* Label1 = nullptr;
    wxTextCtrl* Text1 = nullptr;
    wxStaticBox* Frame2 = nullptr;
    wxStaticText* Label2 = nullptr;
    wxTextCtrl* Text2 = nullptr;
    wxStaticBox* Frame3 = nullptr;
    wxStaticText* Label4 = nullptr;
    wxTextCtrl* Text3 = nullptr;
    wxStaticText* Label3 = nullptr;
    // How many connections a transfer run may use ("1" to "4"), saved with the address.
    wxStaticText* ConnectionsLabel = nullptr;
    wxChoice* Connections = nullptr;
    // Whether "设置" keeps the password in ftp.txt; off whenever the window opens.
    wxCheckBox* SavePassword = nullptr;
    // "加密网上的聊天记录": records are encrypted before they leave; saved with the address.
    wxCheckBox* Encrypt = nullptr;
    wxButton* Command1 = nullptr;
    wxButton* Command2 = nullptr;
    // "取消": closes the window without saving.
    wxButton* Command3 = nullptr;

private:
    void build();
    // Lays the window out at a scale: its margins and measures grow with it.
    void layout(const platform::TwipScale& scale);
    void onSave(wxCommandEvent& event);
    void onRestore(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);

    State& m_state;
    FtpProvider m_provider;
    platform::TwipScale m_scale;
    platform::TwipSizing m_sizing;
    wxSize m_laidOutFor; // what the controls needed when last laid out
    // A refusal's message box lets events run: a close meanwhile ends the window
    // once it has returned.
    platform::StayAlive m_stay{[this] { Destroy(); }};
};

} // namespace lumora::vault
