// Runs that could destroy or silently miss records, against real servers: an
// upload over a longer history on the server, from a local pane moved out of the
// record folder, in ASCII; a restore from a listing with lines no parser knows.
// The OICQ folder lies in a throw-away Wine prefix; the view answers the questions.
#include "vault/transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using test::ok;
using test::readFile;
using test::writeFile;

// Opening text of the question the upload asks about files the server holds larger or newer. The
// view picks that question out by this prefix, so it must match the shown text exactly, or the
// test's answer falls through to the default Yes.
const std::string kKeepQuestionStart = "网上的以下文件比本机的大或者更新,上传会用本机的文件替换它们,可能丢失聊天记录:";

// One box shown to the user: question is true for ask and false for message. Keeping both kinds in
// one list preserves the order they came in.
struct Box {
    std::string text;
    bool question;
};

// Records every box; answers each question by its text.
class AnsweringView : public TransferView {
public:
    std::vector<Box> boxes;
    // The default answers Yes to every question; a test swaps it to answer by the question's text.
    std::function<bool(const std::string&)> answer = [](const std::string&) { return true; };

    void showLocal(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void showRemote(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    // Only the latest status is kept, so a test sees how a run ended, not the steps before.
    std::string lastStatus;
    void setStatus(const std::string& text) override { lastStatus = text; }
    void message(const std::string& text, MessageIcon, const std::string&) override { boxes.push_back({text, false}); }
    bool ask(const std::string& text, MessageIcon, const std::string&) override
    {
        // The box is recorded before the answer is computed, so every question counts even when
        // the answer is No.
        boxes.push_back({text, true});
        return answer(text);
    }
    void busy(bool) override {}
    void transferring(bool) override {}
    void running(bool) override {}
    void progress(const TransferProgress&) override {}

    std::vector<std::string> questions() const
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes)
            if (box.question)
                texts.push_back(box.text);
        return texts;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes)
            if (!box.question)
                texts.push_back(box.text);
        return texts;
    }
};

// The fixed seed makes every call with the same size return the same bytes. Each byte is the low 8
// bits of one draw, so line ends and zero bytes appear among them.
std::string randomBytes(std::size_t size)
{
    std::mt19937 generator(12);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

class UploadSafety : public ::testing::Test {
protected:
    // The default builds a plain server; the listing fixture below passes its own options through
    // here.
    explicit UploadSafety(test::FtpServerOptions options = {}) : m_server(std::move(options)) {}

    void SetUp() override
    {
        // The record folder is oicqpath joined with qqnumber, as the state is set just below.
        m_prefix.folder("C:\\OICQ\\12345");
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = "12345";
    }

    // Order matters: load the session, give the client the server's details, connect, then list
    // both panes. An ASSERT failing inside this helper returns only from open(), so the test goes
    // on unconnected.
    void open()
    {
        session.load();
        ftp.setHost(m_server.host());
        ftp.setUserName(m_server.user());
        ftp.setPassword(m_server.password());
        ASSERT_TRUE(ok(ftp.connect()));
        session.refreshBoth();
    }

    fs::path localRecords() const { return m_prefix.host("C:\\OICQ\\12345"); }
    fs::path remoteRecords() const { return m_server.home() / "12345"; }

    test::WinePrefix m_prefix{"c"};
    test::FtpServer m_server;
    State state;
    ftp::FtpClient ftp;
    AnsweringView view;
    // Members are built in declaration order, so the session is built last, after the state,
    // client and view it takes; it is also destroyed first.
    TransferSession session{state, ftp, view};
};

TEST_F(UploadSafety, ALongerHistoryOnTheServerIsKeptUnlessTheUserSaysReplace)
{
    const std::string history = randomBytes(4'000'000);
    // Two passes on one fixture, kept first. Each pass rewrites all three files, because the kept
    // pass leaves MsgEx.db in place and both passes delete friends.txt.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "replaced");
        writeFile(remoteRecords() / "MsgEx.db", history);
        writeFile(localRecords() / "MsgEx.db", std::string(100, 'n'));
        writeFile(localRecords() / "friends.txt", "new machine");
        view.boxes.clear();
        // A Yes to the keep question keeps the server's copy, as the kept branch checks. The
        // delete question and any other question get Yes.
        view.answer = [keep](const std::string& text) { return text.starts_with(kKeepQuestionStart) ? keep : true; };
        state.inuserdir = false;
        open();

        session.upload();

        const auto questions = view.questions();
        ASSERT_EQ(questions.size(), 2u);
        // The file name stands on a line of its own in the question. friends.txt is absent from
        // the server, so it is not listed.
        EXPECT_NE(questions[0].find("\nMsgEx.db\n"), std::string::npos) << questions[0];
        EXPECT_EQ(questions[0].find("friends.txt"), std::string::npos) << questions[0];
        EXPECT_EQ(questions[1], kAskDelete);
        EXPECT_EQ(readFile(remoteRecords() / "friends.txt"), "new machine");
        EXPECT_FALSE(fs::exists(localRecords() / "friends.txt")) << "stored and verified: deleted on Yes";
        if (keep) {
            EXPECT_EQ(readFile(remoteRecords() / "MsgEx.db"), history);
            EXPECT_EQ(readFile(localRecords() / "MsgEx.db"), std::string(100, 'n'))
                << "a file kept on the server is neither uploaded nor deleted";
        } else {
            EXPECT_EQ(readFile(remoteRecords() / "MsgEx.db"), std::string(100, 'n'));
            EXPECT_FALSE(fs::exists(localRecords() / "MsgEx.db"));
        }
        // Disconnecting lets the next pass's open() log in afresh.
        ftp.disconnect();
    }
}

TEST_F(UploadSafety, FilesOutsideTheRecordFolderAreUploadedButNeverDeleted)
{
    writeFile(m_prefix.host("C:\\OICQ\\QQ.exe"), "MZ program");
    writeFile(m_prefix.host("C:\\OICQ\\OICQ2000.exe"), "MZ other program");
    writeFile(localRecords() / "msg.dat", "record");
    open();
    // Moves the local pane from the record folder up to its parent, C:\OICQ.
    session.enterLocalFolder("..");
    ASSERT_EQ(session.localFolder(), "C:\\OICQ");

    session.upload();

    // Files from the parent still land in the server's record folder.
    EXPECT_EQ(readFile(remoteRecords() / "QQ.exe"), "MZ program");
    EXPECT_TRUE(view.questions().empty());
    EXPECT_EQ(view.messages(),
              std::vector<std::string>{
                  "成功上传.上传的文件不在当前号码的聊天记录文件夹中(C:\\OICQ\\12345),本地文件没有删除."});
    EXPECT_TRUE(fs::exists(m_prefix.host("C:\\OICQ\\QQ.exe")));
    EXPECT_TRUE(fs::exists(m_prefix.host("C:\\OICQ\\OICQ2000.exe")));
    EXPECT_TRUE(fs::exists(localRecords() / "msg.dat"));
}

TEST_F(UploadSafety, AnAsciiUploadOffersNothingForDeletionAndSaysWhy)
{
    const std::string record = randomBytes(200'000);
    writeFile(localRecords() / "msg.dat", record);
    open();
    session.setBinary(false);

    session.upload();

    // Only existence is checked: a text-mode transfer may change the line ends inside the random
    // bytes.
    EXPECT_TRUE(fs::exists(remoteRecords() / "msg.dat"));
    EXPECT_TRUE(view.questions().empty());
    EXPECT_EQ(view.messages(), std::vector<std::string>{"成功上传.用文本(ASCII)方式上传的文件无法核对是否完整,"
                                                        "本地聊天记录没有删除.请用二进制(Binary)方式上传后再删除."});
    EXPECT_EQ(readFile(localRecords() / "msg.dat"), record);
}

// A server in a Chinese locale, whose listing ends in a line of another kind.
class RestoreFromChineseListing : public UploadSafety {
protected:
    RestoreFromChineseListing() : UploadSafety(options()) {}
    static test::FtpServerOptions options()
    {
        test::FtpServerOptions result;
        // With MLSD off the client must parse the server's LIST lines, whose format the listing
        // option sets.
        result.mlsd = false;
        result.listing = "chinese";
        return result;
    }
};

TEST_F(RestoreFromChineseListing, EveryListedFileComesBackAndTheUnknownLineIsReported)
{
    writeFile(remoteRecords() / "MsgEx.db", "history");
    writeFile(remoteRecords() / "msg.dat", "messages");
    open();

    session.download();

    EXPECT_EQ(readFile(localRecords() / "MsgEx.db"), "history");
    EXPECT_EQ(readFile(localRecords() / "msg.dat"), "messages");
    // The unrecognised line is reported verbatim, after the heading line.
    EXPECT_EQ(view.messages(), std::vector<std::string>{"网上文件列表中的以下几行无法识别,其中的文件可能没有下载:\n"
                                                        "USER1:[000000]ODD.DAT;1  2  25-DEC-2001 22:30"});
    EXPECT_EQ(view.lastStatus, "下载没有全部完成!") << "no claim of a complete restore";
}

} // namespace
} // namespace lumora::vault
