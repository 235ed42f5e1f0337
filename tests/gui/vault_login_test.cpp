/*
 * Drives the vault's FTP login dialog (FTPLogin), its settings window (setftp1) and the transfer
 * window (Main) through wx widgets against local test FTP servers, checking what each window
 * shows, sends, saves and trusts. Each test runs in the VaultLogin fixture, which points the
 * shared State at a fresh program folder and Wine prefix and keeps certificate trust in a private
 * home, so tests share no files. A test puts an address in State, opens the dialog through
 * vault::showFtpLogin or constructs it with a chosen provider, presses buttons with click or
 * simulated keys, and then polls with test::waitFor, because the connect runs on a worker while
 * the window thread keeps handling events. Message boxes and certificate questions are answered
 * inside wxTEST_DIALOG by ExpectMessage and ExpectQuestion, whose whileShown callbacks let a test
 * act while a box is modal. Many tests end by closing windows and waiting until wxTopLevelWindows
 * is empty.
 */
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_reason.h"
#include "platform/private_files.h"
#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "support/ftp_server.h"
#include "support/gui_harness.h"
#include "support/host_path.h"
#include "support/private_home.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/address_store.h"
#include "vault/certificate_store.h"
#include "vault/ui/ftp_login.h"
#include "vault/ui/ftp_settings.h"
#include "vault/ui/transfer_window.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using vault::FTPLogin;
using vault::Main;
using vault::setftp1;

// Only the button and icon bits of a message box style; masking with it lets a comparison ignore
// other bits such as wxNO_DEFAULT, which ExpectQuestion checks on its own.
const long kBoxKinds = wxOK | wxYES_NO | wxICON_INFORMATION | wxICON_EXCLAMATION | wxICON_ERROR | wxICON_NONE;

// A message box with exactly this text, title, buttons and icon, answered OK;
// `whileShown` runs while it is up (events keep running there).
test::ExpectBox ExpectMessage(const std::string& text, const std::string& title, long style,
                              std::function<void()> whileShown = {}, const std::string& reason = "")
{
    // Built with the harness's chained setters; callers pass an ftp::kReason value or
    // kNoSuchFolder as reason where the box must carry one, and leave it empty otherwise.
    return test::ExpectBox(text, title, style).whileShown(std::move(whileShown)).reason(reason);
}

// What the test server says of a folder that is not there, as the user reads it.
const std::string kNoSuchFolder = "服务器回答: 550 No such file or directory.";

// A Yes/No question whose text holds every one of `parts`, answered `answer`.
// No is its default button: Enter must never trust a server.
class ExpectQuestion : public wxExpectModalBase<wxMessageDialog, ExpectQuestion> {
public:
    // answer is the button id handed back, wxID_YES or wxID_NO in these tests; the icon defaults
    // to the exclamation mark, and the changed-key case passes wxICON_ERROR.
    ExpectQuestion(std::vector<std::string> parts, int answer, std::function<void()> whileShown = {},
                   long icon = wxICON_EXCLAMATION)
        : m_parts(std::move(parts)), m_answer(answer), m_whileShown(std::move(whileShown)), m_icon(icon)
    {
    }

protected:
    // Runs in place of the modal loop: the box is read as built, whileShown runs while it is still
    // open, and the returned id is what ShowModal gives the code under test.
    int OnInvoked(wxMessageDialog* box) const override
    {
        // Converted to UTF-8 so the Chinese fragments compare byte for byte with the std::string
        // parts.
        const std::string text = platform::utf8(box->GetMessage());
        // Each part may sit anywhere in the text; the order of the parts is not checked.
        for (const std::string& part : m_parts)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        // After masking, the style must be exactly Yes/No plus the expected icon: an extra OK
        // button or a different icon fails.
        EXPECT_EQ(box->GetMessageDialogStyle() & kBoxKinds, wxYES_NO | m_icon);
        EXPECT_TRUE(box->GetMessageDialogStyle() & wxNO_DEFAULT) << "Enter answers No";
        // Each label must follow a newline, so host, subject, issuer and validity each start a
        // line instead of running on after the previous field.
        for (const std::string line : {"\n主机: ", "\n主题: ", "\n颁发者: ", "\n有效期: "})
            EXPECT_NE(text.find(line), std::string::npos) << line << " on a line of its own in " << text;
        // Called after every check, so a callback that closes windows cannot disturb what was
        // read.
        if (m_whileShown)
            m_whileShown();
        return m_answer;
    }

private:
    // Fragments the question text must contain.
    std::vector<std::string> m_parts;
    // Button id returned as the user's answer.
    int m_answer;
    std::function<void()> m_whileShown;
    long m_icon;
};

using vault::kNoConnection;

using test::click;

// Each lookup yields null when no window of that name is loaded, or when it is of another type
// because of the dynamic_cast; tests read null as the window having closed.
FTPLogin* loginDialog()
{
    return dynamic_cast<FTPLogin*>(platform::loadedWindow("FTPLogin"));
}
setftp1* settingsWindow()
{
    return dynamic_cast<setftp1*>(platform::loadedWindow("setftp1"));
}
Main* transferWindow()
{
    return dynamic_cast<Main*>(platform::loadedWindow("Main"));
}

// Box contents as UTF-8, for comparison with std::string literals.
std::string text(const wxTextCtrl* box)
{
    return platform::utf8(box->GetValue());
}

// The window fits on the screen and every control lies inside it and is shown, so
// nothing is cut off whatever the font.
void expectAllVisible(wxTopLevelWindow* window)
{
    // The window manager places the window in its own time.
    test::waitFor([&] {
        // Takes the rect, lets pending events run, and counts the window settled only when it is
        // shown and the rect did not move meanwhile; waitFor repeats this until true or its limit.
        const wxRect before = window->GetScreenRect();
        test::flushEvents();
        return window->IsShown() && window->GetScreenRect() == before;
    });
    // The primary display's size as a rect at 0,0.
    const wxRect screen(wxGetDisplaySize());
    const wxRect outer = window->GetScreenRect();
    EXPECT_TRUE(screen.Contains(outer)) << outer.width << "x" << outer.height;
    // Example: on a display 1920 pixels wide the window may be at most 1440 wide; the integer
    // division truncates.
    EXPECT_LE(outer.width, screen.width * 3 / 4) << "a compact window";
    // The client area in screen coordinates, so children's screen rects compare directly and the
    // frame decorations are left out.
    const wxRect client(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    // A std::function so the lambda can call itself; it walks every descendant, not only direct
    // children.
    std::function<void(wxWindow*)> check = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            const wxRect rect = child->GetScreenRect();
            EXPECT_TRUE(child->IsShown()) << child->GetLabel().utf8_string();
            // The message gives the position relative to the client area so an offending control
            // can be found.
            EXPECT_TRUE(client.Contains(rect))
                << child->GetLabel().utf8_string() << " at " << rect.x - client.x << "," << rect.y - client.y << " "
                << rect.width << "x" << rect.height << " in " << client.width << "x" << client.height;
            // A zero-sized control could still lie inside the client area, so a collapsed one is
            // caught here.
            EXPECT_GT(rect.width, 0);
            EXPECT_GT(rect.height, 0);
            check(child);
        }
    };
    check(window);
}

// A label's text as shown, without the line breaks of its wrapping.
std::string unwrapped(const wxStaticText* label)
{
    // GetLabelText drops mnemonic markers; removing the newlines undoes wrapping, so the
    // comparison does not depend on the window width or font.
    wxString text = label->GetLabelText();
    text.Replace("\n", "");
    return platform::utf8(text);
}

// Members are built in declaration order before the constructor body, so the private home exists
// first and the temporary program folder and prefix exist by the time the body fills State.
class VaultLogin : public test::GuiTest {
protected:
    VaultLogin()
    {
        // ftp.txt goes to a folder of the test's own; the icon comes along.
        state().appDir = m_appDir.path();
        // Copied recursively from the built program's folder; the first test checks that the
        // dialog has an icon.
        fs::copy(test::builtAppDir() / "skins", m_appDir / "skins", fs::copy_options::recursive);
        // The transfer window lists the user's record folder once shown.
        m_prefix.folder("C:\\OICQ\\10001");
        state().oicqpath = "C:\\OICQ";
        state().qqnumber = "10001";
    }

    // Every test reads and changes this one State held by m_test.
    State& state() { return m_test.state; }

    // The login dialog as the main window opens it, with the current address.
    FTPLogin* openLogin(const std::string& host, const std::string& user, const std::string& password)
    {
        // Stored before showFtpLogin fills the boxes from State; tests that then type other values
        // check that State keeps these.
        state().ftphost = host;
        state().ftpuser = user;
        state().ftppass = password;
        vault::showFtpLogin(state());
        FTPLogin* login = loginDialog();
        // EXPECT rather than ASSERT because the helper returns a value; callers that go on using
        // the pointer assert on it themselves.
        EXPECT_NE(login, nullptr);
        return login;
    }

    // A provider whose default host is the test server (or just ends like it).
    static vault::FtpProvider providerOf(const test::FtpServer& server, bool defaultHostIsServer)
    {
        // The fourth field takes the last seven characters of the server's host; a host shorter
        // than seven characters makes host.size() - 7 wrap around, and substr then throws
        // std::out_of_range.
        const std::string host = server.host();
        return {defaultHostIsServer ? host : "ftp.x.test", server.user(), server.password(),
                host.substr(host.size() - 7)};
    }

    // Trust is kept in the user's own folder: the test's own.
    test::PrivateHome m_home;
    // Supplies State; the fixture reaches it only through state().
    test::TestState m_test;
    // Temporary program folder in which ftp.txt and ftpcert.txt are written and checked.
    test::TempDir m_appDir;
    // Prefix in which the constructor creates the record folder.
    test::WinePrefix m_prefix{"c"};
};

// No ftp.txt exists in the fresh program folder, so the boxes show vault::defaultProvider's host
// and user and the placeholder password.
TEST_F(VaultLogin, WithoutSavedAddressTheDialogShowsTheDefaultHostAndPlaceholder)
{
    vault::Lo1(state());
    vault::showFtpLogin(state());
    FTPLogin* login = loginDialog();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->IsShown());
    EXPECT_EQ(login->GetTitle(), wxString::FromUTF8("选择FTP地址"));
    EXPECT_EQ(text(login->Host), vault::defaultProvider().host);
    EXPECT_EQ(text(login->UserName), vault::defaultProvider().user);
    EXPECT_EQ(text(login->Password), "482915");
    // Only the password box masks its input; host and user stay readable.
    EXPECT_FALSE(login->Host->HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(login->UserName->HasFlag(wxTE_PASSWORD)) << "a typo in the user name can be seen";
    EXPECT_TRUE(login->Password->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(login->GetBackgroundColour(), platform::kWindowColour);
    EXPECT_EQ(login->Frame1->GetLabel(), wxString::FromUTF8("注意:"));
    // OK starts enabled, before any connect.
    EXPECT_TRUE(login->OK->IsEnabled());
    EXPECT_TRUE(login->GetIcon().IsOk());
    EXPECT_EQ(login->Command1->GetToolTipText(), wxString::FromUTF8("一些免费主页空间的网址."));
    EXPECT_EQ(login->Command2->GetToolTipText(), wxString::FromUTF8("此项适用于网吧,能设置一个固定的地址."));
    EXPECT_EQ(
        unwrapped(login->Label1),
        "在此处输入你的FTP地址,即主页空间地址,如果没有的话请上网申请一个.如果不知通哪里有请单击浏览.如果你不想申请,"
        "那本软件将直接用默认的主页空间（直接OK即可）,进行聊天记录保存,但是随时都有丢失的可能,如果丢失,作者概不负责."
        "尽请三思,但作者绝对保证用户OICQ的安全.谢谢使用本软件!!!");
    // Run last, so a font or wrapping change that pushes a control outside fails here with its
    // position.
    expectAllVisible(login);

    // Opening it again raises the same dialog.
    vault::showFtpLogin(state());
    // The same pointer, not a second dialog.
    EXPECT_EQ(loginDialog(), login);
}

TEST_F(VaultLogin, SavedAddressFillsTheBoxes)
{
    // Saved before Lo1, so the dialog opens with this address; SaveProblem::None means the file
    // was written.
    ASSERT_EQ(vault::saveAddress(state(), {"ftp.home.test", "me", "pa55"}, true), vault::SaveProblem::None);
    vault::Lo1(state());
    vault::showFtpLogin(state());
    FTPLogin* login = loginDialog();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(text(login->Host), "ftp.home.test");
    EXPECT_EQ(text(login->UserName), "me");
    EXPECT_EQ(text(login->Password), "pa55");
}

TEST_F(VaultLogin, OkConnectsWithTheTypedAccountAndHandsOverToTheTransferWindow)
{
    test::FtpServer server;
    // public_html exists but the host is not the provider's, so the transfer window still stays in
    // the login folder.
    fs::create_directories(server.home() / "public_html");
    FTPLogin* login = openLogin("ftp.x.test", "nobody", "none");
    // Edits in the boxes count for this connection only.
    login->Host->ChangeValue(wxString::FromUTF8(server.host()));
    login->UserName->ChangeValue(wxString::FromUTF8(server.user()));
    login->Password->ChangeValue(wxString::FromUTF8(server.password()));
    click(login->OK);
    // The condition needs both the dialog gone and the transfer window loaded, with the slow limit
    // for the network round trip.
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit))
        << "connected on the worker";

    Main* main = transferWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsShown());
    EXPECT_TRUE(main->ftp().connected());
    EXPECT_EQ(main->ftp().host(), server.host());
    // Checked again once the transfer window is in hand, so a dialog that came back would fail.
    ASSERT_TRUE(test::waitFor([] { return loginDialog() == nullptr; }, test::kSlowLimit)) << "the dialog closes itself";
    // Not a provider host: the transfer window stays in the login folder.
    test::flushEvents();
    EXPECT_EQ(main->ftp().remoteFolder(), "/");
    // State keeps the address from openLogin; only the boxes carried the server's.
    EXPECT_EQ(state().ftphost, "ftp.x.test") << "the current address is unchanged";
    // A server without TLS: the window says so where the user looks.
    EXPECT_EQ(platform::utf8(main->Security->GetLabel()), "未加密连接: 密码和记录以明文传送");
    // No TLS was seen, so the host is not marked as having to speak TLS on later connects.
    EXPECT_FALSE(vault::hostTrust(server.host()).tlsSeen);
}

// The next customer of a café machine changes the host to their own server and
// presses OK: the password filled in from ftp.txt must not go there.
TEST_F(VaultLogin, AFilledInPasswordIsForgottenWhenTheHostChanges)
{
    test::FtpServerOptions options;
    // The server keeps the clear text of its control connection so the test can search it for the
    // old password.
    options.recordClearText = true;
    test::FtpServer other(options);
    FTPLogin* login = openLogin("ftp.home.test", "me", "saved-secret");
    EXPECT_EQ(text(login->Password), "saved-secret");
    // The same host written otherwise keeps it.
    login->Host->SetValue("FTP.Home.Test");
    EXPECT_EQ(text(login->Password), "saved-secret");
    login->Host->SetValue(wxString::FromUTF8(other.host()));
    EXPECT_EQ(text(login->Password), "") << "typed over: the password belonged to the old host";

    // Set without a keystroke, the host is checked again at OK.
    login->Host->ChangeValue("ftp.home.test");
    login->Password->ChangeValue("saved-secret");
    // Loads these three as a filled-in address, so the password counts as loaded for
    // ftp.home.test; the ChangeValue after it sends no event, leaving only the check on OK to drop
    // the password.
    login->fillAddress("ftp.home.test", "me", "saved-secret");
    login->Host->ChangeValue(wxString::FromUTF8(other.host()));
    // The user "me" is not the other server's, so the login is refused with the login reason; what
    // matters is what the server received.
    wxTEST_DIALOG(
        {
            click(login->OK);
            test::waitFor([&] { return !login->connecting(); }, std::chrono::seconds(10));
        },
        ExpectMessage(kNoConnection, "NOTE", wxOK | wxICON_ERROR, {}, ftp::kReasonLogin));
    // The server saw the USER command but never the old password.
    EXPECT_EQ(other.clearText().find("saved-secret"), std::string::npos) << other.clearText();
    EXPECT_NE(other.clearText().find("USER me"), std::string::npos) << other.clearText();

    // A password the user types for the new host is the user's to send.
    login->Password->SetValue(wxString::FromUTF8(other.password()));
    login->UserName->ChangeValue(wxString::FromUTF8(other.user()));
    click(login->OK);
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }));
}

TEST_F(VaultLogin, ASecondConnectionReplacesTheOpenTransferWindow)
{
    test::FtpServer server;
    fs::create_directories(server.home() / "public_html" / "UserOicq");
    // The provider's default host is this server, so after login the window enters
    // public_html/UserOicq.
    const vault::FtpProvider provider = providerOf(server, true);
    // Becomes null when the first Main is destroyed, without keeping it alive.
    wxWeakRef<Main> first;
    for (int round = 0; round < 2; ++round) {
        state().ftphost = server.host();
        state().ftpuser = "7710732";
        state().ftppass = "482915";
        // Constructed directly, not through showFtpLogin, so the test provider is used;
        // loginDialog still finds it by name.
        auto* login = new FTPLogin(state(), provider);
        login->Show();
        click(login->OK);
        ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit));
        Main* main = transferWindow();
        EXPECT_TRUE(
            test::waitFor([&] { return main->ftp().remoteFolder() == "/public_html/UserOicq"; }, test::kSlowLimit))
            << "round " << round << ": " << main->ftp().remoteFolder();
        if (round == 0)
            first = main;
    }
    // The first window goes on its own once the second connection takes over.
    EXPECT_TRUE(test::waitFor([&] { return !first; })) << "the first transfer window has gone";
    // Counting by name proves exactly one Main remains.
    EXPECT_EQ(std::count_if(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                            [](wxWindow* w) { return w->GetName() == "Main"; }),
              1);
}

TEST_F(VaultLogin, FailedConnectionSaysWhyAndKeepsTheDialogWithWhatWasTyped)
{
    test::FtpServer server;
    // Started only to learn a host with a port of its own, then stopped so nothing answers there.
    test::FtpServer stopped;
    const std::string unreachable = stopped.host();
    stopped.stop();
    struct Case {
        const char* what;
        std::string host, user, password;
        std::string reason;
    };
    // Two refused logins, one refused TCP connect, and a name under .invalid, which is reserved
    // for names that never resolve.
    const Case cases[] = {
        {"refused login", server.host(), server.user(), "wrong password", ftp::kReasonLogin},
        {"unknown user", server.host(), "stranger", server.password(), ftp::kReasonLogin},
        {"nobody listening", unreachable, server.user(), server.password(), ftp::kReasonRefused},
        {"unknown host", "no-such-host.invalid", "u", "p", ftp::kReasonUnknownHost},
    };
    for (const Case& c : cases) {
        // Empty password here; each case types over all three boxes.
        FTPLogin* login = openLogin("ftp.x.test", "u", "");
        ASSERT_NE(login, nullptr) << c.what;
        // Typed, not loaded: the boxes keep it.
        login->Host->ChangeValue(wxString::FromUTF8(c.host));
        login->UserName->ChangeValue(wxString::FromUTF8(c.user));
        login->Password->ChangeValue(wxString::FromUTF8(c.password));
        bool answered = false;
        // answered flips inside whileShown, so the wait ends once the box is up rather than after
        // a fixed delay.
        wxTEST_DIALOG(
            {
                click(login->OK);
                EXPECT_TRUE(test::waitFor([&] { return answered; }, test::kSlowLimit)) << c.what;
            },
            ExpectMessage(
                kNoConnection, "NOTE", wxOK | wxICON_ERROR, [&] { answered = true; }, c.reason));
        test::flushEvents();
        // ASSERT, because every check below reads this dialog.
        ASSERT_EQ(loginDialog(), login) << c.what << ": only a successful connect closes the dialog";
        EXPECT_EQ(transferWindow(), nullptr) << c.what;
        EXPECT_EQ(text(login->Host), c.host) << c.what;
        EXPECT_EQ(text(login->UserName), c.user) << c.what;
        EXPECT_EQ(text(login->Password), c.password) << c.what;
        // Status keeps the reason after the box is dismissed.
        EXPECT_EQ(platform::utf8(login->Status->GetLabel()), c.reason) << c.what;
        EXPECT_TRUE(login->OK->IsEnabled()) << c.what;
        EXPECT_TRUE(login->Command2->IsEnabled()) << c.what;
        // The busy cursor shown during the connect is taken down on failure.
        EXPECT_FALSE(wxIsBusy()) << c.what;
        login->Close(true);
        // Every top-level window gone, so the next case's openLogin starts from none.
        ASSERT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); })) << c.what;
    }
}

TEST_F(VaultLogin, AFailedConnectThenARightOneConnects)
{
    test::FtpServer server;
    FTPLogin* login = openLogin(server.host(), server.user(), "typo");
    // The wait ends when connecting drops; the box is answered meanwhile.
    wxTEST_DIALOG(
        {
            click(login->OK);
            test::waitFor([&] { return !login->connecting(); }, test::kSlowLimit);
        },
        ExpectMessage(kNoConnection, "NOTE", wxOK | wxICON_ERROR, {}, ftp::kReasonLogin));
    // Same dialog with only the password corrected; it is not reopened.
    login->Password->ChangeValue(wxString::FromUTF8(server.password()));
    click(login->OK);
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit));
    EXPECT_TRUE(transferWindow()->IsShown());
    EXPECT_TRUE(transferWindow()->ftp().connected());
}

TEST_F(VaultLogin, ExitDuringAConnectGivesItUpAtOnceAndTheDialogStaysUsable)
{
    // The server takes the connection and never answers.
    test::FtpServerOptions options;
    // The TCP connect succeeds but no greeting ever comes, so the attempt stays in connecting
    // until it is given up.
    options.silent = true;
    test::FtpServer server(options);
    wxUIActionSimulator keys;
    // The first round clicks 退出, the second presses Escape.
    for (const bool byEscape : {false, true}) {
        FTPLogin* login = openLogin(server.host(), "someone", "secret");
        click(login->OK);
        // connecting is already true when click returns, before any turn of the event loop.
        ASSERT_TRUE(login->connecting());
        EXPECT_EQ(platform::utf8(login->Status->GetLabel()), "正在连接...");
        EXPECT_FALSE(login->OK->IsEnabled());
        EXPECT_FALSE(login->Command1->IsEnabled()) << "浏览";
        EXPECT_FALSE(login->Command2->IsEnabled()) << "设置FTP";
        EXPECT_TRUE(login->Cancel->IsEnabled()) << "退出 gives the attempt up";
        EXPECT_TRUE(wxIsBusy()) << "the hourglass shows while connecting";
        // The window thread is free: events run while the worker waits.
        bool ticked = false;
        wxTimer tick;
        tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticked = true; });
        tick.StartOnce(50);
        ASSERT_TRUE(test::waitFor([&] { return ticked; }));
        // Still connecting afterwards, so the timer did not merely race the end of the attempt.
        ASSERT_TRUE(login->connecting());

        auto pressed = std::chrono::steady_clock::now();
        if (byEscape) {
            login->Cancel->SetFocus();
            ASSERT_TRUE(test::waitUntilActive(login));
            // Taken again after the focus wait, so time spent activating the window is not
            // counted.
            pressed = std::chrono::steady_clock::now();
            keys.Char(WXK_ESCAPE);
        } else {
            click(login->Cancel);
        }
        ASSERT_TRUE(test::waitFor([&] { return !login->connecting(); })) << byEscape;
        // Not a speed check: the silent server would hold the attempt for the whole
        // connection time limit (15 s); given up, it ends long before.
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(7)) << byEscape;
        EXPECT_EQ(loginDialog(), login) << "the dialog stays";
        EXPECT_TRUE(login->OK->IsEnabled());
        EXPECT_TRUE(login->Command1->IsEnabled());
        EXPECT_TRUE(login->Command2->IsEnabled());
        EXPECT_EQ(text(login->Host), server.host());
        EXPECT_EQ(text(login->UserName), "someone");
        // The stopped reason, not a failure: no message box is expected for a given-up attempt.
        EXPECT_EQ(platform::utf8(login->Status->GetLabel()), ftp::kReasonStopped);
        EXPECT_FALSE(wxIsBusy());
        test::flushEvents();
        EXPECT_EQ(transferWindow(), nullptr);
        // Closed so the next round opens a fresh dialog.
        login->Close(true);
        ASSERT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));
    }
}

// The key pin of a PEM certificate as openssl itself computes it.
std::string keyPinOf(const fs::path& pem)
{
    // The pipeline takes the certificate's public key, encodes it as DER, hashes it with SHA-256
    // and prints base64 on one line (-A); the path is given in its Linux form, single-quoted for
    // the shell.
    return "sha256//" + test::runOnHost("openssl x509 -in '" + test::linuxPath(pem) +
                                        "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 "
                                        "-binary | openssl base64 -A")
                            .output;
}

TEST_F(VaultLogin, AnUnverifiedCertificateIsAskedAboutAndTheAnswerRemembered)
{
    test::FtpServerOptions options;
    // TLS is offered rather than required; the clear-text record shows whether the password ever
    // went out unencrypted.
    options.tls = test::FtpServerOptions::Tls::Offered;
    options.recordClearText = true;
    auto server = std::make_unique<test::FtpServer>(options);
    const std::string host = server->host();
    // Opens a dialog for the server's account, presses OK and answers the question; the wait ends
    // when the dialog has gone (connected) or the attempt has ended (refused).
    const auto connectAnswering = [&](std::vector<std::string> question, int answer) {
        FTPLogin* login = openLogin(host, server->user(), server->password());
        wxTEST_DIALOG(
            {
                click(login->OK);
                test::waitFor([&] { return !loginDialog() || !login->connecting(); }, test::kSlowLimit);
            },
            ExpectQuestion(std::move(question), answer));
        return login;
    };
    // The first question must give the reason, the host line, the fingerprint label and
    // lumora.test among the certificate's details.
    const std::vector<std::string> firstTime{"无法验证服务器的证书", "原因: 证书是自签名的", "主机: " + host,
                                             "SHA-256指纹: ", "lumora.test"};
    // A pin written beside the program, by whoever used the machine before, is
    // no word of this user's.
    test::writeFile(m_appDir / "ftpcert.txt",
                    vault::certificateHostKey(host) + "\t" + keyPinOf(server->certificate()) + "\tAA\r\n");

    // Under Wine the first question is never asked, so the same trust is set up directly before
    // the shared checks below.
    if (test::underWine()) {
        // Wine's Schannel lets any certificate in, so nothing is asked the first
        // time: the key is trusted beforehand, as a Yes would have, and the
        // rest runs.
        std::cout << "[ SKIPPED CASE ] the first question about an unverified certificate: Wine's Schannel checks "
                     "no certificate\n";
        // Same pin format keyPinOf gives, so trustedKey below compares equal.
        ftp::FtpCertificate trusted;
        trusted.keyPin = keyPinOf(server->certificate());
        ASSERT_TRUE(vault::trustCertificate(host, trusted));
    } else {
        // No: nothing is sent but AUTH, nothing remembered, the dialog stays.
        FTPLogin* login = connectAnswering(firstTime, wxID_NO);
        ASSERT_EQ(loginDialog(), login);
        EXPECT_EQ(platform::utf8(login->Status->GetLabel()), "没有连接: 服务器证书不被信任");
        EXPECT_EQ(transferWindow(), nullptr);
        // A refused certificate does not mark the host as TLS-seen.
        EXPECT_FALSE(vault::hostTrust(host).tlsSeen);
        login->Close(true);
        ASSERT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));

        // Yes: trusted, remembered beside ftp.txt, connected over TLS.
        connectAnswering(firstTime, wxID_YES);
        ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit));
        EXPECT_TRUE(transferWindow()->ftp().connected());
        transferWindow()->Close(true);
        ASSERT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));
    }
    // Tested for presence, then compared with openssl's pin for the same certificate, so the
    // stored pin has the same format.
    const auto pin = vault::trustedKey(host);
    ASSERT_TRUE(pin);
    EXPECT_EQ(*pin, keyPinOf(server->certificate()));

    // Whether the session is still up once the transfer window is there. Under
    // Wine the window's first listing over TLS may have failed already (Wine's
    // Schannel carries no TLS data connection) and ended it; the window opening
    // is the proof of the connection there.
    const auto connectedOverTls = [] { return test::underWine() || transferWindow()->ftp().connected(); };

    EXPECT_TRUE(vault::hostTrust(host).tlsSeen) << "from now on the host must speak TLS";

    // The same certificate again: no question, and the window says by whose word.
    FTPLogin* login = openLogin(host, server->user(), server->password());
    click(login->OK);
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit));
    EXPECT_TRUE(connectedOverTls());
    if (!test::underWine()) {
        // The label ends with the first 23 characters of the session's fingerprint.
        EXPECT_EQ(platform::utf8(transferWindow()->Security->GetLabel()),
                  "加密连接 · 信任的证书 " + transferWindow()->ftp().security().fingerprint.substr(0, 23));
    }
    transferWindow()->Close(true);
    ASSERT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));
    // Over all logins so far the password never appears in the clear-text record.
    EXPECT_EQ(server->clearText().find(server->password()), std::string::npos) << server->clearText();

    // A new certificate on the same host: asked again, and saying so. The pin
    // is consulted only where the system's own check refused the certificate,
    // which Wine's Schannel never does.
    if (test::underWine()) {
        std::cout << "[ SKIPPED CASE ] a changed key: Wine's Schannel checks no certificate\n";
        return;
    }
    // Same port, so host() is unchanged and the stored pin applies to the new server, whose
    // certificate differs, as the expected warning shows.
    const int port = server->port();
    server.reset();
    options.port = port;
    server = std::make_unique<test::FtpServer>(options);
    ASSERT_EQ(server->host(), host);
    {
        FTPLogin* login = openLogin(host, server->user(), server->password());
        // The warning carries the error icon; Yes trusts the new certificate.
        wxTEST_DIALOG(
            {
                click(login->OK);
                test::waitFor([&] { return !loginDialog() || !login->connecting(); }, test::kSlowLimit);
            },
            ExpectQuestion({"警告: 服务器的证书与上次信任的不同!", "有人在截取你的连接", "主机: " + host}, wxID_YES, {},
                           wxICON_ERROR));
    }
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit));
    EXPECT_TRUE(connectedOverTls());
    // The stored pin changed with that Yes.
    EXPECT_NE(vault::trustedKey(host), pin);
    // After the new Yes too, the password still never went out in clear text.
    EXPECT_EQ(server->clearText().find(server->password()), std::string::npos) << server->clearText();
}

TEST_F(VaultLogin, TheProgramsEndWhileTheCertificateQuestionIsUpTrustsNothing)
{
    // GTEST_SKIP returns from the test at once.
    if (test::underWine())
        GTEST_SKIP() << "Wine's Schannel lets any certificate in: no connection is refused over a self-signed one";
    test::FtpServerOptions options;
    options.tls = test::FtpServerOptions::Tls::Offered;
    test::FtpServer server(options);
    FTPLogin* login = openLogin(server.host(), server.user(), server.password());
    bool asked = false;
    wxTEST_DIALOG(
        {
            click(login->OK);
            test::waitFor([&] { return asked; }, test::kSlowLimit);
        },
        ExpectQuestion({"无法验证服务器的证书"}, wxID_YES, [&] {
            asked = true;
            // What the program's end does: the transfer window first, then the dialog.
            ASSERT_NE(transferWindow(), nullptr);
            // Transfer window first, then the dialog, in the order the program's end uses.
            transferWindow()->Close(true);
            loginDialog()->Close(true);
            test::flushEvents();
            // The transfer window is not destroyed while the question is up.
            EXPECT_NE(transferWindow(), nullptr) << "held until the question is answered";
        }));
    // Once the Yes is returned, every window goes.
    EXPECT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));
    EXPECT_FALSE(vault::hostTrust(server.host()).tlsSeen) << "a Yes given to a closing window counts for nothing";
}

TEST_F(VaultLogin, ControlCharactersAreRefusedInEveryBox)
{
    FTPLogin* login = openLogin("ftp.x.test", "u", "p");
    for (wxTextCtrl* box : {login->Host, login->UserName, login->Password}) {
        const wxString before = box->GetValue();
        // CR LF appended to one box at a time, the others keeping clean values.
        box->ChangeValue(before + "\r\nx");
        // The refusal comes before any connect starts.
        wxTEST_DIALOG(click(login->OK),
                      ExpectMessage(vault::kControlCharacterRefusal, "Note", wxOK | wxICON_EXCLAMATION));
        EXPECT_FALSE(login->connecting());
        EXPECT_EQ(transferWindow(), nullptr);
        // Restored, so the next box is the only one carrying control characters.
        box->ChangeValue(before);
    }

    // Command2 opens the settings window.
    click(login->Command2);
    setftp1* settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    // A tab is refused too, in host, user and password alike.
    for (wxTextCtrl* box : {settings->Text1, settings->Text3, settings->Text2}) {
        const wxString before = box->GetValue();
        box->ChangeValue(before + "\tx");
        wxTEST_DIALOG(click(settings->Command1),
                      ExpectMessage(vault::kControlCharacterRefusal, "Note", wxOK | wxICON_EXCLAMATION));
        EXPECT_EQ(settingsWindow(), settings);
        box->ChangeValue(before);
    }
    // No file written and ftpset still false, so no refused value was saved.
    EXPECT_FALSE(fs::exists(m_appDir / "ftp.txt"));
    EXPECT_FALSE(state().ftpset);
}

TEST_F(VaultLogin, PlaceholdersConnectAsTheDefaultAccountIntoItsBaseFolder)
{
    test::FtpServer server;
    fs::create_directories(server.home() / "public_html" / "UserOicq");
    // The default account lives on the test server here; the boxes hold what Lo1
    // gives without ftp.txt: its user name and the placeholder password.
    auto* login = new FTPLogin(state(), providerOf(server, true));
    login->Show();
    login->Host->ChangeValue(wxString::FromUTF8(server.host()));
    login->UserName->ChangeValue(wxString::FromUTF8(server.user()));
    // The placeholder is typed literally; the existing message below says it stands for the
    // default password.
    login->Password->ChangeValue("482915");
    click(login->OK);
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit))
        << "connected on the worker";

    Main* main = transferWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->ftp().connected()) << "the placeholder stood for the default password";
    // The default account enters both public_html and UserOicq.
    EXPECT_TRUE(test::waitFor([&] { return main->ftp().remoteFolder() == "/public_html/UserOicq"; }, test::kSlowLimit))
        << main->ftp().remoteFolder();
}

TEST_F(VaultLogin, ProviderHostOtherThanTheDefaultEntersPublicHtmlOnly)
{
    test::FtpServer server;
    fs::create_directories(server.home() / "public_html" / "UserOicq");
    // false gives the provider the host "ftp.x.test", so this server is not the default and only
    // public_html is entered, though UserOicq exists.
    auto* login = new FTPLogin(state(), providerOf(server, false));
    login->Show();
    login->Host->ChangeValue(wxString::FromUTF8(server.host()));
    login->UserName->ChangeValue(wxString::FromUTF8(server.user()));
    login->Password->ChangeValue(wxString::FromUTF8(server.password()));
    click(login->OK);
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit))
        << "connected on the worker";

    Main* main = transferWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(test::waitFor([&] { return main->ftp().remoteFolder() == "/public_html"; }, test::kSlowLimit));
    // Events flushed, then checked again, so the window did not go on into UserOicq.
    test::flushEvents();
    EXPECT_EQ(main->ftp().remoteFolder(), "/public_html");
}

TEST_F(VaultLogin, MissingBaseFolderIsReportedOnceForEachStepAndTheWindowStays)
{
    test::FtpServer server;
    // No folders created in the server's home, so both changes fail.
    auto* login = new FTPLogin(state(), providerOf(server, true));
    login->Show();
    login->Host->ChangeValue(wxString::FromUTF8(server.host()));
    // The default account's user and the placeholder password.
    login->UserName->ChangeValue("7710732");
    login->Password->ChangeValue("482915");
    int reported = 0;
    const auto count = [&] { ++reported; };
    // Two boxes, one for each failing step; count lets the wait end after the second.
    wxTEST_DIALOG(
        {
            click(login->OK);
            test::waitFor([&] { return reported == 2; }, test::kSlowLimit);
        },
        ExpectMessage(vault::kUnableToChange, "Lumora", wxOK | wxICON_EXCLAMATION, count, kNoSuchFolder),
        ExpectMessage(vault::kUnableToChange, "Lumora", wxOK | wxICON_EXCLAMATION, count, kNoSuchFolder));
    EXPECT_EQ(reported, 2) << "public_html, then UserOicq in the login folder";
    Main* main = transferWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsShown());
    // Both changes failed, so the window stays in the login folder.
    EXPECT_EQ(main->ftp().remoteFolder(), "/");
}

TEST_F(VaultLogin, ClosingDuringTheConnectionGivesItUpWithoutAMessage)
{
    // The server takes the connection and never answers: the connect runs until
    // the windows are closed, as the program's end closes them.
    test::FtpServerOptions options;
    options.silent = true;
    test::FtpServer server(options);
    // The first round closes the transfer window and then the dialog, as the program's end does;
    // the second closes only the dialog.
    for (const bool programEnds : {true, false}) {
        FTPLogin* login = openLogin(server.host(), "someone", "secret");
        wxTimer closer;
        // Fires during waitFor's event loop while the connect runs, checks the connecting state,
        // then closes.
        closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            EXPECT_FALSE(login->OK->IsEnabled());
            EXPECT_TRUE(login->connecting());
            EXPECT_TRUE(wxIsBusy()) << "the hourglass shows while connecting";
            if (programEnds) {
                ASSERT_NE(transferWindow(), nullptr) << "loaded hidden while connecting";
                EXPECT_FALSE(transferWindow()->IsShown());
                transferWindow()->Close(true);
            }
            loginDialog()->Close(true);
        });
        // Started before OK, so it fires 300 ms into the attempt.
        closer.StartOnce(300);
        click(login->OK);
        // No wxTEST_DIALOG wraps this, so giving the attempt up must show no message box.
        EXPECT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); })) << programEnds;
    }
}

TEST_F(VaultLogin, ClosingWhileTheFailureIsShownIsSafe)
{
    test::FtpServer server;
    FTPLogin* login = openLogin(server.host(), server.user(), "wrong");
    bool shown = false;
    wxTEST_DIALOG(
        {
            click(login->OK);
            test::waitFor([&] { return shown; }, test::kSlowLimit);
        },
        ExpectMessage(
            kNoConnection, "NOTE", wxOK | wxICON_ERROR,
            [&] {
                shown = true;
                // loadedWindow may give null; Main is closed only if one is loaded.
                if (wxTopLevelWindow* main = platform::loadedWindow("Main"))
                    main->Close(true);
                loginDialog()->Close(true);
                test::flushEvents();
            },
            ftp::kReasonLogin));
    // Closing both windows from inside the box still lets every window go.
    EXPECT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(VaultLogin, EnterPressesOkAndEscapePressesExit)
{
    test::FtpServer stopped;
    const std::string unreachable = stopped.host();
    stopped.stop();
    wxUIActionSimulator keys;
    // Focuses the host box, then waits for the dialog to be active and the focus to land, so
    // simulated keys reach the dialog.
    const auto focusHost = [](FTPLogin* login) {
        login->Host->SetFocus();
        return test::waitUntilActive(login) && test::waitFor([&] { return wxWindow::FindFocus() == login->Host; });
    };

    // An unreachable host, so Enter's connect fails with the refused reason.
    FTPLogin* login = openLogin(unreachable, "u", "p");
    ASSERT_TRUE(focusHost(login));
    bool answered = false;
    // Enter in the host box acts as OK.
    wxTEST_DIALOG(
        {
            keys.Char(WXK_RETURN);
            test::waitFor([&] { return answered; }, test::kSlowLimit);
        },
        ExpectMessage(
            kNoConnection, "NOTE", wxOK | wxICON_ERROR, [&] { answered = true; }, ftp::kReasonRefused));
    test::flushEvents();
    EXPECT_EQ(loginDialog(), login) << "the dialog stays after a failure";

    ASSERT_TRUE(focusHost(login));
    // With no connect running, Escape closes the dialog entirely.
    keys.Char(WXK_ESCAPE);
    EXPECT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(transferWindow(), nullptr);
}

TEST_F(VaultLogin, CancelClosesWithoutConnecting)
{
    FTPLogin* login = openLogin("ftp.x.test", "u", "p");
    click(login->Cancel);
    EXPECT_TRUE(test::waitFor([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(transferWindow(), nullptr);
}

TEST_F(VaultLogin, BrowseListsTheFreeSpaceSites)
{
    FTPLogin* login = openLogin("ftp.x.test", "u", "p");
    std::string sites;
    // Entries joined with CR LF between them and no trailing separator.
    for (const std::string& site : vault::freeSpaceSites())
        sites += (sites.empty() ? "" : "\r\n") + site;
    // Example: sites "a", "b", "c", "d" give "a\r\nb\r\nc\r\nd", three '\n', so exactly four sites
    // are listed.
    EXPECT_EQ(std::count(sites.begin(), sites.end(), '\n'), 3);
    wxTEST_DIALOG(click(login->Command1), ExpectMessage(sites, "申请空间的网站", wxOK | wxICON_NONE));
    EXPECT_EQ(loginDialog(), login);
}

TEST_F(VaultLogin, SettingsSaveWritesTheFileAndFillsTheLoginDialog)
{
    FTPLogin* login = openLogin("ftp.x.test", "lumora", "482915");
    click(login->Command2);
    setftp1* settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->GetTitle(), wxString::FromUTF8("设置FTP地址"));
    // Text1 holds the host, Text2 the password and Text3 the user, as these checks show.
    EXPECT_EQ(text(settings->Text1), "ftp.x.test");
    EXPECT_EQ(text(settings->Text2), "482915");
    EXPECT_EQ(text(settings->Text3), "lumora");
    EXPECT_FALSE(settings->Text1->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(settings->Text2->HasFlag(wxTE_PASSWORD));
    // The user box is masked in settings, unlike in the login dialog.
    EXPECT_TRUE(settings->Text3->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(settings->GetBackgroundColour(), platform::kWindowColour);
    EXPECT_EQ(unwrapped(settings->Label3),
              "注意:添入此项后,该FTP地址即主页空间地址,成为本软件默认地址,在登入对话框中直接登入即可。"
              "但是为了安全起见尽量不要添写密码。");
    expectAllVisible(settings);

    // The password stays off the machine unless the user asks for it.
    EXPECT_EQ(settings->SavePassword->GetLabel(), wxString::FromUTF8("在本机保存密码(网吧中不要选)"));
    EXPECT_FALSE(settings->SavePassword->GetValue());
    // The trailing space is kept in what is saved, in State and in the login boxes.
    settings->Text1->ChangeValue("ftp.home.test ");
    settings->Text3->ChangeValue("me");
    settings->Text2->ChangeValue("abc");
    click(settings->Command1);
    EXPECT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    // Each field is padded to 30 characters: "ftp.home.test " is 14 plus 16 spaces, "me" plus 28,
    // and the password field 30 spaces because SavePassword is off; CR LF ends the line.
    EXPECT_EQ(test::readFile(m_appDir / "ftp.txt"),
              "ftp.home.test " + std::string(16, ' ') + "me" + std::string(28, ' ') + std::string(30, ' ') + "\r\n");
    EXPECT_EQ(text(login->Password), "abc") << "typed for this run, it still connects";
    click(login->Command2);
    settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->SavePassword->GetValue()) << "off each time";
    settings->Text2->ChangeValue("abc");
    // Password saving asked for this time.
    settings->SavePassword->SetValue(true);
    click(settings->Command1);
    EXPECT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    // With SavePassword on, the field holds "bdf" plus 27 spaces, 30 in all, not the typed "abc".
    EXPECT_EQ(test::readFile(m_appDir / "ftp.txt"), "ftp.home.test " + std::string(16, ' ') + "me" +
                                                        std::string(28, ' ') + "bdf" + std::string(27, ' ') + "\r\n");
    EXPECT_TRUE(state().ftpset);
    EXPECT_EQ(state().ftphost, "ftp.home.test ");
    EXPECT_EQ(state().ftpuser, "me");
    EXPECT_EQ(state().ftppass, "abc");
    EXPECT_EQ(text(login->Host), "ftp.home.test ");
    EXPECT_EQ(text(login->UserName), "me");
    EXPECT_EQ(text(login->Password), "abc");

    // Readable by the user alone: the scrambling hides nothing.
#ifdef _WIN32
    EXPECT_TRUE(platform::readPrivateFile(m_appDir / "ftp.txt")) << "an access list naming the user alone";
#else
    // Exactly owner read and write; masking with perms::all drops any bits outside the permission
    // set.
    EXPECT_EQ(fs::status(m_appDir / "ftp.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    // 设置FTP opens again, with the saved address, so that a typo can be mended.
    click(login->Command2);
    settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(text(settings->Text1), "ftp.home.test ");
    EXPECT_EQ(text(settings->Text3), "me");
    settings->Text3->ChangeValue("me2");
    click(settings->Command1);
    EXPECT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    EXPECT_EQ(state().ftpuser, "me2");
    EXPECT_EQ(text(login->UserName), "me2");

    // 取消 closes without saving.
    click(login->Command2);
    settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->Command3->GetLabel(), wxString::FromUTF8("取消"));
    settings->Text3->ChangeValue("not saved");
    click(settings->Command3);
    EXPECT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    EXPECT_EQ(state().ftpuser, "me2");
    EXPECT_EQ(text(login->UserName), "me2");
    // The file still holds me2, so 取消 wrote nothing.
    EXPECT_NE(test::readFile(m_appDir / "ftp.txt").find("me2"), std::string::npos);
}

TEST_F(VaultLogin, ChosenConnectionsAreSavedAndTheTransferWindowRunsOnThem)
{
    test::FtpServer server;
    FTPLogin* login = openLogin(server.host(), server.user(), server.password());
    click(login->Command2);
    setftp1* settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    // Three is the default among four choices.
    EXPECT_EQ(settings->Connections->GetStringSelection(), "3");
    EXPECT_EQ(settings->Connections->GetCount(), 4u);
    // Index 0 shows "1", as the reopened window confirms.
    settings->Connections->SetSelection(0);
    click(settings->Command1);
    EXPECT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    EXPECT_EQ(state().ftpconnections, 1);
    // The choice goes into ftp.txt as a line of its own at the end.
    EXPECT_TRUE(test::readFile(m_appDir / "ftp.txt").ends_with("\r\nconnections=1\r\n"));

    // Shown again as saved; 还原 goes back to the default in the box only.
    click(login->Command2);
    settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->Connections->GetStringSelection(), "1");
    // Command2 (还原) resets only the choice in the box.
    click(settings->Command2);
    EXPECT_EQ(settings->Connections->GetStringSelection(), "3");
    // Command3 cancels, so the saved 1 stays in State.
    click(settings->Command3);
    EXPECT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    EXPECT_EQ(state().ftpconnections, 1);

    click(login->OK);
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit));
    Main* main = transferWindow();
    // Waits until the transfer window settles before reading the session's connection count.
    ASSERT_TRUE(test::waitFor([&] { return main->settled(); }, test::kSlowLimit));
    EXPECT_EQ(main->session().connections(), 1);
}

TEST_F(VaultLogin, SettingsClosedWithoutSavingLeaveTheButtonUsable)
{
    FTPLogin* login = openLogin("ftp.x.test", "u", "p");
    click(login->Command2);
    ASSERT_NE(settingsWindow(), nullptr);
    // A second press while the window is open.
    click(login->Command2);
    EXPECT_EQ(std::count_if(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                            [](wxWindow* w) { return w->GetName() == "setftp1"; }),
              1)
        << "a second press raises the open window";
    // A plain Close, not forced: the window goes without saving.
    settingsWindow()->Close();
    ASSERT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    click(login->Command2);
    EXPECT_NE(settingsWindow(), nullptr);
    // Nothing saved by opening, raising and closing.
    EXPECT_FALSE(state().ftpset);
    EXPECT_FALSE(fs::exists(m_appDir / "ftp.txt"));
}

TEST_F(VaultLogin, SettingsRefuseWhatCannotBeSavedAndStayOpen)
{
    FTPLogin* login = openLogin("ftp.x.test", "u", "p");
    // An existing file, which a refused save must leave as it is.
    test::writeFile(m_appDir / "ftp.txt", "old\r\n");
    click(login->Command2);
    setftp1* settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    // Whether the password fits the file matters once it is to go there.
    settings->SavePassword->SetValue(true);
    struct Case {
        std::string host, user, password, message;
    };
    // A host one character over the 30 limit, a password the file cannot hold, and a host whose
    // last bytes form a character outside what the file holds, as the expected messages say.
    const Case cases[] = {
        {std::string(31, 'h'), "u", "p", "主机、用户名和密码都不能超过30个字符!"},
        {"h", "u", "zzzzzz", "密码中有无法保存的字符,请换一个密码!"},
        {"h\xF0\x9F\x98\x80", "u", "p", "主机或用户名中有无法保存的字符!"},
    };
    for (const Case& c : cases) {
        settings->Text1->ChangeValue(wxString::FromUTF8(c.host));
        settings->Text3->ChangeValue(wxString::FromUTF8(c.user));
        settings->Text2->ChangeValue(wxString::FromUTF8(c.password));
        wxTEST_DIALOG(click(settings->Command1), ExpectMessage(c.message, "Note", wxOK | wxICON_EXCLAMATION));
        EXPECT_EQ(settingsWindow(), settings);
    }
    // A file that cannot be written is reported too.
    fs::remove(m_appDir / "ftp.txt");
    // A file written under the path ftp.txt leaves that path unwritable as a file.
    test::writeFile(m_appDir / "ftp.txt" / "in the way", "x");
    settings->Text1->ChangeValue("h");
    wxTEST_DIALOG(click(settings->Command1),
                  ExpectMessage("无法写入ftp.txt,地址没有保存!", "Note", wxOK | wxICON_EXCLAMATION));
    EXPECT_EQ(settingsWindow(), settings);
    // State and the login dialog keep the earlier address after every refusal.
    EXPECT_FALSE(state().ftpset);
    EXPECT_EQ(state().ftphost, "ftp.x.test");
    EXPECT_EQ(text(login->Host), "ftp.x.test");
}

TEST_F(VaultLogin, RestoredDefaultsSavedThenConnectAsTheDefaultAccount)
{
    test::FtpServer server;
    fs::create_directories(server.home() / "public_html" / "UserOicq");
    // The provider's default host is this server.
    auto* login = new FTPLogin(state(), providerOf(server, true));
    login->Show();
    click(login->Command2);
    setftp1* settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    settings->Text1->ChangeValue("elsewhere.test");
    // Command2 (还原) overwrites the typed host with the provider's defaults.
    click(settings->Command2);
    EXPECT_EQ(text(settings->Text1), server.host());
    EXPECT_EQ(text(settings->Text3), "7710732");
    EXPECT_EQ(text(settings->Text2), "482915");
    EXPECT_FALSE(fs::exists(m_appDir / "ftp.txt")) << "还原 only fills the boxes";
    // The fixture loaded no address, and 还原 does not set one.
    EXPECT_TRUE(state().ftphost.empty());

    // Saved without SavePassword.
    click(settings->Command1);
    EXPECT_TRUE(test::waitFor([] { return settingsWindow() == nullptr; }));
    EXPECT_EQ(text(login->UserName), "7710732");
    // The login dialog's boxes take the saved user and the placeholder.
    EXPECT_EQ(text(login->Password), "482915");
    click(login->OK);
    ASSERT_TRUE(test::waitFor([] { return !loginDialog() && transferWindow(); }, test::kSlowLimit))
        << "connected on the worker";
    Main* main = transferWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->ftp().connected());
    EXPECT_TRUE(test::waitFor([&] { return main->ftp().remoteFolder() == "/public_html/UserOicq"; }, test::kSlowLimit));
    // The placeholder, not the provider's password, stays in State after the connect.
    EXPECT_EQ(state().ftpuser, "7710732") << "the placeholders stay in the current address";
}

} // namespace
} // namespace lumora
