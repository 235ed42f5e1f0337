// Turning on the records' encryption in 设置FTP, and the passphrase asked when a
// run needs it: twice before the first save, kept for the program's run.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/window_life.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"
#include "vault/address_store.h"
#include "vault/record_cipher.h"
#include "vault/ui/ftp_settings.h"
#include "vault/ui/passphrase_dialog.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::click;
using vault::PassphraseDialog;
using vault::PassphraseUse;
using vault::setftp1;

// Finds the settings window registered under "setftp1" and casts it. The result is null once no
// such window is loaded, so the tests poll it to know that a save has closed the window.
setftp1* settingsWindow()
{
    return dynamic_cast<setftp1*>(platform::loadedWindow("setftp1"));
}

// A check box clicked as the toolkit reports it.
void toggle(wxCheckBox* box, bool on)
{
    // The value is set before the event is sent, so a handler that reads GetValue sees the new
    // state. SetValue alone sends no wxEVT_CHECKBOX, so the event is built and handled here as a
    // real click would be, with SetInt carrying the checked state.
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->HandleWindowEvent(event);
}

// An expected message box titled "Note" with only an OK button and an exclamation icon. It serves
// for the encryption warning as well as for each rejected passphrase. wxTEST_DIALOG matches the
// expectations in the order they are given.
test::ExpectBox Refusal(const char* text)
{
    return test::ExpectBox(text, "Note", wxOK | wxICON_EXCLAMATION);
}

// The passphrase dialog, typed into once per attempt (passphrase, confirmation)
// and 确定 pressed after each; or given up with 取消 when there are none.
class TypePassphrase : public wxExpectModalBase<PassphraseDialog, TypePassphrase> {
public:
    // `confirming` is what the dialog must report for the use it was opened for. `attempts` are
    // typed in order, each one as a passphrase and confirmation pair.
    TypePassphrase(bool confirming, std::vector<std::pair<std::string, std::string>> attempts)
        : m_confirming(confirming), m_attempts(std::move(attempts))
    {
    }

protected:
    int OnInvoked(PassphraseDialog* dialog) const override
    {
        // The confirmation field and its note appear exactly when the dialog confirms, and the
        // passphrase field is always masked.
        EXPECT_EQ(dialog->confirming(), m_confirming);
        EXPECT_EQ(dialog->Confirmation->IsShown(), m_confirming);
        EXPECT_EQ(dialog->Note->IsShown(), m_confirming);
        EXPECT_TRUE(dialog->Passphrase->HasFlag(wxTE_PASSWORD));
        // With no attempts the dialog is left untouched and closed as cancelled, which stands for
        // the user giving up.
        if (m_attempts.empty())
            return wxID_CANCEL;
        // ChangeValue fills the fields without text events. Each rejected attempt raises one of
        // the caller's Refusal boxes and leaves the dialog open, so the next pair is typed into
        // the same dialog.
        for (const auto& [passphrase, confirmation] : m_attempts) {
            dialog->Passphrase->ChangeValue(wxString::FromUTF8(passphrase));
            dialog->Confirmation->ChangeValue(wxString::FromUTF8(confirmation));
            click(dialog->OK);
        }
        // The outcome of the final OK is whatever return code the dialog itself has set.
        return dialog->GetReturnCode();
    }

private:
    bool m_confirming;
    std::vector<std::pair<std::string, std::string>> m_attempts;
};

class VaultPassphrase : public test::GuiTest {
protected:
    // Points the app directory at a fresh temporary folder and copies the built skins into it, so
    // the windows can load their look. Files written by a save, such as ftp.txt, land there.
    VaultPassphrase()
    {
        state().appDir = m_appDir.path();
        fs::copy(test::builtAppDir() / "skins", m_appDir / "skins", fs::copy_options::recursive);
    }
    State& state() { return m_test.state; }

    test::TestState m_test;
    test::TempDir m_appDir;
};

TEST_F(VaultPassphrase, TurnedOnInTheSettingsWithAWarningAndSavedWithTheAddress)
{
    // A host and a user give the save an address to write next to the encryption flag.
    state().ftphost = "h";
    state().ftpuser = "u";
    auto* settings = new setftp1(state());
    settings->Show();
    EXPECT_EQ(settings->Encrypt->GetLabel(), wxString::FromUTF8("加密网上的聊天记录"));
    EXPECT_FALSE(settings->Encrypt->GetValue()) << "off unless the user turns it on";

    // The warning comes on every turn to on, not just the first.
    wxTEST_DIALOG(toggle(settings->Encrypt, true), Refusal(vault::kForgottenPassphraseWarning));
    toggle(settings->Encrypt, false); // turning it off warns of nothing
    wxTEST_DIALOG(toggle(settings->Encrypt, true), Refusal(vault::kForgottenPassphraseWarning));
    // Command1 saves and closes the window. The window goes away only with later events, so its
    // absence is polled.
    click(settings->Command1);
    ASSERT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    EXPECT_TRUE(state().ftpencrypt);
    // The flag is written as its own CRLF-ended line at the end of the file.
    EXPECT_TRUE(test::readFile(m_appDir / "ftp.txt").ends_with("\r\nencrypt=1\r\n"));
    EXPECT_EQ(test::readFile(m_appDir / "ftp.txt").find("12345678"), std::string::npos);

    // Shown as saved; 还原 turns it off in the box only, and a save writes it so.
    settings = new setftp1(state());
    settings->Show();
    EXPECT_TRUE(settings->Encrypt->GetValue());
    // Command2 resets the box to the stored default, which is off. The run's state keeps the flag
    // until the next save.
    click(settings->Command2);
    EXPECT_FALSE(settings->Encrypt->GetValue());
    EXPECT_TRUE(state().ftpencrypt);
    click(settings->Command1);
    ASSERT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    EXPECT_FALSE(state().ftpencrypt);
    // Turning encryption off leaves no encrypt key in the file at all, rather than writing a zero.
    EXPECT_EQ(test::readFile(m_appDir / "ftp.txt").find("encrypt"), std::string::npos);
}

TEST_F(VaultPassphrase, TheFirstSaveOfARunAsksTwiceAndKeepsItForTheRun)
{
    std::shared_ptr<vault::RecordKeys> keys;
    // The four attempts trace the dialog's checks in order: the empty pair gets the first refusal,
    // the seven-character "1234567" is too short, the third pair differs in its last character,
    // and the fourth matching pair is accepted. The three refusals are listed in that same order.
    wxTEST_DIALOG(
        keys = vault::askRecordKeys(nullptr, state(), PassphraseUse::Save),
        TypePassphrase(
            true,
            {{"", ""}, {"1234567", "1234567"}, {"口令12345678", "口令12345679"}, {"口令12345678", "口令12345678"}}),
        Refusal("请输入口令!"), Refusal("口令至少要8个字符!"), Refusal("两次输入的口令不一样,请重新输入!"));
    ASSERT_NE(keys, nullptr);
    // The accepted keys are kept in the shared state for the rest of the run. They are marked
    // confirmed because they were typed twice.
    EXPECT_EQ(state().recordKeys, keys);
    EXPECT_TRUE(keys->confirmed());

    // The rest of the run asks nothing, for saving or restoring.
    EXPECT_EQ(vault::askRecordKeys(nullptr, state(), PassphraseUse::Save), keys);
    EXPECT_EQ(vault::askRecordKeys(nullptr, state(), PassphraseUse::Restore), keys);

    // What was typed is what encrypts.
    std::string cipher, plain;
    ASSERT_EQ(vault::encryptRecord("record", cipher, *keys), vault::CipherResult::Ok);
    // Keys built afresh from the same text open what the kept keys sealed, so the keys come from
    // the typed text alone.
    vault::RecordKeys typed("口令12345678");
    EXPECT_EQ(vault::decryptRecord(cipher, plain, typed), vault::CipherResult::Ok);
    EXPECT_EQ(plain, "record");
    // Only the copied skins remain in the app directory, so asking for and keeping the passphrase
    // wrote no file.
    EXPECT_EQ(test::namesIn(m_appDir.path()), std::vector<std::string>{"skins"}) << "nothing written";
}

TEST_F(VaultPassphrase, ARestoreAsksOnceAndAGivenUpAskKeepsNothing)
{
    std::shared_ptr<vault::RecordKeys> keys;
    // A cancelled restore returns null and keeps nothing in the state.
    wxTEST_DIALOG(keys = vault::askRecordKeys(nullptr, state(), PassphraseUse::Restore), TypePassphrase(false, {}));
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(state().recordKeys, nullptr);

    // A restore does not confirm, so "old" with an empty confirmation is accepted after the empty
    // attempt is refused.
    wxTEST_DIALOG(keys = vault::askRecordKeys(nullptr, state(), PassphraseUse::Restore),
                  TypePassphrase(false, {{"", ""}, {"old", ""}}), Refusal("请输入口令!"));
    ASSERT_NE(keys, nullptr);
    EXPECT_FALSE(keys->confirmed());
    // Once kept, the unconfirmed keys serve later restores without asking again.
    EXPECT_EQ(vault::askRecordKeys(nullptr, state(), PassphraseUse::Restore), keys);

    // Saving with a passphrase typed once asks for it again, twice.
    wxTEST_DIALOG(keys = vault::askRecordKeys(nullptr, state(), PassphraseUse::Save),
                  TypePassphrase(true, {{"new passphrase", "new passphrase"}}));
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->confirmed());
}

} // namespace
} // namespace lumora
