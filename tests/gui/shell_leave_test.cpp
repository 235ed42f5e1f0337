// Leaving the machine in one step, from the main window's menu to the program's
// end, against a real FTP server, with OICQ in a throw-away Wine prefix.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ftp/ftp_certificate.h"
#include "loginlist/oicq_config.h"
#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "shell/leave_machine.h"
#include "shell/ui/main_window.h"
#include "support/ftp_server.h"
#include "support/gui_harness.h"
#include "support/private_home.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/address_store.h"
#include "vault/certificate_store.h"
#include "vault/transfer.h"
#include "vault/ui/ftp_login.h"
#include "vault/ui/transfer_window.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;
using platform::loadedWindow;
using test::ExpectBox;

// Bytes a text-mode transfer or a careless copy would change.
const std::string kBinaryRecord = std::string("\0\x01\r\n\x1a\xff\xfe record\r", 16) + std::string(70000, '\x7f');

// A message box as it came, answered OK: for boxes whose reason holds the
// server's own words.
struct SeenBox {
    // The box's main message, as UTF-8.
    std::string text;
    // The extended message; tests look for substrings in it, because its wording comes from the
    // save itself.
    std::string reason;
    std::string title;
    // Only the button and icon bits, filled in by OnInvoked; stays 0 while no box has been seen.
    long style = 0;
};

// An expectation for wxTEST_DIALOG that accepts any message box, copies what it showed into a
// SeenBox the test owns and answers OK; that SeenBox must outlive the wxTEST_DIALOG block.
class CaptureBox : public wxExpectModalBase<wxMessageDialog, CaptureBox> {
public:
    explicit CaptureBox(SeenBox& seen) : m_seen(seen) { m_description = "a message box"; }

protected:
    // The method is const, but the writes go through the stored reference, which const does not
    // reach.
    int OnInvoked(wxMessageDialog* box) const override
    {
        m_seen.text = box->GetMessage().utf8_string();
        m_seen.reason = box->GetExtendedMessage().utf8_string();
        m_seen.title = box->GetTitle().utf8_string();
        // Masking drops layout and other style bits, so the result can be compared directly with
        // wxOK | wxICON_EXCLAMATION.
        m_seen.style = box->GetMessageDialogStyle() & (wxOK | wxYES_NO | wxICON_INFORMATION | wxICON_EXCLAMATION);
        return wxID_OK;
    }

private:
    SeenBox& m_seen;
};

// The fixture builds a throw-away program folder and drive prefix, a private home for the user's
// own files and a test state; members are built in the order declared and destroyed in reverse.
class LeaveTest : public test::GuiTest {
protected:
    // Three numbers in the login wizard, the first one chosen; two records, an
    // address of the user's own saved beside the program and a trusted
    // certificate of another host.
    RIrozavodi* openMainWindow(const test::FtpServer& server, bool addressSaved = true)
    {
        State& state = m_ts.state;
        // The program folder gets real skins copied in, so the main window loads with its faces.
        state.appDir = m_appDir.path();
        fs::copy(test::builtAppDir() / "skins", m_appDir.path() / "skins", fs::copy_options::recursive);
        // The login wizard's config lists three numbers; the first, 12345, becomes the chosen one.
        m_prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG", "ab12345,67890,24680\r\n");
        m_prefix.file("C:\\OICQ\\12345\\a.txt", "first record");
        // Number 12345 has a text record and the binary one; 67890's record must survive the leave
        // untouched.
        m_prefix.file("C:\\OICQ\\12345\\b.dat", kBinaryRecord);
        m_prefix.file("C:\\OICQ\\67890\\c.txt", "another number's record");
        if (addressSaved) {
            // Must report no problem, or the tests below would run without a saved address.
            EXPECT_EQ(vault::saveAddress(state, {server.host(), server.user(), server.password()}, true),
                      vault::SaveProblem::None);
        }
        // A certificate for an unrelated host, so the trust file exists with content that the
        // leave must remove.
        ftp::FtpCertificate other;
        other.fingerprint = "AA:BB";
        other.keyPin = "sha256//AAAA";
        EXPECT_TRUE(vault::trustCertificate("ftp.other.test", other));
        // Points the main window at the config written above; showMainWindow reads it and picks
        // 12345, checked below.
        state.notfound = false;
        state.oicqpath = "C:\\OICQ\\DAT\\";

        // The search window stays loaded for the run; its unload is the program's end.
        auto* search = new wxFrame(nullptr, wxID_ANY, "frmsearch", wxDefaultPosition, wxDefaultSize,
                                   wxDEFAULT_FRAME_STYLE, "frmsearch");
        // Closing the search window stands for the program's end: it calls the state's endProgram,
        // which the tests see as programEnds.
        search->Bind(wxEVT_CLOSE_WINDOW, [this, search](wxCloseEvent&) {
            m_ts.state.endProgram();
            search->Destroy();
        });

        RIrozavodi* main = showMainWindow(state);
        EXPECT_EQ(state.qqnumber, "12345");
        return main;
    }

    // The host path of the chosen number's record folder.
    fs::path records() const { return m_prefix.host("C:\\OICQ\\12345"); }
    std::string config() const { return test::readFile(m_prefix.host("C:\\OICQ\\DAT\\OICQ2000.CFG")); }
    // The saved FTP address beside the program.
    fs::path ftpTxt() const { return m_appDir.path() / "ftp.txt"; }
    // The trusted keys, in the user's own folder.
    fs::path ftpcertTxt() const { return vault::certificateFile().value_or(m_appDir.path() / "ftpcert.txt"); }

    // The box that asks first, answered as given.
    ExpectBox question(int answer) const
    {
        // Expects exactly this text, title, Yes/No buttons with No as default and the exclamation
        // icon, then gives the answer.
        return ExpectBox(leaveQuestion("12345"), "Note", wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, answer);
    }

    void TearDown() override
    {
        // After the base teardown, waits up to 20 s for every transfer engine to stop, so none is
        // still running when the next test starts.
        test::GuiTest::TearDown();
        EXPECT_TRUE(test::waitFor([] { return vault::Main::enginesAlive() == 0; }, std::chrono::seconds(20)));
    }

    test::PrivateHome m_home;
    test::TestState m_ts;
    test::WinePrefix m_prefix{"c"};
    test::TempDir m_appDir;
};

TEST_F(LeaveTest, TheWholeWaySavesVerifiesDeletesForgetsAndEnds)
{
    test::FtpServer server;
    RIrozavodi* main = openMainWindow(server);
    // The trust file an older version of the program kept beside itself.
    const fs::path oldTrust = m_appDir.path() / "ftpcert.txt";
    test::writeFile(oldTrust, "ftp.user.test\tsha256//AAAA\tAA:BB\r\n");

    {
        // The menu item and the wait sit in one wxTEST_DIALOG block, so both boxes are answered in
        // order: Yes to the question, then OK to the completion box; runUntil pumps events for up
        // to 60 s until the program ends.
        wxTEST_DIALOG(main->runMenuItem(menuid::leavemachine);
                      EXPECT_TRUE(test::runUntil([&] { return m_ts.programEnds > 0; }, std::chrono::seconds(60))),
                      question(wxID_YES),
                      ExpectBox("离开本机完成:\n聊天记录已保存到FTP空间并核对无误(2个文件),本机的聊天记录已删除;\n"
                                "号码12345已从OICQ登录向导中去除;\n保存的FTP地址已删除.\n程序现在结束.",
                                "Note", wxOK | wxICON_INFORMATION));
    }

    // The end came exactly once.
    EXPECT_EQ(m_ts.programEnds, 1);
    EXPECT_EQ(test::readFile(server.home() / "12345" / "a.txt"), "first record");
    // Byte for byte: the record's zero, carriage return and 0x1a bytes must arrive unchanged.
    EXPECT_EQ(test::readFile(server.home() / "12345" / "b.dat"), kBinaryRecord);
    // Only the two chosen-number files were uploaded; 67890's record was not.
    EXPECT_EQ(test::namesIn(server.home() / "12345"), (std::vector<std::string>{"a.txt", "b.dat"}));
    // Every local record of 12345 is gone.
    EXPECT_TRUE(test::namesIn(records()).empty());
    // The other numbers stay in the login wizard, and their records where they were.
    EXPECT_EQ(config(), *loginlist::savedat({"67890", "24680"}));
    EXPECT_EQ(test::readFile(m_prefix.host("C:\\OICQ\\67890\\c.txt")), "another number's record");
    // The saved address, the trust file in the user's folder and the one beside the program are
    // all removed, and the password is cleared from the state.
    EXPECT_FALSE(fs::exists(ftpTxt()));
    EXPECT_FALSE(fs::exists(ftpcertTxt()));
    EXPECT_FALSE(fs::exists(oldTrust));
    EXPECT_TRUE(m_ts.state.ftppass.empty());
    EXPECT_EQ(loadedWindow("Main"), nullptr);
    // Every FTP session the leave opened must close, within 20 s.
    EXPECT_TRUE(test::waitFor([&] { return server.openSessions() == 0; }, std::chrono::seconds(20)));
}

TEST_F(LeaveTest, WithoutASavedAddressTheLoginDialogComesFirst)
{
    test::FtpServer server;
    RIrozavodi* main = openMainWindow(server, false);

    // Yes to the question; with no saved address the login window opens instead of a transfer.
    wxTEST_DIALOG(main->runMenuItem(menuid::leavemachine), question(wxID_YES));
    auto* login = dynamic_cast<vault::FTPLogin*>(loadedWindow("FTPLogin"));
    ASSERT_NE(login, nullptr);
    // With empty fields it must not start connecting, and the server sees no session.
    EXPECT_FALSE(login->connecting()) << "nothing to log in with yet";
    EXPECT_EQ(server.openSessions(), 0);
    // ChangeValue fills the fields without sending text-change events.
    login->Host->ChangeValue(wxString::FromUTF8(server.host()));
    login->UserName->ChangeValue(wxString::FromUTF8(server.user()));
    login->Password->ChangeValue(wxString::FromUTF8(server.password()));
    {
        // Pressing OK logs in and runs the same leave; the completion box is matched by its
        // opening text only.
        wxTEST_DIALOG(test::click(login->OK);
                      EXPECT_TRUE(test::runUntil([&] { return m_ts.programEnds > 0; }, std::chrono::seconds(60))),
                      ExpectBox("离开本机完成", "Note", wxOK | wxICON_INFORMATION).containing());
    }
    EXPECT_EQ(test::readFile(server.home() / "12345" / "b.dat"), kBinaryRecord);
    EXPECT_TRUE(test::namesIn(records()).empty());
    EXPECT_EQ(config(), *loginlist::savedat({"67890", "24680"}));
    EXPECT_FALSE(fs::exists(ftpcertTxt()));
}

TEST_F(LeaveTest, ARefusedRecordStopsBeforeTheNumberAndTheAddressAndNamesIt)
{
    test::FtpServerOptions options;
    // The server refuses STOR for any name containing b.dat, so the upload of that record fails
    // while a.txt succeeds.
    options.refuseStorContaining = "b.dat";
    test::FtpServer server(options);
    RIrozavodi* main = openMainWindow(server);
    // Snapshots of the config, saved address and trust file, compared after the failure.
    const std::string before = config();
    const std::string address = test::readFile(ftpTxt());
    const std::string trust = test::readFile(ftpcertTxt());

    SeenBox failure;
    {
        // Waits until CaptureBox has filled in the text, which means the failure box was shown and
        // answered.
        wxTEST_DIALOG(main->runMenuItem(menuid::leavemachine);
                      EXPECT_TRUE(test::runUntil([&] { return !failure.text.empty(); }, std::chrono::seconds(60))),
                      question(wxID_YES), CaptureBox(failure));
    }

    EXPECT_EQ(failure.title, "Note");
    EXPECT_EQ(failure.style, wxOK | wxICON_EXCLAMATION);
    // The text must start with the fixed sentence saying nothing was changed and must name the
    // refused file.
    EXPECT_TRUE(failure.text.starts_with("离开本机没有完成,号码和保存的FTP地址都保留着,可以再试一次.")) << failure.text;
    EXPECT_NE(failure.text.find("b.dat"), std::string::npos) << failure.text;
    // Why: the save's own words, naming the file the server refused.
    EXPECT_NE(failure.reason.find("以下文件没有上传成功,本地文件保留:\nb.dat"), std::string::npos) << failure.reason;

    // The refused record stays, and so does every other one: the sequence
    // stopped before deleting anything.
    EXPECT_EQ(test::readFile(records() / "b.dat"), kBinaryRecord);
    // a.txt stays both locally and on the server; b.dat never reached the server.
    EXPECT_EQ(test::readFile(records() / "a.txt"), "first record");
    EXPECT_EQ(test::readFile(server.home() / "12345" / "a.txt"), "first record");
    EXPECT_FALSE(fs::exists(server.home() / "12345" / "b.dat"));
    // Number, address and trust file are unchanged, and the program did not end.
    EXPECT_EQ(config(), before);
    EXPECT_EQ(test::readFile(ftpTxt()), address);
    EXPECT_EQ(test::readFile(ftpcertTxt()), trust);
    EXPECT_EQ(m_ts.programEnds, 0);
    // Still open, for another try: the transfer window with its buttons back.
    auto* transfer = dynamic_cast<vault::Main*>(loadedWindow("Main"));
    ASSERT_NE(transfer, nullptr);
    // The transfer window must settle and enable Command1 again, so the user can retry.
    EXPECT_TRUE(test::waitFor([&] { return transfer->settled() && transfer->Command1->IsEnabled(); }));
    EXPECT_TRUE(main->IsShown());
}

TEST_F(LeaveTest, NoAtTheFirstQuestionChangesNothing)
{
    test::FtpServer server;
    RIrozavodi* main = openMainWindow(server);
    const std::string before = config();
    const std::string address = test::readFile(ftpTxt());

    // No to the question; flushEvents lets any posted follow-up run before the checks.
    wxTEST_DIALOG(main->runMenuItem(menuid::leavemachine), question(wxID_NO));
    test::flushEvents();

    // Nothing opened, no session started, the server home is empty and the records are all still
    // there.
    EXPECT_EQ(loadedWindow("FTPLogin"), nullptr);
    EXPECT_EQ(loadedWindow("Main"), nullptr);
    EXPECT_EQ(server.openSessions(), 0);
    EXPECT_TRUE(test::namesIn(server.home()).empty());
    EXPECT_EQ(test::namesIn(records()), (std::vector<std::string>{"a.txt", "b.dat"}));
    EXPECT_EQ(config(), before);
    EXPECT_EQ(test::readFile(ftpTxt()), address);
    EXPECT_EQ(m_ts.programEnds, 0);
}

TEST_F(LeaveTest, WithoutAChosenNumberItAsksForOne)
{
    // With no config found, opening the main window shows kNotFound first; the leave then stops at
    // kNoNumber without opening the login window.
    m_ts.state.notfound = true;
    RIrozavodi* main = nullptr;
    wxTEST_DIALOG(main = showMainWindow(m_ts.state), ExpectBox(kNotFound, "NOTE", wxOK | wxICON_INFORMATION));
    wxTEST_DIALOG(main->runMenuItem(menuid::leavemachine), ExpectBox(kNoNumber, "NOTE", wxOK | wxICON_INFORMATION));
    EXPECT_EQ(loadedWindow("FTPLogin"), nullptr);
}

} // namespace
} // namespace lumora::shell
