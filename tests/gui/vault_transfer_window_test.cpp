// The transfer window on a real display, against a real FTP server, with the OICQ
// folder in a throw-away Wine prefix.
#include "vault/ui/transfer_window.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "support/emulated_link.h"
#include "support/ftp_server.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using platform::fromUtf8;

using test::ExpectBox;

// Returns the list box's entries as sorted UTF-8 strings, so comparisons do not depend on listing
// order. Where order matters, as for ".", it is checked on its own.
std::vector<std::string> itemsOf(const wxListBox* list)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        items.push_back(list->GetString(i).utf8_string());
    std::sort(items.begin(), items.end());
    return items;
}

using test::namesIn;

using test::click;

// SetValue alone sends no wxEVT_RADIOBUTTON, so the event is built and processed here as a user's
// click would be.
void choose(wxRadioButton* option)
{
    option->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, option->GetId());
    event.SetEventObject(option);
    event.SetInt(1);
    option->ProcessWindowEvent(event);
}

void doubleClick(wxListBox* list, const wxString& entry)
{
    // A missing entry fails the ASSERT, which returns from this void helper before anything is
    // sent.
    const int index = list->FindString(entry);
    ASSERT_NE(index, wxNOT_FOUND) << entry.utf8_string();
    // The entry is selected first, so a handler reading the selection sees the same entry the
    // event names.
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX_DCLICK, list->GetId());
    event.SetEventObject(list);
    event.SetInt(index);
    event.SetString(entry);
    list->ProcessWindowEvent(event);
}

// The window's work runs on its own thread: wait until it is through and the
// window shows what it reported.
void settle(Main* window)
{
    EXPECT_TRUE(test::waitFor([&] { return window->settled(); }, test::kSlowLimit));
}

void clickAndSettle(wxButton* button, Main* window)
{
    click(button);
    settle(window);
}

class TransferWindowTest : public test::GuiTest {
protected:
    // Options are passed through so subclasses can slow the server down.
    explicit TransferWindowTest(test::FtpServerOptions server = {}) : m_server(std::move(server)) {}

    void SetUp() override
    {
        // The local side holds two records and a subfolder, old, under the user's folder. The
        // server root holds one folder and one file, so both panes list something from the start.
        m_prefix.folder("C:\\OICQ\\12345\\old");
        m_prefix.file("C:\\OICQ\\12345\\a.txt", "first record");
        m_prefix.file("C:\\OICQ\\12345\\b.txt", "second record");
        fs::create_directories(m_server.home() / "public_html");
        test::writeFile(m_server.home() / "readme.txt", "server file");
        m_ts.state.oicqpath = "C:\\OICQ";
        m_ts.state.qqnumber = "12345";
    }

    // As the login dialog does it: load hidden, connect, show.
    Main* open()
    {
        auto* window = new Main(m_ts.state);
        window->ftp().setHost(m_server.host());
        window->ftp().setUserName(m_server.user());
        window->ftp().setPassword(m_server.password());
        EXPECT_TRUE(window->ftp().connect());
        window->Show();
        return window;
    }

    Main* openListed()
    {
        Main* window = open();
        // Showing the window lists both sides.
        EXPECT_TRUE(test::waitUntilActive(window));
        // readme.txt makes the remote list non-empty once the first listing arrives. Waiting on
        // it, then settling, means both panes are filled.
        EXPECT_TRUE(test::waitFor([&] { return window->RemoteFiles->GetCount() > 0; }, test::kSlowLimit));
        settle(window);
        return window;
    }

    void TearDown() override
    {
        test::GuiTest::TearDown();
        // Threads of closed windows wind down before the server goes.
        EXPECT_TRUE(test::waitFor([] { return Main::enginesAlive() == 0; }, std::chrono::seconds(20)));
    }

    // The host path of the user's record folder inside the Wine prefix.
    fs::path localRecords() const { return m_prefix.host("C:\\OICQ\\12345"); }

    test::TestState m_ts;
    test::WinePrefix m_prefix{"c"};
    test::FtpServer m_server;
};

TEST_F(TransferWindowTest, ButtonsWaitForTheFirstListing)
{
    auto* window = new Main(m_ts.state);
    window->ftp().setHost(m_server.host());
    window->ftp().setUserName(m_server.user());
    window->ftp().setPassword(m_server.password());
    // Connecting does not list anything, so both buttons stay off until the window is shown and
    // the first listing comes back.
    ASSERT_TRUE(window->connect());
    EXPECT_FALSE(window->Command1->IsEnabled());
    EXPECT_FALSE(window->Command2->IsEnabled());
    window->Show();
    // Pressed at once, before the panes were listed: nothing happens.
    click(window->Command1);
    settle(window);
    EXPECT_FALSE(fs::exists(m_server.home() / "12345"));
    EXPECT_EQ(itemsOf(window->LocalFiles), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(window->Command1->IsEnabled());
    EXPECT_TRUE(window->Command2->IsEnabled());
}

TEST_F(TransferWindowTest, FirstActivationListsBothPanes)
{
    Main* window = openListed();

    // The shown window is the one registered as loaded under "Main".
    EXPECT_EQ(platform::loadedWindow("Main"), window);
    EXPECT_EQ(window->GetTitle().utf8_string(), "保存聊天记录");
    EXPECT_EQ(window->LocalPWD->GetLabel().utf8_string(), "C:\\OICQ\\12345");
    // The local directory pane lists "." and ".." as well as real folders.
    EXPECT_EQ(itemsOf(window->LocalDirectories), (std::vector<std::string>{".", "..", "old"}));
    EXPECT_EQ(window->LocalDirectories->GetString(0), ".");
    EXPECT_EQ(itemsOf(window->LocalFiles), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(window->RemotePWD->GetLabel(), "/");
    EXPECT_EQ(itemsOf(window->RemoteDirectories), (std::vector<std::string>{"public_html"}));
    EXPECT_EQ(itemsOf(window->RemoteFiles), (std::vector<std::string>{"readme.txt"}));
    // Binary mode is the default, both in the radio button and on the FTP connection.
    EXPECT_TRUE(window->BinaryMode->GetValue());
    EXPECT_TRUE(window->ftp().binary());
    EXPECT_TRUE(window->Label1->GetLabel().empty());
    EXPECT_EQ(window->Command1->GetToolTipText().utf8_string(),
              "注意:上传之前先应把上次的聊天记录下载下来,否则容易覆盖。");
    EXPECT_EQ(window->Command2->GetToolTipText().utf8_string(), "下载上次的聊天记录。");
    // Every control must be on screen and wholly inside the window: its rect clipped to the
    // window's must keep the full size.
    for (wxWindow* control : std::initializer_list<wxWindow*>{
             window->LocalPWD, window->LocalDirectories, window->LocalFiles, window->RemotePWD,
             window->RemoteDirectories, window->RemoteFiles, window->BinaryMode, window->ASCIIMode, window->Command1,
             window->Command2, window->Label1, window->Exit, window->About, window->Progress}) {
        EXPECT_TRUE(control->IsShownOnScreen()) << control->GetName();
        const wxRect inside = control->GetScreenRect().Intersect(window->GetScreenRect());
        // A size smaller than the control's own means part of it lies outside the window.
        EXPECT_EQ(inside.GetSize(), control->GetScreenRect().GetSize()) << control->GetName() << " is cut off";
    }
}

TEST_F(TransferWindowTest, DoubleClickMovesTheLocalPaneAndReportsVanishedFolders)
{
    Main* window = openListed();

    // Moving up to C:\OICQ shows the user folder 12345, and the file pane is empty because no file
    // lies at that level.
    doubleClick(window->LocalDirectories, "..");
    settle(window);
    EXPECT_EQ(window->LocalPWD->GetLabel().utf8_string(), "C:\\OICQ");
    EXPECT_EQ(itemsOf(window->LocalDirectories), (std::vector<std::string>{".", "..", "12345"}));
    EXPECT_TRUE(itemsOf(window->LocalFiles).empty());

    doubleClick(window->LocalDirectories, "12345");
    settle(window);
    EXPECT_EQ(window->LocalPWD->GetLabel().utf8_string(), "C:\\OICQ\\12345");
    // The folder is removed on disk while still listed, so the double-click targets a folder that
    // no longer exists.
    fs::remove(localRecords() / "old");
    {
        // The failure is reported in a box titled "Lumora", and the pane stays where it was.
        wxTEST_DIALOG(doubleClick(window->LocalDirectories, "old");
                      settle(window), ExpectBox(kUnableToChange, "Lumora", wxOK | wxICON_EXCLAMATION));
    }
    EXPECT_EQ(window->LocalPWD->GetLabel().utf8_string(), "C:\\OICQ\\12345");
}

TEST_F(TransferWindowTest, ModeButtonsSetTheBinaryFlag)
{
    Main* window = openListed();
    choose(window->ASCIIMode);
    settle(window);
    EXPECT_FALSE(window->ftp().binary());
    choose(window->BinaryMode);
    settle(window);
    EXPECT_TRUE(window->ftp().binary());
}

TEST_F(TransferWindowTest, UploadButtonStoresTheRecordsAndDeletesThemOnYes)
{
    Main* window = openListed();
    bool buttonsOffDuringRun = false;
    {
        // whileShown samples the controls while the delete question is open. Buttons and mode
        // radios must all be off during the run. Answering Yes deletes the uploaded local records.
        wxTEST_DIALOG(clickAndSettle(window->Command1, window),
                      ExpectBox(kAskDelete, "Note", wxYES_NO | wxICON_INFORMATION, wxID_YES).whileShown([&] {
                          buttonsOffDuringRun = !window->Command1->IsEnabled() && !window->Command2->IsEnabled() &&
                                                !window->BinaryMode->IsEnabled() && !window->ASCIIMode->IsEnabled();
                      }));
    }
    EXPECT_TRUE(buttonsOffDuringRun);

    // The upload goes into a server folder named by qqnumber. The local side keeps only the
    // subfolder, since Yes deleted both records.
    EXPECT_EQ(namesIn(m_server.home() / "12345"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(test::readFile(m_server.home() / "12345" / "a.txt"), "first record");
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"old"}));
    EXPECT_TRUE(itemsOf(window->LocalFiles).empty());
    // After the upload the remote pane sits in the user folder, and the state records this in
    // inuserdir.
    EXPECT_EQ(window->RemotePWD->GetLabel(), "/12345");
    EXPECT_EQ(itemsOf(window->RemoteFiles), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(window->Label1->GetLabel().empty());
    EXPECT_TRUE(window->Command1->IsEnabled());
    EXPECT_TRUE(window->BinaryMode->IsShown());
    EXPECT_TRUE(m_ts.state.inuserdir);

    // And back again, as on the next visit.
    clickAndSettle(window->Command2, window);
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"a.txt", "b.txt", "old"}));
    EXPECT_EQ(window->Label1->GetLabel().utf8_string(), kDownloadDone);
    EXPECT_TRUE(m_ts.state.downdone);
}

TEST_F(TransferWindowTest, ProgressNamesTheFileAndCountsFilesDoneOfAll)
{
    // Three 20,000,000-byte files plus a.txt and b.txt make five files, hence the "/ 5" counts
    // below.
    for (const char* name : {"c.bin", "d.bin", "e.bin"})
        m_prefix.file(std::string("C:\\OICQ\\12345\\") + name, std::string(20'000'000, 'z'));
    Main* window = openListed();
    // One connection, so files go up one after another and the count climbs step by step.
    window->setConnections(1);
    std::vector<wxString> texts;
    bool wholeEarly = false;
    {
        wxTEST_DIALOG(click(window->Command1);
                      test::runUntil([&] { return window->settled(); }, test::kSlowLimit,
                                     [&] {
                                         // Each distinct label is kept once, in the order it
                                         // appeared.
                                         const wxString text = window->ProgressText->GetLabel();
                                         if (!text.empty() && (texts.empty() || texts.back() != text))
                                             texts.push_back(text);
                                         // Whole only with every file through.
                                         if (window->Progress->GetValue() >= window->Progress->GetRange() &&
                                             !text.Contains("5 / 5"))
                                             wholeEarly = true;
                                     }),
                      ExpectBox(kAskDelete, "Note", wxYES_NO | wxICON_INFORMATION, wxID_NO));
    }
    ASSERT_FALSE(texts.empty());
    // Some label must name a .bin file, followed by two spaces, and carry a count out of five.
    const bool counted = std::any_of(texts.begin(), texts.end(), [](const wxString& text) {
        return text.Contains(".bin  ") && text.Contains(" / 5");
    });
    EXPECT_TRUE(counted) << texts.front().utf8_string() << " ... " << texts.back().utf8_string();
    EXPECT_FALSE(wholeEarly) << "whole before the run was through";
    EXPECT_TRUE(window->ProgressText->GetLabel().empty()) << "the run's figures go with it";
}

// The line counts the files the server has confirmed: while the last file is
// still on its way to a slow server (32 KB a second) it reads "1 / 2", never
// "2 / 2"; once the run is through, up to its question, it shows the last file
// whole, not as nothing of nothing.
class TransferWindowSlowServer : public TransferWindowTest {
protected:
    TransferWindowSlowServer() : TransferWindowTest(slowServer()) {}

    static test::FtpServerOptions slowServer()
    {
        test::FtpServerOptions options;
        // 32 * 1024 = 32,768, the per-second throttle of the slow server.
        options.throttle = 32 * 1024;
        return options;
    }
};

TEST_F(TransferWindowSlowServer, ProgressCountsConfirmedFilesAndEndsWithTheLastOneWhole)
{
    // Without a.txt and b.txt the run has exactly the two 100,000-byte files.
    fs::remove(localRecords() / "a.txt");
    fs::remove(localRecords() / "b.txt");
    const std::vector<std::string> names{"c.bin", "d.bin"};
    for (const auto& name : names)
        m_prefix.file("C:\\OICQ\\12345\\" + name, std::string(100'000, 'z'));
    Main* window = openListed();
    window->setConnections(1);
    const fs::path remote = m_server.home() / "12345";
    // One record on the server under its own name, the other's copy still
    // coming in under its temporary name.
    const auto lastOneMoving = [&] {
        int stored = 0;
        bool coming = false;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(remote, ec)) {
            const std::string name = entry.path().filename().string();
            stored += std::find(names.begin(), names.end(), name) != names.end() ? 1 : 0;
            coming = coming || name.ends_with(".lumora-part");
        }
        return stored == 1 && coming;
    };
    std::vector<wxString> whileLastMoved;
    wxString atTheEnd;
    {
        wxTEST_DIALOG(click(window->Command1);
                      test::runUntil([&] { return window->settled(); }, test::kSlowLimit,
                                     [&] {
                                         const wxString text = window->ProgressText->GetLabel();
                                         // Labels are collected only while the last file is still
                                         // arriving.
                                         if (lastOneMoving() && !text.empty())
                                             whileLastMoved.push_back(text);
                                     }),
                      ExpectBox(kAskDelete, "Note", wxYES_NO | wxICON_INFORMATION, wxID_NO).whileShown([&] {
                          // Read while the delete question is open, which is after the transfers
                          // and before the figures are cleared.
                          atTheEnd = window->ProgressText->GetLabel();
                      }));
    }
    ASSERT_FALSE(whileLastMoved.empty()) << "the last file was never seen on its way";
    for (const auto& text : whileLastMoved)
        EXPECT_FALSE(text.Contains("2 / 2")) << text.utf8_string();
    EXPECT_TRUE(std::any_of(whileLastMoved.begin(), whileLastMoved.end(), [](const wxString& text) {
        return text.Contains("    1 / 2");
    })) << whileLastMoved.back().utf8_string();
    // 100,000 bytes are 97.66 KiB, shown as "97 KB". The line shows the last file complete and
    // both files counted.
    EXPECT_TRUE(atTheEnd.Contains("  97 KB / 97 KB    2 / 2")) << atTheEnd.utf8_string();
    // The final figures must not fall back to an empty size pair.
    EXPECT_FALSE(atTheEnd.Contains("0 B / 0 B")) << atTheEnd.utf8_string();
    EXPECT_TRUE(window->ProgressText->GetLabel().empty()) << "the run's figures go with it";
}

// A café's modem line (32 kbit/s, 50 ms away): the record goes up while the
// window keeps answering its events, through the long drain at the end too.
TEST_F(TransferWindowTest, SlowLineLeavesTheWindowAnswering)
{
    // GTEST_SKIP returns from the test, with the reason why the line could not be set up.
    if (const auto reason = test::EmulatedLink::unavailable(); !reason.empty())
        GTEST_SKIP() << "no emulated line: " << reason;
    test::EmulatedLink link(25, 0.032);
    test::TempDir serverDir;
    const fs::path home = serverDir / "home";
    fs::create_directories(home);
    // vsftpd serves `home` from the server side of the line, and this is the host the window
    // connects to.
    const std::string host = link.startVsftpd(home);
    // 150,000 bytes, enough to keep the line busy for many seconds.
    const std::string record(150'000, 'r');
    m_prefix.file("C:\\OICQ\\12345\\msg.dat", record);

    Main* window = nullptr;
    {
        // The window's thread starts on the client side of the line.
        test::EmulatedLink::ClientSide clientSide(link);
        // The ClientSide scope ends right after construction. The calls that follow run outside
        // it.
        window = new Main(m_ts.state);
    }
    window->ftp().setHost(host);
    window->ftp().setUserName("anonymous");
    window->ftp().setPassword("lumora@example.com");
    ASSERT_TRUE(window->connect());
    window->Show();
    // The remote pane shows vsftpd's home path once the first listing has come across the line.
    ASSERT_TRUE(test::waitFor([&] { return window->RemotePWD->GetLabel() == home.string(); }, test::kSlowLimit));
    settle(window);

    // Each round of runUntil's callback measures the gap since the previous round. The largest gap
    // is the longest stretch the event loop went without running.
    auto last = std::chrono::steady_clock::now();
    auto longestSilence = std::chrono::steady_clock::duration::zero();
    {
        wxTEST_DIALOG(click(window->Command1);
                      test::runUntil([&] { return window->settled(); }, std::chrono::seconds(150),
                                     [&] {
                                         const auto now = std::chrono::steady_clock::now();
                                         longestSilence = std::max(longestSilence, now - last);
                                         last = now;
                                     }),
                      ExpectBox(kAskDelete, "Note", wxYES_NO | wxICON_INFORMATION, wxID_NO));
    }
    // The record arrived byte for byte, despite the slow line.
    EXPECT_EQ(test::readFile(home / "12345" / "msg.dat"), record);
    // Not a speed check: a window blocked by the line is silent for many seconds.
    EXPECT_LT(longestSilence, std::chrono::seconds(2));
    window->Close(true);
    EXPECT_TRUE(test::waitFor([] { return Main::enginesAlive() == 0; }, std::chrono::seconds(20)));
}

// Closes the window the way the program's end does, while big.bin moves; tells
// what was true right after the close.
struct CloseDuringRun {
    // Set once the close has been issued. runUntil waits on it.
    bool closed = false;
    // Whether the weak reference was already cleared after one flush of events.
    bool goneAtOnce = false;
    // Starts true so that a close that never happened fails any check expecting false.
    bool loadedAfterClose = true;
};

// `moving` tells, from the files on either side, that big.bin is on its way: the
// window shows progress only every so often. The server's slow line keeps the file
// moving for many seconds after that, so the close lands in the middle of it.
CloseDuringRun closeWhileBigFileMoves(Main* window, wxButton* button, const std::function<bool()>& moving,
                                      const std::function<void()>& before = {})
{
    // Clears itself when the window is destroyed, so the checks never touch a freed window.
    wxWeakRef<Main> alive(window);
    CloseDuringRun result;
    click(button); // no question and no message may come
    test::runUntil([&] { return result.closed; }, test::kSlowLimit,
                   [&] {
                       // The close happens once only, while the window is alive, its session is
                       // running and `moving` sees the file under way.
                       if (!result.closed && alive && alive->session().runningNow() && moving()) {
                           // Runs just before the close. One test freezes the server here.
                           if (before)
                               before();
                           result.closed = true;
                           alive->Close(true);
                           // Checked right after Close, before any further events are processed.
                           result.loadedAfterClose = platform::loadedWindow("Main") != nullptr;
                           // Gone with the next round of events, whatever the line does.
                           test::flushEvents();
                           result.goneAtOnce = !alive;
                       }
                   });
    // After the close, the window must be destroyed and every engine thread must end.
    EXPECT_TRUE(test::waitFor([&] { return !alive; }));
    EXPECT_TRUE(test::waitFor([] { return Main::enginesAlive() == 0; }, std::chrono::seconds(30)))
        << "the window's thread winds down";
    return result;
}

// A file that takes many seconds on the server's slow line (64 KB a second, in
// bursts) and shows as moving after its first 100 KB. Each number of connections a
// run may use.
class TransferWindowClose : public TransferWindowTest, public ::testing::WithParamInterface<int> {
protected:
    // About 30 seconds on the 64 KiB/s line (2,000,000 / 65,536 is about 30.5), enough time for
    // the close to land mid-file.
    static constexpr std::size_t kBigFile = 2'000'000;
    // Bytes a temporary copy must exceed before it counts as moving.
    static constexpr std::uintmax_t kUnderWay = 100'000;

    TransferWindowClose() : TransferWindowTest(slowLine()) {}

    static test::FtpServerOptions slowLine()
    {
        test::FtpServerOptions options;
        options.throttle = 64 * 1024;
        return options;
    }

    // Part of big.bin is in `folder` under a temporary name of its own.
    static std::function<bool()> partOfBigFileIn(const fs::path& folder)
    {
        return [folder] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                const std::string name = entry.path().filename().string();
                // A temporary copy is any name other than big.bin that starts with "big.bin" or
                // ends with ".part".
                const bool temporary = name != "big.bin" && (name.starts_with("big.bin") || name.ends_with(".part"));
                // Files of 100,000 bytes or less, or whose size cannot be read, do not count.
                if (temporary && entry.file_size(ec) > kUnderWay && !ec)
                    return true;
            }
            return false;
        };
    }
    std::function<bool()> bigFileGoingUp() const { return partOfBigFileIn(m_server.home() / "12345"); }
    std::function<bool()> bigFileComingDown() const { return partOfBigFileIn(localRecords()); }
};

TEST_P(TransferWindowClose, ClosingTheWindowDuringAnUploadAbortsItCleanly)
{
    m_prefix.file("C:\\OICQ\\12345\\big.bin", std::string(kBigFile, 'x'));
    Main* window = openListed();
    window->setConnections(GetParam());

    // The close lands during the upload, so no delete question is ever reached.
    const CloseDuringRun close = closeWhileBigFileMoves(window, window->Command1, bigFileGoingUp());

    EXPECT_TRUE(close.closed);
    EXPECT_TRUE(close.goneAtOnce) << "the window does not wait for the transfer";
    EXPECT_FALSE(close.loadedAfterClose) << "a window on its way out is not the loaded one";
    EXPECT_EQ(platform::loadedWindow("Main"), nullptr);
    // The server never gets big.bin under its final name, and the local copy keeps its full size.
    EXPECT_FALSE(fs::exists(m_server.home() / "12345" / "big.bin"));
    EXPECT_EQ(fs::file_size(localRecords() / "big.bin"), kBigFile);
    // Nothing local was deleted or added by the aborted run.
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"a.txt", "b.txt", "big.bin", "old"}));
    // The state does not record the user folder, because the upload never completed.
    EXPECT_FALSE(m_ts.state.inuserdir);
}

TEST_P(TransferWindowClose, ClosingTheWindowDuringADownloadKeepsTheOldFile)
{
    // The server's big.bin is 2,000,000 bytes, and c.txt makes the download more than one file.
    // The local big.bin is an old, different copy.
    test::writeFile(m_server.home() / "12345" / "big.bin", std::string(kBigFile, 'y'));
    test::writeFile(m_server.home() / "12345" / "c.txt", "third");
    m_prefix.file("C:\\OICQ\\12345\\big.bin", "the old copy");
    Main* window = openListed();
    window->setConnections(GetParam());

    const CloseDuringRun close = closeWhileBigFileMoves(window, window->Command2, bigFileComingDown());

    EXPECT_TRUE(close.closed);
    EXPECT_TRUE(close.goneAtOnce);
    // The old local copy is untouched, and no partial download is left behind under a .part name.
    EXPECT_EQ(test::readFile(localRecords() / "big.bin"), "the old copy");
    for (const auto& name : namesIn(localRecords()))
        EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_FALSE(m_ts.state.downdone);
}

TEST_P(TransferWindowClose, ClosingWhileTheServerHangsDoesNotWaitForIt)
{
    m_prefix.file("C:\\OICQ\\12345\\big.bin", std::string(kBigFile, 'x'));
    Main* window = openListed();
    window->setConnections(GetParam());

    // The server stops answering just before the close. The window must still be gone after one
    // flush.
    const CloseDuringRun close =
        closeWhileBigFileMoves(window, window->Command1, bigFileGoingUp(), [&] { m_server.freeze(); });

    EXPECT_TRUE(close.closed);
    EXPECT_TRUE(close.goneAtOnce);
    EXPECT_EQ(fs::file_size(localRecords() / "big.bin"), kBigFile);
}

// Each close test runs with one, two, three and four connections.
INSTANTIATE_TEST_SUITE_P(Connections, TransferWindowClose, ::testing::Values(1, 2, 3, 4));

TEST_F(TransferWindowTest, ExitClosesAndDisconnects)
{
    Main* window = openListed();
    wxWeakRef<Main> alive(window);
    click(window->Exit);
    // The Exit button destroys the window and unregisters it.
    EXPECT_TRUE(test::waitFor([&] { return !alive; }));
    EXPECT_EQ(platform::loadedWindow("Main"), nullptr);
}

// Left alone, the window logs out, forgets the password and goes, and says why:
// the next user of the machine finds no live session.
TEST_F(TransferWindowTest, LeftAloneItLogsOutForgetsThePasswordAndCloses)
{
    // A stored password, so the test can check that the idle close clears it.
    m_ts.state.ftppass = m_server.password();
    Main* window = openListed();
    // At least one open server session before idling, so the drop to zero below shows a logout.
    EXPECT_GE(m_server.openSessions(), 1);
    // 1.5 seconds without input closes the window.
    window->setIdleLimit(std::chrono::milliseconds(1500));
    wxWeakRef<Main> alive(window);
    {
        // runUntil keeps events flowing until the window is gone. The idle close must announce
        // itself with kIdleClosed.
        wxTEST_DIALOG(EXPECT_TRUE(test::runUntil([&] { return !alive; }, std::chrono::seconds(60))),
                      ExpectBox(kIdleClosed, "Note", wxOK | wxICON_INFORMATION));
    }
    EXPECT_EQ(platform::loadedWindow("Main"), nullptr);
    // The idle close wipes the stored password from the shared state.
    EXPECT_TRUE(m_ts.state.ftppass.empty());
    // The server's session count falls to zero once the window has logged out.
    EXPECT_TRUE(test::waitFor([&] { return m_server.openSessions() == 0; }, std::chrono::seconds(20)));
}

TEST_F(TransferWindowTest, InputInAnyOfTheProgramsWindowsAndATransferKeepItOpen)
{
    // 60,000,000 bytes, long enough for the run to outlast the idle limits set below.
    m_prefix.file("C:\\OICQ\\12345\\big.bin", std::string(60'000'000, 'x'));
    Main* window = openListed();
    window->setIdleLimit(std::chrono::milliseconds(2000));
    wxWeakRef<Main> alive(window);
    // A separate top-level frame. Keys sent to it count as input to the program, keeping the
    // transfer window open.
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    other->Show();

    // Keys in another window for well over the limit: the window stays.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A key-down every round for 5 seconds, well past the 2-second limit. The window must still be
    // alive afterwards.
    test::runUntil([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(30),
                   [&] {
                       wxKeyEvent key(wxEVT_KEY_DOWN);
                       key.SetEventObject(other);
                       other->GetEventHandler()->ProcessEvent(key);
                   });
    ASSERT_TRUE(alive);

    // A run longer than the limit, without a key or a click: it goes through to
    // its question; once the user has answered, the window is left alone and goes.
    window->setIdleLimit(std::chrono::milliseconds(1));
    {
        wxTEST_DIALOG(click(window->Command1);
                      EXPECT_TRUE(test::runUntil([&] { return !alive; }, std::chrono::seconds(120))),
                      ExpectBox(kAskDelete, "Note", wxYES_NO | wxICON_INFORMATION, wxID_NO),
                      ExpectBox(kIdleClosed, "Note", wxOK | wxICON_INFORMATION));
    }
    // The whole file reached the server even though the idle limit was far shorter than the run.
    EXPECT_EQ(fs::file_size(m_server.home() / "12345" / "big.bin"), 60'000'000u);
}

} // namespace
} // namespace lumora::vault
