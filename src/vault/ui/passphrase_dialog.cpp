/*
 * Asks the user for the passphrase that protects chat records and turns it into record keys.
 * askRecordKeys returns the keys already held when mustAskPassphrase says no question is needed;
 * otherwise it shows PassphraseDialog modally, with a second box and the forgotten-passphrase
 * warning only when saving. The dialog's OK checks the entry through checkPassphrase and stays
 * open on a refusal. The accepted passphrase goes to keepPassphrase, and the local copies are then
 * overwritten.
 */
#include "vault/ui/passphrase_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/scaled_layout.h"
#include "vault/ui/ftp_settings.h"

namespace lumora::vault {

namespace {

using platform::utf8;

const char* refusal(PassphraseProblem problem)
{
    switch (problem) {
    case PassphraseProblem::None: break;
    case PassphraseProblem::Empty: return "请输入口令!";
    case PassphraseProblem::TooShort: return "口令至少要8个字符!";
    case PassphraseProblem::Different: return "两次输入的口令不一样,请重新输入!";
    }
    return "";
}

} // namespace

// The confirmation row and note are always built and only hidden when not confirming, so those
// members are never null; hidden items take no room in the sizer.
PassphraseDialog::PassphraseDialog(wxWindow* parent, PassphraseUse use, bool confirming)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("聊天记录口令"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "PassphraseDialog"),
      m_confirming(confirming)
{
    // Laid out in twips at the display's resolution and the user's text size:
    // the note keeps its measure, the margins grow with the text.
    const platform::TwipScale scale = platform::layoutScale(this);
    platform::TwipSizing sizing;
    constexpr int kMargin = 150;
    constexpr int kWidth = 4500;
    // A box measures itself before its text size is known: its height is given.
    constexpr int kBoxHeight = 420;
    auto* top = new wxBoxSizer(wxVERTICAL);
    Prompt = new wxStaticText(
        this, wxID_ANY,
        wxString::FromUTF8(use == PassphraseUse::Save ? "请输入加密聊天记录的口令:" : "请输入打开聊天记录的口令:"));
    sizing.border(top->Add(Prompt, 0, wxLEFT | wxRIGHT | wxTOP), kMargin);
    Passphrase = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    sizing.atLeast(Passphrase, kWidth, kBoxHeight);
    sizing.border(top->Add(Passphrase, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);
    ConfirmationLabel = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("再输入一次:"));
    sizing.border(top->Add(ConfirmationLabel, 0, wxLEFT | wxRIGHT | wxTOP), kMargin);
    Confirmation = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    sizing.atLeast(Confirmation, kWidth, kBoxHeight);
    sizing.border(top->Add(Confirmation, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);
    ConfirmationLabel->Show(confirming);
    Confirmation->Show(confirming);
    Note = new wxStaticText(this, wxID_ANY, wxEmptyString);
    Note->Show(confirming);
    sizing.border(top->Add(Note, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    OK = new wxButton(this, wxID_OK, wxString::FromUTF8("确定"));
    Cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消"));
    sizing.border(buttons->Add(OK, 0, wxRIGHT), kMargin);
    buttons->Add(Cancel);
    sizing.border(top->Add(buttons, 0, wxALIGN_CENTER | wxALL), kMargin);
    // The measures must become pixels before the note is wrapped and before SetSizerAndFit sizes
    // the dialog to them.
    sizing.apply(scale, this);
    showWrapped(*Note, wxString::FromUTF8(kForgottenPassphraseWarning), scale.px(kWidth));
    SetSizerAndFit(top);
    SetEscapeId(wxID_CANCEL);
    OK->SetDefault();
    Passphrase->SetFocus();
    platform::centreOnScreen(this);
    // Only OK is bound; 取消 and Esc end the modal loop with wxID_CANCEL through the dialog's own
    // handling.
    OK->Bind(wxEVT_BUTTON, &PassphraseDialog::onOk, this);
}

std::string PassphraseDialog::passphrase() const
{
    return utf8(Passphrase->GetValue());
}

void PassphraseDialog::onOk(wxCommandEvent&)
{
    const std::string confirmation = utf8(Confirmation->GetValue());
    // The confirmation is passed only when its box is shown, so a hidden, empty box is never
    // compared.
    const PassphraseProblem problem =
        checkPassphrase(passphrase(), m_confirming ? std::optional<std::string_view>(confirmation) : std::nullopt);
    if (problem != PassphraseProblem::None) {
        platform::showMessage(this, wxString::FromUTF8(refusal(problem)), platform::MsgButtons::Ok,
                              platform::MsgIcon::Exclamation, "Note");
        // After a mismatch only the second box is emptied, so the user retypes the confirmation
        // against the first.
        if (problem == PassphraseProblem::Different)
            Confirmation->Clear();
        return;
    }
    SetReturnCode(wxID_OK);
    // Ends the modal loop with wxID_OK, the only code askRecordKeys accepts.
    EndDialog(wxID_OK);
}

std::shared_ptr<RecordKeys> askRecordKeys(wxWindow* parent, State& state, PassphraseUse use)
{
    if (!mustAskPassphrase(state, use))
        return state.recordKeys;
    // Only saving asks twice and warns; opening records takes a single entry.
    const bool confirming = use == PassphraseUse::Save;
    PassphraseDialog dialog(parent, use, confirming);
    if (dialog.ShowModal() != wxID_OK)
        return nullptr;
    std::string typed = dialog.passphrase();
    // keepPassphrase gets whether the entry was confirmed, that is, whether this was a save.
    auto keys = keepPassphrase(state, typed, confirming);
    // The boxes and this copy are all that held it besides the keys.
    std::fill(typed.begin(), typed.end(), '\0');
    dialog.Passphrase->Clear();
    dialog.Confirmation->Clear();
    return keys;
}

} // namespace lumora::vault
