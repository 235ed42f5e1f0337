// The chat-record upload and download against real FTP servers on 127.0.0.1, with
// the OICQ folder in a throw-away Wine prefix and a view that records what the
// user would have seen and answers the questions.
#include "vault/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf8_path.h"
#include "support/emulated_link.h"
#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/host_path.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::FtpServer;
using test::FtpServerOptions;
using test::ok;
using test::readFile;
using test::writeFile;

// One box the user would have seen, in the order shown: question marks what came from ask(), so a
// test can pick the questions from the plain messages, and reason stays empty unless explain()
// filled it with the server's own words.
struct Box {
    std::string text;
    MessageIcon icon;
    std::string title;
    bool question;
    std::string reason = {};
};

// Stands in for the transfer window. It keeps the last listing of each pane, every status line and
// box in order, and each progress report. It answers questions through a replaceable function, so
// tests can read afterwards what a user would have seen.
class RecordingView : public TransferView {
public:
    // The last listing shown in each pane; each showLocal or showRemote call replaces it whole, so
    // it always reflects the latest refresh.
    Listing local;
    Listing remote;
    std::vector<std::string> statuses;
    std::vector<Box> boxes;
    // Counts busy(true) against busy(false). A run that turned busy off as often as on leaves it
    // at 0, which the tests check after uploads and after an abort.
    int busyDepth = 0;
    // Counts only the starts reported to running(), while runningNow keeps the latest state, so a
    // finished or aborted run must end with runningNow false.
    int runs = 0;
    bool runningNow = false;
    // Answers the questions; No unless a test says otherwise.
    std::function<bool(const std::string&)> answer = [](const std::string&) { return false; };
    // Called from progress() with the file and its bytes done. Tests use it to act in the middle
    // of a transfer, such as calling session.abort() or comparing against the server's temporary
    // copy.
    std::function<void(const std::string& file, std::uint64_t done)> onProgress;
    std::vector<TransferProgress> reports;

    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files) override
    {
        local = {folder, directories, files};
    }
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files) override
    {
        remote = {folder, directories, files};
    }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void message(const std::string& text, MessageIcon icon, const std::string& title) override
    {
        boxes.push_back({text, icon, title, false});
    }
    void explain(const std::string& text, const std::string& reason, MessageIcon icon,
                 const std::string& title) override
    {
        boxes.push_back({text, icon, title, false, reason});
    }
    bool ask(const std::string& text, MessageIcon icon, const std::string& title) override
    {
        boxes.push_back({text, icon, title, true});
        // The box is recorded before the answer function runs, so an answer that writes to the
        // records still finds its question among the boxes.
        return answer(text);
    }
    void busy(bool on) override { busyDepth += on ? 1 : -1; }
    void transferring(bool) override {}
    void running(bool on) override
    {
        runningNow = on;
        runs += on ? 1 : 0;
    }
    void progress(const TransferProgress& progress) override
    {
        reports.push_back(progress);
        if (onProgress)
            onProgress(progress.file, progress.fileDone);
    }

    // Filters boxes by the question flag, keeping their order. Boxes from both message() and
    // explain() count as messages.
    std::vector<Box> questions() const
    {
        std::vector<Box> result;
        for (const auto& box : boxes)
            if (box.question)
                result.push_back(box);
        return result;
    }
    std::vector<Box> messages() const
    {
        std::vector<Box> result;
        for (const auto& box : boxes)
            if (!box.question)
                result.push_back(box);
        return result;
    }
};

// Names in a host folder, in UTF-8, hidden ones included, sorted.
std::vector<std::string> namesIn(const fs::path& folder)
{
    // Lists the host folder as it is on disk, unlike the view's panes, so hidden names and
    // subfolders show here. A missing folder gives an empty list, because the error_code overload
    // does not throw.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Taken as u8string so that Chinese names come back as UTF-8 on Windows as well, matching
        // the names the tests wrote.
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes its vector by copy and returns it sorted. Panes list in the order the session gives, so
// tests sort before comparing with a fixed list.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Makes the server refuse to store any name holding the text. The tests then see, for example,
// refused.txt missing from the server while the others arrive.
FtpServerOptions refusing(const std::string& text)
{
    FtpServerOptions options;
    options.refuseStorContaining = text;
    return options;
}

// Makes the server break off the fetch of any name holding the text, which is how a download that
// dies part-way is staged.
FtpServerOptions dropping(const std::string& text)
{
    FtpServerOptions options;
    options.dropRetrContaining = text;
    return options;
}

// Fills size bytes from the index alone, so bigBytes(n) is always the first n bytes of any longer
// bigBytes. The odd multiplier 131 makes i*131 run through all 256 byte values. The i/977 term
// shifts the pattern every 977 bytes so it does not repeat every 256. For example, byte 1 is 131,
// byte 976 is 112, and byte 977 is (127987 + 1) & 0xff = 244.
std::string bigBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

// One user at one OICQ installation, connected to one server, the transfer window's
// core loaded and listed as the window does when it first becomes active.
class VaultTransfer : public ::testing::Test {
protected:
    // Subclasses pass their server options here, usually built by a static function that reads
    // GetParam(); gtest makes the parameter available while the fixture is being constructed.
    explicit VaultTransfer(FtpServerOptions options = {}) : m_server(options) {}

    void SetUp() override
    {
        // Creates C:\OICQ inside the prefix. The record folder C:\OICQ\12345 is left to the tests
        // or to session.load().
        m_prefix.folder("C:\\OICQ");
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = "12345";
    }

    // Loads the core and connects, as the login dialog does; call after laying
    // out the files.
    void open()
    {
        session.load();
        ftp.setHost(m_server.host());
        ftp.setUserName(m_server.user());
        ftp.setPassword(m_server.password());
        // A server that allows few sessions may still count the one that saw
        // it start for a moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Retries at once, with no pause, but only against a server with a login cap and only for
        // five seconds; any other server gets a single attempt. A failing ASSERT here returns from
        // open() only, and the test goes on with the failure recorded.
        while (!ftp.connect() && m_server.options().maxLogins > 0 && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_TRUE(ftp.connected());
        // Lists both panes, so view.local and view.remote hold what the window would show before
        // the first run.
        session.refreshBoth();
    }

    // The host path that the prefix gives to C:\OICQ\12345, the folder of QQ number 12345.
    fs::path localRecords() const { return m_prefix.host("C:\\OICQ\\12345"); }
    // The folder an upload makes or enters on the server, directly under the login's home.
    fs::path remoteRecords() const { return m_server.home() / "12345"; }
    // Names are UTF-8: on Windows a plain std::string would join the path in
    // another code page.
    void local(const std::string& name, const std::string& bytes) const
    {
        writeFile(localRecords() / platform::utf8Path(name), bytes);
    }
    void remote(const std::string& name, const std::string& bytes) const
    {
        writeFile(remoteRecords() / platform::utf8Path(name), bytes);
    }

    // Members are built in declaration order. The session keeps state, ftp and view, so it must
    // come after all three, and m_server takes its options from the constructor.
    test::WinePrefix m_prefix{"c"};
    FtpServer m_server;
    State state;
    ftp::FtpClient ftp;
    RecordingView view;
    TransferSession session{state, ftp, view};
};

TEST_F(VaultTransfer, FirstUploadCreatesTheUserFolderAndStoresEveryListedFile)
{
    // The "s literal keeps the embedded NUL and the 0x1a byte; a plain char pointer would stop the
    // string at the NUL.
    const std::string binary = bigBytes(70000) + "\r\n\0\x1a"s;
    local("msg.dat", binary);
    local("friends.txt", "line one\r\nline two\r\n");
    local(".hidden", "not a record");
    m_prefix.folder("C:\\OICQ\\12345\\sub");
    open();
    // Neither the hidden file nor the sub folder is among the listed files, so the upload is
    // expected to send just these two.
    ASSERT_EQ(sorted(view.local.files), (std::vector<std::string>{"friends.txt", "msg.dat"}));

    session.upload();

    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"friends.txt", "msg.dat"}));
    EXPECT_EQ(readFile(remoteRecords() / "msg.dat"), binary);
    EXPECT_EQ(readFile(remoteRecords() / "friends.txt"), "line one\r\nline two\r\n");
    // After the upload the remote pane stands in the user folder, and inuserdir records that it
    // was entered.
    EXPECT_EQ(view.remote.folder, "/12345");
    EXPECT_EQ(sorted(view.remote.files), (std::vector<std::string>{"friends.txt", "msg.dat"}));
    EXPECT_TRUE(state.inuserdir);
    // A clean run shows exactly one box: the deletion question, with the Information icon and the
    // title "Note".
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_TRUE(view.boxes[0].question);
    EXPECT_EQ(view.boxes[0].text, kAskDelete);
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(view.boxes[0].title, "Note");
    // The status goes to the uploading text and is cleared at the end.
    EXPECT_EQ(view.statuses, (std::vector<std::string>{kUploading, ""}));
    // Answered No: everything stays.
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{".hidden", "friends.txt", "msg.dat", "sub"}));
    // Busy and running are both switched off again once the run is over.
    EXPECT_EQ(view.busyDepth, 0);
    EXPECT_FALSE(view.runningNow);
}

// Servers differ in whether a rename may land on an existing file; either way
// the new copy replaces the old and nothing temporary is left.
class VaultTransferReplace : public VaultTransfer, public ::testing::WithParamInterface<bool> {
protected:
    // The options depend on the parameter: with true, the server refuses a rename onto a name that
    // already exists.
    VaultTransferReplace() : VaultTransfer(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        if (GetParam())
            result.refuseRenameOntoExisting = "yes";
        return result;
    }
};

TEST_P(VaultTransferReplace, UploadIntoAnExistingFolderReplacesFilesOfTheSameName)
{
    remote("a.txt", "old"); // no larger than the new copy: replaced without a question
    remote("keep.txt", "only on the server");
    local("a.txt", "new");
    local("b.txt", "second");
    open();

    session.upload();

    EXPECT_EQ(readFile(remoteRecords() / "a.txt"), "new");
    EXPECT_EQ(readFile(remoteRecords() / "b.txt"), "second");
    // keep.txt exists only on the server and survives: an upload replaces names it sends and
    // deletes nothing else.
    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"a.txt", "b.txt", "keep.txt"}));
    // Since the old a.txt is no larger than the new one, the only question is the deletion
    // question; no keep question comes first.
    ASSERT_EQ(view.questions().size(), 1u);
    EXPECT_EQ(view.questions()[0].text, kAskDelete);
    EXPECT_TRUE(view.messages().empty());
}

// Runs the replace test once with renames over existing files allowed and once with them refused.
INSTANTIATE_TEST_SUITE_P(RenameRules, VaultTransferReplace, ::testing::Bool());

TEST_F(VaultTransfer, SecondUploadInTheSameWindowGoesIntoTheFolderAlreadyEntered)
{
    local("a.txt", "first");
    open();
    session.upload();
    ASSERT_EQ(view.remote.folder, "/12345");

    local("a.txt", "second version");
    session.upload();

    EXPECT_EQ(view.remote.folder, "/12345");
    // The second run does not make a 12345 folder inside the one already entered.
    EXPECT_FALSE(fs::exists(remoteRecords() / "12345"));
    EXPECT_EQ(readFile(remoteRecords() / "a.txt"), "second version");
    // One deletion question per upload. Both are answered No by default, so a.txt is still there
    // locally for the second write.
    EXPECT_EQ(view.questions().size(), 2u);
}

TEST_F(VaultTransfer, DeletionQuestionDecidesWhetherLocalCopiesGo)
{
    struct Case {
        bool yes;
        std::vector<std::string> left;
    };
    // For No every local record stays. For Yes none does, and the pane is listed again so that it
    // shows the empty folder.
    for (const Case& c : {Case{false, {"a.txt", "b.txt", "c.txt"}}, Case{true, {}}}) {
        SCOPED_TRACE(c.yes ? "Yes" : "No");
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            local(name, std::string("record ") + name);
        view.answer = [&](const std::string&) { return c.yes; };
        // Reset so that each case's open() and upload start outside the user folder and have to
        // enter it again.
        state.inuserdir = false;
        open();
        session.upload();
        EXPECT_EQ(namesIn(localRecords()), c.left);
        EXPECT_EQ(sorted(view.local.files), c.left);
        EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
        for (const auto& box : view.messages())
            ADD_FAILURE() << box.text;
        // Disconnects so that the next case's open() logs in anew.
        ftp.disconnect();
    }
}

TEST_F(VaultTransfer, FileChangedAfterItWasStoredIsNotDeleted)
{
    local("grown.txt", "short");
    local("touched.txt", "same size");
    local("plain.txt", "unchanged");
    open();
    // The answer runs while the question is up. It grows one file and moves another's time forward
    // at the same size, then answers Yes, so the deletion has to check each file again rather than
    // trust what was stored.
    view.answer = [&](const std::string&) {
        // The user (or OICQ) writes to the records while the question is up.
        local("grown.txt", "short and then some more");
        const auto file = localRecords() / "touched.txt";
        // Five seconds later at an unchanged size shows that a changed write time alone keeps a
        // file from being deleted.
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
        return true;
    };

    session.upload();

    // plain.txt went; the two changed files stay, and both are named in a single message.
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"grown.txt", "touched.txt"}));
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_NE(view.messages()[0].text.find("grown.txt"), std::string::npos);
    EXPECT_NE(view.messages()[0].text.find("touched.txt"), std::string::npos);
    EXPECT_EQ(view.messages()[0].text.find("plain.txt"), std::string::npos);
}

class VaultTransferRefusedStore : public VaultTransfer {
protected:
    VaultTransferRefusedStore() : VaultTransfer(refusing("refused")) {}
};

TEST_F(VaultTransferRefusedStore, FailedFileIsNamedAndSparedWhileStoredFilesMayGo)
{
    local("good.txt", "stored");
    local("refused.txt", "the server will not take this");
    local("other.txt", "stored too");
    view.answer = [](const std::string&) { return true; };
    open();

    session.upload();

    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"good.txt", "other.txt"}));
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_NE(view.messages()[0].text.find("refused.txt"), std::string::npos);
    EXPECT_EQ(view.messages()[0].text.find("good.txt"), std::string::npos);
    ASSERT_EQ(view.questions().size(), 1u);
    // A run where a file failed still asks a question, but with a text other than the plain
    // deletion question.
    EXPECT_NE(view.questions()[0].text, kAskDelete) << "a partial upload must not claim success";
    // With the answer Yes, the stored files are deleted and only the refused one remains,
    // unchanged.
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"refused.txt"}));
    EXPECT_EQ(readFile(localRecords() / "refused.txt"), "the server will not take this");
}

// A server that keeps only part of a file yet calls the transfer complete:
// the short copy never takes the record's name, so the good copy already on
// the server stays, and the local file is not offered for deletion.
class VaultTransferLossyStore : public VaultTransfer {
protected:
    // The server cuts short any stored file whose name holds "lossy", yet still reports the store
    // as complete.
    VaultTransferLossyStore() : VaultTransfer(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        result.truncateStorContaining = "lossy";
        return result;
    }
};

TEST_F(VaultTransferLossyStore, ShortCopyNeverReplacesTheRecordOnTheServer)
{
    remote("lossy.dat", "the good copy from last week");
    local("lossy.dat", "this week's record, which the server cuts in half");
    local("good.dat", "stored whole");
    view.answer = [](const std::string&) { return true; };
    open();

    session.upload();

    // The old good copy is untouched, because the cut copy went under another name and never took
    // lossy.dat.
    EXPECT_EQ(readFile(remoteRecords() / "lossy.dat"), "the good copy from last week");
    EXPECT_EQ(readFile(remoteRecords() / "good.dat"), "stored whole");
    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"good.dat", "lossy.dat"}))
        << "no temporary copy left behind";
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_NE(view.messages()[0].text.find("lossy.dat"), std::string::npos);
    EXPECT_EQ(view.messages()[0].text.find("good.dat"), std::string::npos);
    ASSERT_EQ(view.questions().size(), 1u);
    EXPECT_NE(view.questions()[0].text, kAskDelete);
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"lossy.dat"}));
    EXPECT_EQ(readFile(localRecords() / "lossy.dat"), "this week's record, which the server cuts in half");
}

// A plain file named 12345 in the home makes the user folder impossible to create or enter.
TEST_F(VaultTransfer, UploadStopsWhenTheUserFolderCanNeitherBeMadeNorEntered)
{
    writeFile(m_server.home() / "12345", "a file where the folder should be");
    local("a.txt", "record");
    view.answer = [](const std::string&) { return true; };
    open();

    session.upload();

    // Nothing was added to the home, and no question came. One message was shown, the local record
    // is intact, and the status is cleared.
    EXPECT_EQ(namesIn(m_server.home()), (std::vector<std::string>{"12345"}));
    EXPECT_TRUE(view.questions().empty());
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_FALSE(state.inuserdir);
    EXPECT_EQ(readFile(localRecords() / "a.txt"), "record");
    EXPECT_EQ(view.statuses.back(), "");
}

// The server has another number's folder but none for 12345, so the download finds no records.
TEST_F(VaultTransfer, DownloadWithoutRecordsOnTheServerOnlySaysSo)
{
    fs::create_directories(m_server.home() / "54321");
    local("mine.txt", "local");
    open();

    session.download();

    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, kNoRecords);
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(view.boxes[0].title, "Note");
    EXPECT_EQ(view.statuses, (std::vector<std::string>{kDownloading, ""}));
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"mine.txt"}));
    EXPECT_FALSE(state.inuserdir);
    // Neither inuserdir nor downdone is set when there was nothing to fetch.
    EXPECT_FALSE(state.downdone);
}

TEST_F(VaultTransfer, DownloadMakesTheMissingLocalFolderAndFillsIt)
{
    remote("a.txt", "from the server");
    remote("b.dat", bigBytes(300000));
    fs::create_directories(remoteRecords() / "sub");
    open();
    // The machine has no record folder yet (the load made one; a new machine
    // would not have it by the time the user downloads).
    EXPECT_TRUE(fs::is_directory(localRecords()));
    // With the folder gone and the pane moved up to C:\OICQ, the download has to make the record
    // folder itself and move the pane back into it.
    fs::remove_all(localRecords());
    session.enterLocalFolder("..");

    session.download();

    // The server's sub folder is not fetched; only files come down.
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"a.txt", "b.dat"}));
    EXPECT_EQ(readFile(localRecords() / "b.dat"), bigBytes(300000));
    EXPECT_EQ(session.localFolder(), "C:\\OICQ\\12345");
    EXPECT_EQ(sorted(view.local.files), (std::vector<std::string>{"a.txt", "b.dat"}));
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    EXPECT_TRUE(state.downdone);
    EXPECT_TRUE(state.inuserdir);
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(VaultTransfer, DownloadAfterUploadUsesTheFolderAlreadyEntered)
{
    local("a.txt", "kept safe");
    view.answer = [](const std::string&) { return true; };
    open();
    session.upload();
    // The upload, answered Yes, emptied the local folder, so the download must bring a.txt back
    // from the folder the upload entered.
    ASSERT_TRUE(namesIn(localRecords()).empty());

    session.download();

    EXPECT_EQ(readFile(localRecords() / "a.txt"), "kept safe");
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    // The single question is the one from the upload; the download asks nothing and shows no
    // message.
    EXPECT_EQ(view.questions().size(), 1u);
    EXPECT_TRUE(view.messages().empty());
}

class VaultTransferDroppedRetr : public VaultTransfer {
protected:
    VaultTransferDroppedRetr() : VaultTransfer(dropping("broken")) {}
};

TEST_F(VaultTransferDroppedRetr, DroppedDownloadLeavesTheOldFileWholeAndNoTemporaryFile)
{
    // Two million bytes, so that the server can break off the fetch part-way.
    remote("broken.dat", bigBytes(2'000'000));
    local("broken.dat", "the old local copy");
    open();

    session.download();

    EXPECT_EQ(readFile(localRecords() / "broken.dat"), "the old local copy");
    // Any name other than the record points to a temporary file left behind by the broken fetch.
    for (const auto& name : namesIn(localRecords()))
        EXPECT_TRUE(name == "broken.dat" || name == "a.txt") << name;
    ASSERT_FALSE(view.messages().empty());
    EXPECT_NE(view.messages().back().text.find("broken.dat"), std::string::npos);
    EXPECT_NE(view.statuses.back(), kDownloadDone);
}

TEST_F(VaultTransfer, RemoteNamesThatAreNoLocalFileNamesAreSkippedAndNamed)
{
    remote("good.txt", "fine");
    // Laid out on the server's own disk: Windows cannot name such files.
    for (const auto& [name, bytes] : {std::pair{"a:b", "colon"}, {"x\x01y", "control"}, {"back\\slash", "backslash"}})
        test::writeHostFile(remoteRecords(), name, bytes);
    open();

    session.download();

    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"good.txt"}));
    // Nothing appeared beside the record folder, so the backslash name did not reach a parent
    // folder.
    EXPECT_EQ(namesIn(m_prefix.host("C:\\OICQ")), (std::vector<std::string>{"12345"}));
    // All three skipped names appear in one message, and the run still ends as done for the files
    // it could take.
    ASSERT_EQ(view.messages().size(), 1u);
    const std::string text = view.messages()[0].text;
    for (const char* name : {"a:b", "x\x01y", "back\\slash"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
}

TEST_F(VaultTransfer, AbortedUploadLeavesNoFileUnderItsRealName)
{
    local("big.bin", bigBytes(30'000'000));
    local("small.txt", "small");
    open();
    view.answer = [](const std::string&) { return true; };
    // Aborts as soon as big.bin reports any bytes done, while most of its 30 MB is still to go.
    view.onProgress = [&](const std::string& file, std::uint64_t done) {
        if (file == "big.bin" && done > 0)
            session.abort();
    };

    session.upload();

    // No big.bin exists on the server under its own name, no question was asked, and the local
    // file keeps all 30,000,000 bytes.
    EXPECT_FALSE(fs::exists(remoteRecords() / "big.bin"));
    EXPECT_TRUE(view.questions().empty());
    EXPECT_EQ(readFile(localRecords() / "big.bin").size(), 30'000'000u);
    EXPECT_FALSE(state.inuserdir);
    EXPECT_FALSE(view.runningNow);
    EXPECT_EQ(view.busyDepth, 0);
}

TEST_F(VaultTransfer, AbortedDownloadKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    remote("big.bin", bigBytes(30'000'000));
    local("big.bin", "old");
    open();
    // Aborts the fetch of big.bin once it has begun, so the local "old" copy must survive without
    // a temporary file beside it.
    view.onProgress = [&](const std::string& file, std::uint64_t done) {
        if (file == "big.bin" && done > 0)
            session.abort();
    };

    session.download();

    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"big.bin"}));
    EXPECT_EQ(readFile(localRecords() / "big.bin"), "old");
    // An abort the user asked for shows no box, and downdone stays false.
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_FALSE(state.downdone);
}

TEST_F(VaultTransfer, LocalPaneListsFoldersFilesAndMovesAbout)
{
    local("a.txt", "x");
    m_prefix.folder("C:\\OICQ\\12345\\old");
    // A file inside .hidden makes that folder exist, so the listing below shows that hidden
    // folders are left out.
    m_prefix.file("C:\\OICQ\\12345\\.hidden\\z", "");
    open();
    EXPECT_EQ(view.local.folder, "C:\\OICQ\\12345");
    // Compared unsorted: "." and ".." come first, then the folders.
    EXPECT_EQ(view.local.directories, (std::vector<std::string>{".", "..", "old"}));
    EXPECT_EQ(view.local.files, (std::vector<std::string>{"a.txt"}));

    session.enterLocalFolder("..");
    EXPECT_EQ(view.local.folder, "C:\\OICQ");
    session.enterLocalFolder("..");
    EXPECT_EQ(view.local.folder, "C:\\");
    // A drive root has no "." or "..". The Windows build's C: also holds Wine's
    // windows folder (support/wine_prefix_win32.cpp).
#ifdef _WIN32
    EXPECT_EQ(view.local.directories, (std::vector<std::string>{"OICQ", "windows"}));
#else
    // At the drive root the pane lists no "." or "..", only the folders.
    EXPECT_EQ(view.local.directories, (std::vector<std::string>{"OICQ"}));
#endif
    session.enterLocalFolder("OICQ");
    EXPECT_EQ(view.local.folder, "C:\\OICQ");

    // Failures and empty names.
    session.enterLocalFolder("gone");
    session.deleteLocalFile("nothing.txt");
    // A missing folder gives kUnableToChange with the Exclamation icon and an empty title, and a
    // missing file gives kUnableToDelete. The pane stays where it was.
    ASSERT_EQ(view.messages().size(), 2u);
    EXPECT_EQ(view.messages()[0].text, kUnableToChange);
    EXPECT_EQ(view.messages()[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(view.messages()[0].title, "");
    EXPECT_EQ(view.messages()[1].text, kUnableToDelete);
    EXPECT_EQ(view.local.folder, "C:\\OICQ");
    // Empty names and an existing folder name add no box, so the count stays at two.
    session.enterLocalFolder("");
    session.makeLocalFolder("");
    session.enterRemoteFolder("");
    session.makeLocalFolder("12345"); // exists: nothing shown
    EXPECT_EQ(view.messages().size(), 2u);

    // The folder is made in the pane's current folder, C:\OICQ, and the pane is listed again so
    // that it shows it.
    session.makeLocalFolder("new");
    EXPECT_TRUE(fs::is_directory(m_prefix.host("C:\\OICQ\\new")));
    EXPECT_NE(std::find(view.local.directories.begin(), view.local.directories.end(), "new"),
              view.local.directories.end());
}

TEST_F(VaultTransfer, RemoteFolderCommandsReportWhatFails)
{
    fs::create_directories(m_server.home() / "public_html");
    open();
    session.enterRemoteFolder("public_html");
    EXPECT_EQ(view.remote.folder, "/public_html");
    session.makeRemoteFolder("12345");
    // Making a remote folder lists the remote pane again, and it shows the new folder.
    EXPECT_EQ(view.remote.directories, (std::vector<std::string>{"12345"}));
    session.makeRemoteFolder("12345"); // exists: nothing shown
    session.enterRemoteFolder("missing");
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_EQ(view.messages()[0].text, kUnableToChange);
    EXPECT_EQ(view.remote.folder, "/public_html");
}

TEST_F(VaultTransfer, LoadMakesTheRecordFolderTheLocalFolder)
{
    // Load makes C:\OICQ\12345 and puts the local pane in it.
    session.load();
    EXPECT_EQ(session.localFolder(), "C:\\OICQ\\12345");
    EXPECT_TRUE(fs::is_directory(localRecords()));

    // With no OICQ folder on the drive, the pane falls back to the given path, and load creates
    // nothing there.
    state.oicqpath = "C:\\Missing";
    session.load();
    EXPECT_EQ(session.localFolder(), "C:\\Missing");
    EXPECT_FALSE(fs::exists(m_prefix.host("C:\\Missing")));
}

TEST_F(VaultTransfer, AsciiModeRoundTripCountsAsStored)
{
    local("talk.txt", "line one\r\nline two\r\n");
    view.answer = [](const std::string&) { return true; };
    open();
    // From here on both the upload and the download below use ASCII mode.
    session.setBinary(false);

    session.upload();

    // Stored, but a size cannot vouch for an ASCII copy: nothing is offered for deletion.
    EXPECT_TRUE(view.questions().empty());
    ASSERT_EQ(view.messages().size(), 1u);
    // The single message opens with the fixed success text, in place of the deletion question.
    EXPECT_TRUE(view.messages()[0].text.starts_with("成功上传.")) << view.messages()[0].text;
    EXPECT_TRUE(fs::exists(remoteRecords() / "talk.txt"));
    EXPECT_TRUE(fs::exists(localRecords() / "talk.txt"));
    session.download();
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    ASSERT_TRUE(fs::exists(localRecords() / "talk.txt"));
    // The CRLF bytes come back exactly after going up and down in ASCII mode against this server.
    EXPECT_EQ(readFile(localRecords() / "talk.txt"), "line one\r\nline two\r\n");
}

TEST_F(VaultTransfer, FailingRemoteListingShowsEmptyListsAndSaysSo)
{
    remote("a.txt", "x");
    open();
    // The home holds the 12345 folder that remote() made, so the first listing had a folder to
    // show.
    ASSERT_FALSE(view.remote.directories.empty());
    // Stopping the server makes the next listing fail.
    m_server.stop();

    session.refreshRemote();

    EXPECT_TRUE(view.remote.directories.empty());
    EXPECT_TRUE(view.remote.files.empty());
    ASSERT_FALSE(view.statuses.empty());
    // The status shows the fixed listing-failure text.
    EXPECT_EQ(view.statuses.back(), "无法读取网上的文件列表!");
}

// What the server said reaches the user beside the fixed texts: for a file a run
// could not store, and for a single file sent by hand.
TEST_F(VaultTransferRefusedStore, RefusalsCarryTheServersOwnWords)
{
    local("refused.txt", "the server will not take this");
    local("good.txt", "stored");
    open();

    session.upload();
    ASSERT_EQ(view.messages().size(), 1u);
    // The run's message names the file, followed by ": " and the server's reply line.
    EXPECT_NE(view.messages()[0].text.find("refused.txt: "), std::string::npos) << view.messages()[0].text;
    EXPECT_NE(view.messages()[0].text.find("550 Not allowed to store this name."), std::string::npos)
        << view.messages()[0].text;

    // Cleared so that the check below counts only what the single-file send shows.
    view.boxes.clear();
    session.uploadFile("refused.txt");
    ASSERT_EQ(view.messages().size(), 1u);
    // The send of one file uses the fixed kUploadFailed text and carries the server's reply in the
    // reason field, as explain() records it.
    EXPECT_EQ(view.messages()[0].text, kUploadFailed);
    EXPECT_NE(view.messages()[0].reason.find("550 Not allowed to store this name."), std::string::npos)
        << view.messages()[0].reason;
}

// A listing that failed says so when the user then asks for the records: it
// is not a server without records.
TEST_F(VaultTransfer, DownloadAfterAFailedListingSaysTheListingFailed)
{
    remote("a.txt", "x");
    open();
    m_server.stop();
    session.refreshRemote();

    // Only the boxes of the download are kept, so the download must report the earlier listing
    // failure rather than kNoRecords.
    view.boxes.clear();
    session.download();

    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_EQ(view.messages()[0].text, "无法读取网上的文件列表!");
    EXPECT_FALSE(view.messages()[0].reason.empty());
    for (const auto& box : view.boxes)
        EXPECT_NE(box.text, kNoRecords);
}

// A server that ends idle sessions: the next step logs in again with the same
// address, back in the folder it was in, and the run goes on, on every
// connection it uses.
class VaultTransferIdle : public VaultTransfer, public ::testing::WithParamInterface<FtpServerOptions::Kind> {
protected:
    VaultTransferIdle() : VaultTransfer(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        result.kind = GetParam();
        // Sessions idle longer than two seconds are ended by the server.
        result.idleTimeout = 2;
        return result;
    }
    // Longer than the server lets a session sit idle; pyftpdlib shows that it
    // really ended every session.
    void idle() const
    {
        // The other server kind is given 3.5 s, longer than the two-second limit. pyftpdlib is
        // polled every 100 ms for up to 30 s until it reports no open sessions.
        if (GetParam() != FtpServerOptions::Kind::Pyftpdlib) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            return;
        }
        // At least one session must be open before the wait, so that reaching zero shows the
        // server ended it.
        ASSERT_GE(m_server.openSessions(), 1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_server.openSessions() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(m_server.openSessions(), 0) << "the server never ended the idle sessions";
    }
};

TEST_P(VaultTransferIdle, RunsGoOnAfterTheServerEndedTheSession)
{
    for (int i = 0; i < 4; ++i)
        local("r" + std::to_string(i) + ".dat", bigBytes(1000 + i));
    view.answer = [](const std::string&) { return true; };
    // Set before open() so that the run may use two connections, each of which the server has to
    // end and the session has to open again.
    session.setConnections(2);
    open();

    idle();
    session.upload();
    for (const auto& box : view.messages())
        ADD_FAILURE() << box.text << " / " << box.reason;
    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"r0.dat", "r1.dat", "r2.dat", "r3.dat"}));
    ASSERT_EQ(view.questions().size(), 1u);
    EXPECT_EQ(view.questions()[0].text, kAskDelete);

    idle();
    session.download();
    for (const auto& box : view.messages())
        ADD_FAILURE() << box.text << " / " << box.reason;
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    EXPECT_EQ(readFile(localRecords() / "r3.dat"), bigBytes(1003));
    // After logging in again, the pane stands in the user folder that the session itself reports,
    // not the login's home.
    EXPECT_EQ(view.remote.folder, session.remote().folder);
    EXPECT_NE(view.remote.folder.find("12345"), std::string::npos) << view.remote.folder;
}

INSTANTIATE_TEST_SUITE_P(Servers, VaultTransferIdle,
                         ::testing::Values(FtpServerOptions::Kind::Vsftpd, FtpServerOptions::Kind::Pyftpdlib),
                         [](const auto& info) {
                             // Names the test instances after the server kind.
                             return info.param == FtpServerOptions::Kind::Vsftpd ? "vsftpd" : "pyftpdlib";
                         });

// vsftpd lists with LIST only and has its own rename and SIZE habits.
class VaultTransferVsftpd : public VaultTransfer {
protected:
    VaultTransferVsftpd() : VaultTransfer(vsftpd()) {}
    static FtpServerOptions vsftpd()
    {
        FtpServerOptions options;
        options.kind = FtpServerOptions::Kind::Vsftpd;
        return options;
    }
};

TEST_F(VaultTransferVsftpd, RecordsGoUpAndComeBack)
{
    const std::string binary = bigBytes(200000);
    local("msg.dat", binary);
    // A Chinese name goes through vsftpd as well, and the older server copy of msg.dat is
    // replaced.
    local("聊天.txt", "中文名字");
    remote("msg.dat", "older copy on the server");
    view.answer = [](const std::string&) { return true; };
    open();

    session.upload();
    EXPECT_TRUE(view.messages().empty()) << view.messages().front().text;
    EXPECT_EQ(readFile(remoteRecords() / "msg.dat"), binary);
    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"msg.dat", "聊天.txt"}));
    EXPECT_TRUE(namesIn(localRecords()).empty());

    session.download();
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    EXPECT_EQ(readFile(localRecords() / "msg.dat"), binary);
    EXPECT_EQ(readFile(localRecords() / platform::utf8Path("聊天.txt")), "中文名字");
}

// Chinese record names, with the names on the wire in UTF-8 and in GBK (a server
// that does not announce UTF8): they leave and come back under their own names.
class VaultTransferChineseNames : public VaultTransfer, public ::testing::WithParamInterface<bool> {
protected:
    VaultTransferChineseNames() : VaultTransfer(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        // The parameter chooses whether the names on the wire are UTF-8 or GBK.
        result.utf8 = GetParam();
        return result;
    }
};

TEST_P(VaultTransferChineseNames, RecordsGoUpAndComeBackUnderTheirOwnNames)
{
    const std::vector<std::string> names{"好友 列表.dat", "聊天记录.txt", "12345.dat"};
    for (std::size_t i = 0; i < names.size(); ++i)
        local(names[i], bigBytes(3000 + i) + names[i]);
    view.answer = [](const std::string&) { return true; };
    open();
    EXPECT_EQ(sorted(view.local.files), sorted(names));

    session.upload();
    for (const auto& box : view.messages())
        ADD_FAILURE() << box.text;
    // The server keeps its names in UTF-8 on its disk, whatever the wire carries.
    EXPECT_EQ(namesIn(remoteRecords()), sorted(names));
    EXPECT_TRUE(namesIn(localRecords()).empty()) << "the local copies were deleted";

    session.download();
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    EXPECT_EQ(namesIn(localRecords()), sorted(names));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(readFile(localRecords() / platform::utf8Path(names[i])), bigBytes(3000 + i) + names[i]) << names[i];
}

INSTANTIATE_TEST_SUITE_P(Wire, VaultTransferChineseNames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Utf8" : "Gbk"; });

// Hosts cap the sessions one address may hold; a run asks for more connections
// than the cap and does with those it is let in.
struct LoginCap {
    // Zero sets no cap: open() then tries to connect only once, and the run may use all it asks
    // for.
    int cap;         // sessions the server allows at once
    int wanted;      // connections the run may use
    int mostAllowed; // connections the run may end up with
};

class VaultTransferLoginCap : public VaultTransfer, public ::testing::WithParamInterface<LoginCap> {
protected:
    VaultTransferLoginCap() : VaultTransfer(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        result.maxLogins = GetParam().cap;
        return result;
    }
};

TEST_P(VaultTransferLoginCap, RunCompletesOnTheConnectionsTheServerAllows)
{
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        // Appended, not "r" + ...: mingw's g++ 12 warns falsely about that at -O3.
        names.emplace_back("r").append(std::to_string(i)).append(".dat");
        local(names.back(), bigBytes(200000 + i));
    }
    session.setConnections(GetParam().wanted);
    open();

    session.upload();

    for (const auto& box : view.messages())
        ADD_FAILURE() << box.text;
    ASSERT_EQ(view.questions().size(), 1u);
    EXPECT_EQ(view.questions()[0].text, kAskDelete);
    EXPECT_EQ(namesIn(remoteRecords()), sorted(names));
    // At least one connection did the work, and no more than the cap lets in: for a cap of 1 with
    // 3 wanted, exactly 1.
    EXPECT_GE(session.connectionsUsed(), 1);
    EXPECT_LE(session.connectionsUsed(), GetParam().mostAllowed);

    // The whole local folder goes, so the download has to make it and fetch all twelve files
    // again.
    fs::remove_all(localRecords());
    session.download();
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(readFile(localRecords() / names[i]), bigBytes(200000 + i)) << names[i];
    EXPECT_LE(session.connectionsUsed(), GetParam().mostAllowed);
}

// Covers a cap of 1 with 3 wanted, a cap of 2 with 4 wanted, and no cap with 4 wanted.
INSTANTIATE_TEST_SUITE_P(Caps, VaultTransferLoginCap,
                         ::testing::Values(LoginCap{1, 3, 1}, LoginCap{2, 4, 2}, LoginCap{0, 4, 4}));

// The run's bar counts a file once the server has confirmed it: a file the
// server cuts short never counts, so the run never shows whole.
TEST_F(VaultTransferLossyStore, ProgressCountsOnlyWhatTheServerConfirmed)
{
    const std::uint64_t lossy = 400000;
    local("lossy.dat", bigBytes(lossy));
    std::uint64_t others = 0;
    for (int i = 0; i < 4; ++i) {
        local("f" + std::to_string(i) + ".dat", bigBytes(100000 * (i + 1)));
        others += 100000 * (i + 1);
    }
    session.setConnections(2);
    open();

    session.upload();

    ASSERT_FALSE(view.reports.empty());
    for (const auto& report : view.reports) {
        // The total is 400,000 for the lossy file plus 100,000 + 200,000 + 300,000 + 400,000 =
        // 1,000,000 for the others, so every report must carry 1,400,000.
        EXPECT_EQ(report.runTotal, lossy + others);
        EXPECT_LT(report.runDone, report.runTotal) << "whole while a file was lost";
        EXPECT_LE(report.fileDone, report.fileTotal);
        EXPECT_LE(report.filesDone, report.filesTotal);
    }
    const TransferProgress& last = view.reports.back();
    // All five files are counted as finished, but the bytes done end at 1,000,000: the cut file
    // adds no bytes.
    EXPECT_EQ(last.filesDone, 5u);
    EXPECT_EQ(last.filesTotal, 5u);
    EXPECT_EQ(last.runDone, others) << "exactly the files the server kept whole";
}

// A host that renames nothing: the server's only good copy stays until the new
// one, verified, has taken its name another way.
class VaultTransferNoRename : public VaultTransfer {
protected:
    VaultTransferNoRename() : VaultTransfer(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        result.kind = FtpServerOptions::Kind::Vsftpd;
        // Any rename on this vsftpd is refused, so the new copy has to take its name without one.
        result.vsftpdDenied = "RNFR,RNTO";
        return result;
    }
};

TEST_F(VaultTransferNoRename, RecordsTakeTheirNamesWithoutRenaming)
{
    remote("msg.dat", "the server's only good copy");
    local("msg.dat", bigBytes(50000));
    local("new.txt", "new");
    view.answer = [](const std::string&) { return true; };
    open();

    session.upload();

    for (const auto& box : view.messages())
        ADD_FAILURE() << box.text;
    // The server's old msg.dat is replaced by the full new bytes, and no temporary name is left
    // beside it.
    EXPECT_EQ(readFile(remoteRecords() / "msg.dat"), bigBytes(50000));
    EXPECT_EQ(readFile(remoteRecords() / "new.txt"), "new");
    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"msg.dat", "new.txt"}));
    ASSERT_EQ(view.questions().size(), 1u);
    EXPECT_EQ(view.questions()[0].text, kAskDelete);

    session.download();
    EXPECT_EQ(readFile(localRecords() / "msg.dat"), bigBytes(50000));
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
}

// A server whose SIZE understates a file: the listing gives it away, and the
// good local copy stays.
class VaultTransferShortSize : public VaultTransfer {
protected:
    VaultTransferShortSize() : VaultTransfer(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        // The SIZE reply understates any file whose name holds "msg"; the listing still shows the
        // real size.
        result.understateSizeContaining = "msg";
        return result;
    }
};

TEST_F(VaultTransferShortSize, DownloadShorterThanTheListingKeepsTheOldFile)
{
    remote("msg.dat", bigBytes(300000));
    remote("ok.txt", "fine");
    local("msg.dat", "the old local copy");
    open();

    session.download();

    // The fetch of msg.dat is rejected and the old local copy stays, while ok.txt arrives; the one
    // message names only msg.dat.
    EXPECT_EQ(readFile(localRecords() / "msg.dat"), "the old local copy");
    EXPECT_EQ(readFile(localRecords() / "ok.txt"), "fine");
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"msg.dat", "ok.txt"}));
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_NE(view.messages()[0].text.find("msg.dat"), std::string::npos);
    EXPECT_EQ(view.messages()[0].text.find("ok.txt"), std::string::npos);
    EXPECT_NE(view.statuses.back(), kDownloadDone);
}

// A café's modem line, 32 kbit/s and 50 ms away: the last bytes of an upload
// take far longer than the stall limit to drain, yet nothing has stalled; and
// the bar shows what the server has, not what sits in the socket. A small
// record beside the big one goes on a second connection, which the big one's
// bytes starve for many seconds: that is no stall either.
TEST(VaultSlowLine, RecordsCrossAModemLine)
{
    // Skipped where no emulated line can be set up, with the reason given in the output.
    if (const auto reason = test::EmulatedLink::unavailable(); !reason.empty())
        GTEST_SKIP() << "no emulated line: " << reason;
    test::EmulatedLink link(25, 0.032);
    test::TempDir serverDir;
    const fs::path home = serverDir / "home";
    fs::create_directories(home);
    const std::string host = link.startVsftpd(home);
    test::EmulatedLink::ClientSide clientSide(link);

    test::WinePrefix prefix{"c"};
    prefix.folder("C:\\OICQ\\12345");
    const fs::path records = prefix.host("C:\\OICQ\\12345");
    const std::string record = bigBytes(150'000);
    writeFile(records / "msg.dat", record);
    const std::string small = bigBytes(3'000);
    writeFile(records / "a.txt", small);
    State state;
    state.oicqpath = "C:\\OICQ";
    state.qqnumber = "12345";
    ftp::FtpClient ftp;
    // A five-second stall limit. At 32 kbit/s the 150,000-byte record needs about 150,000 × 8 /
    // 32,000 = 37.5 s, so the run has to tell slow progress from a stall.
    ftp.setTimeout(std::chrono::seconds(5));
    RecordingView view;
    TransferSession session{state, ftp, view};
    session.load();
    ftp.setHost(host);
    ftp.setUserName("anonymous");
    ftp.setPassword("lumora@example.com");
    ASSERT_TRUE(ok(ftp.connect()));
    session.refreshBoth();

    // The largest amount by which the reported bytes ran ahead of the temporary copy's size on the
    // server's disk.
    std::uint64_t aheadOfServer = 0;
    view.onProgress = [&](const std::string&, std::uint64_t done) {
        // The attempt's own temporary copy of msg.dat on the server.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home / "12345", ec)) {
            const auto name = entry.path().filename().string();
            // Only msg.dat's own temporary copies count: names with that prefix that
            // isUploadTemporary accepts.
            if (!name.starts_with("msg.dat.") || !TransferSession::isUploadTemporary(name))
                continue;
            const auto onServer = entry.file_size(ec);
            // Only reports ahead of the disk add to the count; a failed size read is skipped.
            if (!ec && done > onServer)
                aheadOfServer = std::max(aheadOfServer, done - onServer);
        }
    };
    session.upload();
    for (const auto& box : view.messages())
        ADD_FAILURE() << box.text;
    EXPECT_EQ(readFile(home / "12345" / "msg.dat"), record);
    EXPECT_EQ(readFile(home / "12345" / "a.txt"), small);
    // What the server's socket holds and vsftpd has yet to write, at most.
    EXPECT_LT(aheadOfServer, 16'000u) << "the bar ran ahead of the server";

    // Dropped before the download, which has no temporary copies on the server to compare against.
    view.onProgress = {};
    // Removing both local files makes the download fetch them across the line.
    fs::remove(records / "msg.dat");
    fs::remove(records / "a.txt");
    session.download();
    for (const auto& box : view.messages())
        ADD_FAILURE() << box.text;
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
    EXPECT_EQ(readFile(records / "msg.dat"), record);
    EXPECT_EQ(readFile(records / "a.txt"), small);
}

TEST(VaultNames, OnlyPlainNamesMayBecomeLocalFiles)
{
    struct Case {
        std::string name;
        bool safe;
    };
    // Plain names, Chinese names and spaces may become local files. Empty names, dot-only names,
    // slashes, backslashes, drive colons, control characters and DEL may not.
    const Case cases[] = {
        {"12345.dat", true}, {"聊天记录.txt", true}, {"a b", true},   {"", false},    {".", false},
        {"..", false},       {"a/b", false},         {"a\\b", false}, {"C:x", false}, {"a\x01", false},
        {"a\tb", false},     {"a\x7f", false},       {"...", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeLocalName(c.name), c.safe) << c.name;
}

} // namespace
} // namespace lumora::vault
