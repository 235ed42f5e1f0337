#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

#include "state/state.h"
#include "vault/record_passphrase.h"

class wxButton;
class wxStaticText;
class wxTextCtrl;

namespace lumora::vault {

// Asks for the passphrase of the records kept encrypted on the server. Setting it
// for saving asks twice and warns that a forgotten one cannot be recovered.
class PassphraseDialog : public wxDialog {
public:
    PassphraseDialog(wxWindow* parent, PassphraseUse use, bool confirming);

    wxStaticText* Prompt = nullptr;
    wxTextCtrl* Passphrase = nullptr;
    wxStaticText* ConfirmationLabel = nullptr; // shown only when confirming
    wxTextCtrl* Confirmation = nullptr;        // likewise
    wxStaticText* Note = nullptr;
    wxButton* OK = nullptr;
    wxButton* Cancel = nullptr;

    bool confirming() const { return m_confirming; }
    // What was typed, as UTF-8.
    std::string passphrase() const;

private:
    void onOk(wxCommandEvent& event);

    bool m_confirming;
};

// The keys of the run for `use`: the passphrase kept from earlier in the program's
// run, or one asked now (twice when a save has none that was typed twice). Empty
// when the user gave up.
std::shared_ptr<RecordKeys> askRecordKeys(wxWindow* parent, State& state, PassphraseUse use);

} // namespace lumora::vault
