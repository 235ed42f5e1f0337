// The leaving sequence's decisions without a server or a window: which questions
// of the save it answers itself, and the steps after the save on real files.
#include "shell/leave_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ftp/ftp_certificate.h"
#include "loginlist/oicq_config.h"
#include "support/private_home.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/address_store.h"
#include "vault/certificate_store.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;

// Records the questions that reach the window and answers them as told.
class AskingView : public vault::TransferView {
public:
    // The answer is fixed when the view is built, so every forwarded question in one case gets the
    // same reply.
    explicit AskingView(bool answer) : m_answer(answer) {}
    // Each question that reaches the window is recorded in order, so a test can tell whether
    // LeavingView passed a question on (one entry) or answered it itself (none).
    std::vector<std::string> asked;
    std::vector<std::string> shown;

    void showLocal(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void showRemote(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void setStatus(const std::string&) override {}
    // Messages are recorded rather than shown, so a test can check that LeavingView kept them back
    // from the window.
    void message(const std::string& text, vault::MessageIcon, const std::string&) override { shown.push_back(text); }
    bool ask(const std::string& text, vault::MessageIcon, const std::string&) override
    {
        asked.push_back(text);
        return m_answer;
    }
    void busy(bool) override {}
    void transferring(bool) override {}
    void running(bool) override {}
    void progress(const vault::TransferProgress&) override {}

private:
    bool m_answer;
};

// Each case builds a fresh window and LeavingView. A transferring(true) then transferring(false)
// pair marks that the files have moved. Before that, the keep question goes to the user and the
// user's answer is returned. After it, LeavingView answers itself: it answers Yes to
// vault::kAskDelete and records the deletion as confirmed, and it answers No to the question asked
// when only some files were stored, confirming nothing.
TEST(LeavingViewTest, AnswersTheDeletionQuestionsAndPassesTheKeepQuestionOn)
{
    const std::string keep = "网上的以下文件比本机的大或者更新...";
    const std::string deleteStored = "其余文件已成功上传.是否删除已上传的本地聊天记录...";
    struct Case {
        const char* name;
        bool filesMoving;
        std::string question;
        bool userAnswer;
        bool expected;
        bool reachesUser;
        bool confirmsDeletion;
    };
    const Case cases[] = {
        {"keep question before the files move: the user's", false, keep, true, true, true, false},
        {"the user's No to it stands", false, keep, false, false, true, false},
        {"every file stored: deletion covered by the first question", true, vault::kAskDelete, false, true, false,
         true},
        {"some files failed: the sequence stops, nothing deleted", true, deleteStored, true, false, false, false},
    };
    for (const Case& c : cases) {
        AskingView window(c.userAnswer);
        LeavingView leaving(window);
        // Only a full start-and-stop pair puts LeavingView into the state where it answers the
        // deletion questions itself.
        if (c.filesMoving) {
            leaving.transferring(true);
            leaving.transferring(false);
        }
        EXPECT_EQ(leaving.ask(c.question, vault::MessageIcon::Information, "Note"), c.expected) << c.name;
        // Exactly one recorded question means the question was forwarded; zero means LeavingView
        // answered it.
        EXPECT_EQ(window.asked.size(), c.reachesUser ? 1u : 0u) << c.name;
        EXPECT_EQ(leaving.deletionConfirmed(), c.confirmsDeletion) << c.name;
    }
}

// During the leaving sequence, message and explain only collect their text for said(). explain
// joins the text and its reason with a newline, as the second expected entry shows, and nothing
// reaches the window.
TEST(LeavingViewTest, KeepsWhatTheSaveSaysForTheLastMessage)
{
    AskingView window(false);
    LeavingView leaving(window);
    leaving.message("以下文件没有上传成功,本地文件保留:\nb.dat", vault::MessageIcon::Exclamation, "Note");
    leaving.explain("无法建立或进入网上的聊天记录文件夹,上传已停止!", "550 Permission denied.",
                    vault::MessageIcon::Exclamation, "Note");
    EXPECT_TRUE(window.shown.empty());
    EXPECT_EQ(leaving.said(), (std::vector<std::string>{"以下文件没有上传成功,本地文件保留:\nb.dat",
                                                        "无法建立或进入网上的聊天记录文件夹,上传已停止!\n"
                                                        "550 Permission denied."}));
}

// The members give each test its own home, app folder and prefix. SetUp fills them so that a
// finish can be seen to change or keep each of them: the login wizard file, a records folder,
// ftp.txt holding a saved password, and a trusted certificate file.
class LeaveStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state.appDir = m_appDir.path();
        m_state.oicqpath = "C:\\OICQ";
        m_state.qqnumber = "12345";
        m_state.ftppass = "secret";
        // The number 12345 appears twice among others, so the Done test can check that every copy
        // goes while 67890 and 24680 keep their order.
        m_prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG", "ab12345,67890,12345,24680\r\n");
        // The records folder holds only a subfolder, and recordsLeft reports it empty, so folders
        // do not count as records left.
        m_prefix.folder("C:\\OICQ\\12345\\sub");
        // Saving with the password (true) writes it into ftp.txt, which leaveAddressSaved needs
        // along with m_state.ftppass.
        ASSERT_EQ(vault::saveAddress(m_state, {"127.0.0.1:2121", "me", "secret"}, true), vault::SaveProblem::None);
        ftp::FtpCertificate certificate;
        certificate.keyPin = "sha256//AAAA";
        // The pin goes into the certificate file that ftpcertTxt() points at, so finish has a
        // second file to delete.
        ASSERT_TRUE(vault::trustCertificate("127.0.0.1:2121", certificate));
    }

    std::string config() const { return test::readFile(m_prefix.host("C:\\OICQ\\DAT\\OICQ2000.CFG")); }
    fs::path ftpTxt() const { return m_appDir.path() / "ftp.txt"; }
    // The trusted keys, in the user's own folder.
    fs::path ftpcertTxt() const { return vault::certificateFile().value_or(m_appDir.path() / "ftpcert.txt"); }

    // Declared first, it is constructed before the members below and destroyed after them.
    test::PrivateHome m_home;
    State m_state;
    test::TempDir m_appDir;
    test::WinePrefix m_prefix{"c"};
};

// recordsLeft looks at the folder each time it is called, so a file added after the machine was
// built shows up by its bare name.
TEST_F(LeaveStepsTest, RecordsLeftAreTheFilesTheWindowLists)
{
    LeaveMachine machine(m_state);
    EXPECT_TRUE(machine.recordsLeft().empty());
    m_prefix.file("C:\\OICQ\\12345\\a.txt", "record");
    EXPECT_EQ(machine.recordsLeft(), std::vector<std::string>{"a.txt"});
}

// A save counts as failed when some records are still listed or allStored is false. Either way the
// outcome text names what is wrong, the first reason is passed through, and the config, both
// address files and the password in memory all stay as they were.
TEST_F(LeaveStepsTest, AFailedSaveTouchesNeitherTheNumberNorTheAddress)
{
    const std::string before = config();
    struct Case {
        const char* name;
        bool allStored;
        std::vector<std::string> left;
        const char* named;
    };
    const Case cases[] = {
        {"records still here", true, {"a.txt", "b.dat"}, "b.dat"},
        {"not every file stored, though none is left", false, {}, "聊天记录没有全部保存到FTP空间."},
    };
    for (const Case& c : cases) {
        // The arguments are: whether every file was stored, the records still left, the reasons
        // for failure, and the number of files stored.
        const LeaveOutcome outcome = LeaveMachine(m_state).finish(c.allStored, c.left, {"why it failed"}, 2);
        EXPECT_EQ(outcome.result, LeaveOutcome::Result::Failed) << c.name;
        EXPECT_NE(outcome.text.find(c.named), std::string::npos) << c.name << ": " << outcome.text;
        EXPECT_EQ(outcome.reason, "why it failed") << c.name;
        EXPECT_EQ(config(), before) << c.name;
        EXPECT_TRUE(fs::exists(ftpTxt())) << c.name;
        EXPECT_TRUE(fs::exists(ftpcertTxt())) << c.name;
        EXPECT_EQ(m_state.ftppass, "secret") << c.name;
    }
}

// After a successful save, the number is rewritten out of the config, ftp.txt and the certificate
// file are deleted, and the password is cleared from the state. The stored count of 2 appears in
// the text.
TEST_F(LeaveStepsTest, AfterASaveTheNumberGoesAndTheAddressIsForgotten)
{
    const LeaveOutcome outcome = LeaveMachine(m_state).finish(true, {}, {}, 2);
    EXPECT_EQ(outcome.result, LeaveOutcome::Result::Done) << outcome.text;
    EXPECT_NE(outcome.text.find("2个文件"), std::string::npos) << outcome.text;
    // Every copy of the number goes; the others stay, in their order.
    EXPECT_EQ(config(), *loginlist::savedat({"67890", "24680"}));
    EXPECT_FALSE(fs::exists(ftpTxt()));
    EXPECT_FALSE(fs::exists(ftpcertTxt()));
    EXPECT_TRUE(m_state.ftppass.empty());
}

// A missing login wizard file is not an error: finish still ends Done and still forgets the
// address.
TEST_F(LeaveStepsTest, WithoutALoginWizardFileThereIsNoNumberToTakeOut)
{
    fs::remove(m_prefix.host("C:\\OICQ\\DAT\\OICQ2000.CFG"));
    EXPECT_EQ(LeaveMachine(m_state).finish(true, {}, {}, 0).result, LeaveOutcome::Result::Done);
    EXPECT_FALSE(fs::exists(ftpTxt()));
}

TEST_F(LeaveStepsTest, AnAddressThatCannotBeDeletedIsNamed)
{
    fs::remove(ftpcertTxt());
    // A folder with an entry in it now stands where the certificate file was, so it cannot be
    // deleted as a file. finish then fails, names the file, and keeps the password.
    fs::create_directories(ftpcertTxt() / "in the way");
    const LeaveOutcome outcome = LeaveMachine(m_state).finish(true, {}, {}, 1);
    EXPECT_EQ(outcome.result, LeaveOutcome::Result::Failed);
    EXPECT_NE(outcome.text.find("ftpcert.txt"), std::string::npos) << outcome.text;
    EXPECT_EQ(m_state.ftppass, "secret");
}

// leaveAddressSaved holds only while ftp.txt exists and the state still has a non-empty password;
// losing either one means the login dialog is needed.
TEST_F(LeaveStepsTest, TheLoginGoesWithoutTheDialogOnlyForASavedAddressWithItsPassword)
{
    EXPECT_TRUE(leaveAddressSaved(m_state));
    m_state.ftppass.clear(); // forgotten in this run
    EXPECT_FALSE(leaveAddressSaved(m_state));
    m_state.ftppass = "secret";
    fs::remove(ftpTxt());
    EXPECT_FALSE(leaveAddressSaved(m_state));
}

} // namespace
} // namespace lumora::shell
