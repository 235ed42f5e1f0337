// The transfer window with the records kept encrypted: the passphrase dialog
// comes once in the program's run, from the window's thread, and what was typed
// stays in memory.
#include <wx/button.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/record_cipher.h"
#include "vault/ui/passphrase_dialog.h"
#include "vault/ui/transfer_window.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using test::click;
using test::ExpectBox;

// Mixes non-ASCII and ASCII text so that both its UTF-8 and its UTF-16 byte forms are distinctive
// enough to search files for.
const std::string kTyped = "只在记忆里 kept-in-memory-only 9f3c";

// The dialog, typed into (twice when it confirms) and 确定 pressed; counted.
class TypeOnce : public wxExpectModalBase<PassphraseDialog, TypeOnce> {
public:
    // A pointer to the caller's counter is kept so the const OnInvoked can still increment it.
    explicit TypeOnce(int& shown) : m_shown(&shown) {}

protected:
    int OnInvoked(PassphraseDialog* dialog) const override
    {
        // Counts each showing of the dialog. The test expects the total to stay at one across two
        // windows.
        ++*m_shown;
        EXPECT_TRUE(dialog->confirming()) << "a save sets the passphrase";
        dialog->Passphrase->ChangeValue(wxString::FromUTF8(kTyped));
        dialog->Confirmation->ChangeValue(wxString::FromUTF8(kTyped));
        click(dialog->OK);
        return dialog->GetReturnCode();
    }

private:
    int* m_shown;
};

// The window's work runs on its own thread. This waits, up to kSlowLimit, until that work is
// through and the window shows what it reported.
void settle(Main* window)
{
    EXPECT_TRUE(test::waitFor([&] { return window->settled(); }, test::kSlowLimit));
}

// Files under `folder` holding `needle`.
std::vector<std::string> filesHolding(const fs::path& folder, const std::string& needle)
{
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code overloads keep unreadable entries from throwing. The walk stops at the first
    // error, so a missing folder simply yields nothing.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Directories and other non-regular entries are skipped. On error, is_regular_file reports
        // false.
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        // Reads the whole file as raw bytes, so any encoding of the needle can be found.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

// The passphrase as it would lie in a file: UTF-8, or UTF-16 as Windows keeps text.
std::vector<std::string> passphraseForms()
{
    // The UTF-8 form comes first. The UTF-16LE form is built by splitting each wide character into
    // its low byte and then its high byte; for example 'k' (0x6B) becomes 0x6B 0x00.
    std::vector<std::string> forms{kTyped};
    const std::wstring wide = wxString::FromUTF8(kTyped).ToStdWstring();
    std::string utf16;
    for (const wchar_t c : wide) {
        utf16 += static_cast<char>(c & 0xff);
        utf16 += static_cast<char>((c >> 8) & 0xff);
    }
    forms.push_back(utf16);
    return forms;
}

class SealedWindowTest : public test::GuiTest {
protected:
    void SetUp() override
    {
        // One record with plaintext that the test later searches for on the server. ftpencrypt is
        // on, so every upload needs keys.
        m_prefix.file("C:\\OICQ\\12345\\a.txt", "first record, in confidence");
        m_ts.state.oicqpath = "C:\\OICQ";
        m_ts.state.qqnumber = "12345";
        m_ts.state.ftpencrypt = true;
        m_ts.state.appDir = m_appDir.path();
        fs::copy(test::builtAppDir() / "skins", m_appDir / "skins", fs::copy_options::recursive);
    }

    void TearDown() override
    {
        // The base teardown runs first. The wait then lets the engine threads finish before the
        // fixture's members, the FTP server among them, are destroyed in reverse order.
        test::GuiTest::TearDown();
        EXPECT_TRUE(test::waitFor([] { return Main::enginesAlive() == 0; }, std::chrono::seconds(20)));
    }

    Main* openListed()
    {
        // The window is configured and connected while still hidden, then shown. Showing it lists
        // both panes, and settling waits for that listing.
        auto* window = new Main(m_ts.state);
        window->ftp().setHost(m_server.host());
        window->ftp().setUserName(m_server.user());
        window->ftp().setPassword(m_server.password());
        EXPECT_TRUE(window->ftp().connect());
        window->Show();
        EXPECT_TRUE(test::waitUntilActive(window));
        settle(window);
        return window;
    }

    test::TestState m_ts;
    test::TempDir m_appDir;
    test::WinePrefix m_prefix{"c"};
    test::FtpServer m_server;
};

TEST_F(SealedWindowTest, ThePassphraseIsAskedOnceInTheProgramsRunAndNeverWritten)
{
    int shown = 0;
    Main* window = openListed();
    // The upload asks for the passphrase first and then asks whether to delete the local records.
    // Answering No keeps a.txt for the second upload.
    wxTEST_DIALOG((click(window->Command1), settle(window)), TypeOnce(shown),
                  ExpectBox(kAskDelete, "Note", wxYES_NO | wxICON_INFORMATION, wxID_NO));
    EXPECT_EQ(shown, 1);
    const std::string stored = test::readFile(m_server.home() / "12345" / "a.txt");
    // The stored copy begins as sealed data, and the plaintext phrase appears nowhere in it.
    EXPECT_TRUE(startsEncrypted(stored));
    EXPECT_EQ(stored.find("in confidence"), std::string::npos);
    window->Close(true);
    // The first window's threads must be gone before a second window opens in the same run.
    ASSERT_TRUE(test::waitFor([] { return Main::enginesAlive() == 0; }, std::chrono::seconds(20)));

    // Another window later in the same run: no dialog before the question.
    m_prefix.file("C:\\OICQ\\12345\\a.txt", "first record, in confidence, and more");
    window = openListed();
    // Only the delete question is expected: the keys kept in the state from the first window are
    // reused, and `shown` stays at one.
    wxTEST_DIALOG((click(window->Command1), settle(window)),
                  ExpectBox(kAskDelete, "Note", wxYES_NO | wxICON_INFORMATION, wxID_NO));
    EXPECT_EQ(shown, 1);
    std::string opened;
    ASSERT_NE(m_ts.state.recordKeys, nullptr);
    // The state's kept keys open the second upload, so the same passphrase served both windows.
    ASSERT_EQ(decryptRecord(test::readFile(m_server.home() / "12345" / "a.txt"), opened, *m_ts.state.recordKeys),
              CipherResult::Ok);
    EXPECT_EQ(opened, "first record, in confidence, and more");
    window->Close(true);

    // Both encodings of the passphrase are searched for in the app directory, the prefix's OICQ
    // folder, the server home and, when present, $HOME/.config.
    for (const auto& form : passphraseForms()) {
        EXPECT_TRUE(filesHolding(m_appDir.path(), form).empty());
        EXPECT_TRUE(filesHolding(m_prefix.host("C:\\OICQ"), form).empty());
        EXPECT_TRUE(filesHolding(m_server.home(), form).empty());
        if (const char* home = std::getenv("HOME"); home && fs::exists(fs::path(home) / ".config")) {
            EXPECT_TRUE(filesHolding(fs::path(home) / ".config", form).empty());
        }
    }
}

} // namespace
} // namespace lumora::vault
