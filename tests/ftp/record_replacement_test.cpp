// A record's replacement on the server, stopped or disturbed at each of its
// steps: commands that arrive late from a given-up connection, hosts that
// rename nothing or not onto an existing name, copies cut short, listings
// refused. Whatever happens, a whole copy of each record stays on the server
// or on this machine, and the next restore finds it.
#include "vault/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using test::FtpServerOptions;
using test::ok;
using test::readFile;
using test::writeFile;

const std::string kListFailed = "无法读取网上的文件列表!";
const std::string kNotUploadedStart = "以下文件没有上传成功,本地文件保留:";
const std::string kReplaceQuestionStart =
    "本机的以下文件比网上的大或者更新,下载会用网上的文件替换它们,可能丢失聊天记录:";

struct Box {
    std::string text;
    std::string reason;
    bool question;
};

// Records what the user would see; answers Yes to every question unless told.
class UserView : public TransferView {
public:
    std::vector<Box> boxes;
    std::vector<std::string> statuses;
    std::function<bool(const std::string&)> answer = [](const std::string&) { return true; };
    std::function<void(const TransferProgress&)> onProgress;

    void showLocal(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void showRemote(const std::string&, const std::vector<std::string>& directories,
                    const std::vector<std::string>&) override
    {
        remoteDirectories = directories;
    }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void message(const std::string& text, MessageIcon, const std::string&) override
    {
        boxes.push_back({text, {}, false});
    }
    void explain(const std::string& text, const std::string& reason, MessageIcon, const std::string&) override
    {
        boxes.push_back({text, reason, false});
    }
    bool ask(const std::string& text, MessageIcon, const std::string&) override
    {
        boxes.push_back({text, {}, true});
        return answer(text);
    }
    void busy(bool) override {}
    void transferring(bool) override {}
    void running(bool) override {}
    void progress(const TransferProgress& progress) override
    {
        if (onProgress)
            onProgress(progress);
    }

    std::vector<std::string> remoteDirectories;
    std::vector<std::string> texts(bool questions) const
    {
        std::vector<std::string> result;
        for (const auto& box : boxes)
            if (box.question == questions)
                result.push_back(box.text);
        return result;
    }
};

std::string bytes(std::size_t size, int seed = 1)
{
    std::string result(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        result[i] = static_cast<char>((i * 131 + i / 977 + static_cast<std::size_t>(seed) * 7) & 0xff);
    return result;
}

// Whether a file holds exactly these bytes; how many it holds when not.
::testing::AssertionResult holds(const fs::path& file, const std::string& expected)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return ::testing::AssertionFailure() << file << " is missing";
    const std::string got = readFile(file);
    if (got == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file << " holds " << got.size() << " bytes, not the " << expected.size()
                                         << " expected";
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RecordReplacement : public ::testing::Test {
protected:
    explicit RecordReplacement(FtpServerOptions options = {}) : m_server(std::move(options)) {}

    void SetUp() override
    {
        m_prefix.folder("C:\\OICQ\\12345");
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = "12345";
        fs::create_directories(remoteRecords());
        // A given-up connection is noticed soon; one connection, so that the
        // file's every attempt goes the same way.
        ftp.setTimeout(std::chrono::seconds(3));
        session.setConnections(1);
    }

    void open()
    {
        session.load();
        ftp.setHost(m_server.host());
        ftp.setUserName(m_server.user());
        ftp.setPassword(m_server.password());
        ASSERT_TRUE(ok(ftp.connect()));
        session.refreshBoth();
    }

    // Until the server answers a login again, however long it stalls.
    void waitForServer()
    {
        ftp::FtpClient probe;
        probe.setHost(m_server.host());
        probe.setUserName(m_server.user());
        probe.setPassword(m_server.password());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!probe.connect() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(probe.connected());
        probe.disconnect();
    }

    fs::path localRecords() const { return m_prefix.host("C:\\OICQ\\12345"); }
    fs::path remoteRecords() const { return m_server.home() / "12345"; }

    test::WinePrefix m_prefix{"c"};
    test::FtpServer m_server;
    State state;
    ftp::FtpClient ftp;
    UserView view;
    TransferSession session{state, ftp, view};
};

template <FtpServerOptions (*Options)()> class On : public RecordReplacement {
protected:
    On() : RecordReplacement(Options()) {}
};

// A renaming host where the first STOR of a temporary copy is given up and
// arrives late, once a later attempt has verified its copy.
FtpServerOptions lateTemporaryStor()
{
    FtpServerOptions options;
    options.lateStor = R"(msg\.dat\..*lumora-part)";
    return options;
}
using LateTemporaryStor = On<lateTemporaryStor>;

TEST_F(LateTemporaryStor, NeverReachesTheVerifiedCopy)
{
    const std::string record = bytes(300'000);
    writeFile(localRecords() / "msg.dat", record);
    open();

    session.upload();

    EXPECT_TRUE(holds(remoteRecords() / "msg.dat", record));
    EXPECT_EQ(namesIn(remoteRecords()), std::vector<std::string>{"msg.dat"});
    EXPECT_EQ(view.texts(true), std::vector<std::string>{kAskDelete}) << "stored, verified, offered for deletion";
}

// A host that renames nothing, where the STOR under the record's own name is
// given up and arrives late, once a later attempt has verified that name.
FtpServerOptions lateDirectStor()
{
    FtpServerOptions options;
    options.renameNothing = true;
    options.lateStor = R"(msg\.dat)";
    return options;
}
using LateDirectStor = On<lateDirectStor>;

TEST_F(LateDirectStor, IsNeverSentAgainAndTheVerifiedCopyStaysForTheRestore)
{
    const std::string record = bytes(300'000);
    writeFile(remoteRecords() / "msg.dat", "the old copy");
    writeFile(localRecords() / "msg.dat", record);
    writeFile(localRecords() / "b.txt", "second");
    open();

    session.upload();

    EXPECT_TRUE(holds(localRecords() / "msg.dat", record)) << "not stored for sure: the local copy stays";
    EXPECT_FALSE(fs::exists(localRecords() / "b.txt")) << "stored and deleted on Yes";
    ASSERT_FALSE(view.texts(false).empty());
    EXPECT_TRUE(view.texts(false)[0].starts_with(kNotUploadedStart + "\nmsg.dat: ")) << view.texts(false)[0];

    // Another machine: the restore takes the whole copy.
    fs::remove_all(localRecords());
    view.boxes.clear();
    session.download();
    EXPECT_TRUE(holds(localRecords() / "msg.dat", record));
    EXPECT_EQ(readFile(localRecords() / "b.txt"), "second");
    EXPECT_EQ(view.statuses.back(), kDownloadDone);
}

// A host that renames nothing, whose STOR under the record's own name keeps
// half the bytes (a quota reached part-way, told or not).
FtpServerOptions cutDirectStor()
{
    FtpServerOptions options;
    options.renameNothing = true;
    options.shortStor = "msg.dat";
    return options;
}
using CutDirectStor = On<cutDirectStor>;

TEST_F(CutDirectStor, TheNextRestoreTakesTheWholeCopyNotTheCutOne)
{
    const std::string record = bytes(400'000);
    writeFile(remoteRecords() / "msg.dat", "the old copy");
    writeFile(localRecords() / "msg.dat", record);
    open();

    session.upload();
    EXPECT_EQ(fs::file_size(remoteRecords() / "msg.dat"), record.size() / 2) << "the server cut it";
    EXPECT_TRUE(view.texts(true).empty());
    EXPECT_TRUE(holds(localRecords() / "msg.dat", record));

    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "on another machine" : "on this machine");
        if (elsewhere)
            fs::remove_all(localRecords());
        view.boxes.clear();
        session.download();
        EXPECT_TRUE(holds(localRecords() / "msg.dat", record));
        EXPECT_EQ(view.statuses.back(), kDownloadDone);
        EXPECT_TRUE(view.boxes.empty()) << view.boxes.front().text;
    }
}

// A host that will not rename onto an existing name, which stalls once right
// after it deleted the old copy: the record lies only under its ready name.
FtpServerOptions stallAfterDelete()
{
    FtpServerOptions options;
    options.refuseRenameOntoExisting = "yes";
    options.stallAfterDele = "msg.dat";
    return options;
}
using StallAfterDelete = On<stallAfterDelete>;

TEST_F(StallAfterDelete, TheRestoreFindsTheReadyCopyAndTheNextUploadFinishesIt)
{
    const std::string record = bytes(200'000);
    writeFile(remoteRecords() / "msg.dat", "the old copy");
    writeFile(localRecords() / "msg.dat", record);
    open();

    session.upload();
    EXPECT_TRUE(holds(localRecords() / "msg.dat", record));
    EXPECT_FALSE(fs::exists(remoteRecords() / "msg.dat"));
    waitForServer();

    fs::remove_all(localRecords());
    view.boxes.clear();
    session.download();
    EXPECT_TRUE(holds(localRecords() / "msg.dat", record));
    EXPECT_EQ(view.statuses.back(), kDownloadDone);

    view.boxes.clear();
    session.upload();
    EXPECT_EQ(view.texts(true), std::vector<std::string>{kAskDelete});
    EXPECT_EQ(namesIn(remoteRecords()), std::vector<std::string>{"msg.dat"}) << "nothing of ours left behind";
    EXPECT_TRUE(holds(remoteRecords() / "msg.dat", record));
}

// What earlier runs left on the server goes once the record's own name holds
// a verified copy: copies cut short, and a whole one that would otherwise be
// taken for a newer version.
TEST_F(RecordReplacement, AnUploadRemovesWhatEarlierAttemptsLeft)
{
    const std::string record = bytes(50'000);
    writeFile(remoteRecords() / "msg.dat", "old");
    writeFile(remoteRecords() / "msg.dat.lumora-part", "an older version's cut copy");
    writeFile(remoteRecords() / "msg.dat.0000abcd-90000.lumora-part", "cut");
    writeFile(remoteRecords() / "msg.dat.0000abcd-7.ready.lumora-part", "whole 7");
    writeFile(localRecords() / "msg.dat", record);
    open();

    session.upload();

    EXPECT_EQ(namesIn(remoteRecords()), std::vector<std::string>{"msg.dat"});
    EXPECT_TRUE(holds(remoteRecords() / "msg.dat", record));
}

// A record whose old copy was deleted and whose new one never took its name:
// the next upload gives it its name, though this machine does not have it.
TEST_F(RecordReplacement, TheNextUploadGivesACutReplacementItsName)
{
    writeFile(remoteRecords() / "b.dat.0000abcd-5.ready.lumora-part", "whole");
    writeFile(remoteRecords() / "c.dat.0000abcd-900.lumora-part", "cut short");
    writeFile(localRecords() / "a.txt", "this machine's");
    open();

    session.upload();

    EXPECT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"a.txt", "b.dat", "c.dat.0000abcd-900.lumora-part"}));
    EXPECT_EQ(readFile(remoteRecords() / "b.dat"), "whole");
    EXPECT_EQ(view.texts(true), std::vector<std::string>{kAskDelete});
}

// The record folder's own download temporaries: a killed run's is removed,
// one that may still be written stays; neither is ever a record.
TEST_F(RecordReplacement, AbandonedDownloadTemporariesAreRemovedAndNeverUploaded)
{
    writeFile(localRecords() / ".~lumora-17.part", "a killed restore's");
    writeFile(localRecords() / ".~lumora-18.part", "a restore under way");
    fs::last_write_time(localRecords() / ".~lumora-17.part", fs::file_time_type::clock::now() - std::chrono::hours(1));
    writeFile(remoteRecords() / "a.txt", "record");
    open();

    session.download();
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{".~lumora-18.part", "a.txt"}));

    session.upload();
    EXPECT_EQ(namesIn(remoteRecords()), std::vector<std::string>{"a.txt"});
}

// After the record folder is made on the server, the upload weighs what that
// new folder holds (nothing), not the files of the folder it was made in.
TEST_F(RecordReplacement, ANewRecordFolderHoldsNothingWorthKeeping)
{
    fs::remove_all(remoteRecords());
    writeFile(m_server.home() / "msg.dat", bytes(900'000, 2));
    writeFile(localRecords() / "msg.dat", "short");
    open();

    session.upload();

    EXPECT_EQ(view.texts(true), std::vector<std::string>{kAskDelete});
    EXPECT_EQ(readFile(remoteRecords() / "msg.dat"), "short");
}

// A clean-up that succeeds after the failure does not replace the failure's
// own reason: here the old copy cannot be deleted (it is a folder).
TEST_F(RecordReplacement, AFailedReplacementSaysWhyItFailed)
{
    fs::create_directories(remoteRecords() / "a.txt");
    writeFile(localRecords() / "a.txt", "new");
    open();

    session.upload();

    ASSERT_EQ(view.texts(false).size(), 1u);
    const std::string text = view.texts(false)[0];
    // The refused DELE's own reason, as the program words it.
    EXPECT_TRUE(text.starts_with(kNotUploadedStart + "\na.txt: 服务器回答: 550 ")) << text;
    EXPECT_EQ(namesIn(remoteRecords()), std::vector<std::string>{"a.txt"}) << "the verified copy was cleaned up";
}

// A restore over local records that are longer, or newer with another size:
// one question names them, and unless the user says replace, they stay.
TEST_F(RecordReplacement, ARestoreAsksBeforeReplacingLongerOrNewerLocalRecords)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        writeFile(remoteRecords() / "long.dat", "short server copy");
        writeFile(remoteRecords() / "newer.dat", "older server copy, longer");
        writeFile(remoteRecords() / "same.dat", "the server's");
        writeFile(localRecords() / "long.dat", bytes(10'000));
        writeFile(localRecords() / "newer.dat", "newer here");
        writeFile(localRecords() / "same.dat", "the local!!!");
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
        fs::last_write_time(remoteRecords() / "newer.dat", past);
        fs::last_write_time(remoteRecords() / "same.dat", past);
        view.boxes.clear();
        view.answer = [replace](const std::string&) { return replace; };
        open();

        session.download();

        ASSERT_EQ(view.texts(true).size(), 1u);
        const std::string question = view.texts(true)[0];
        EXPECT_TRUE(question.starts_with(kReplaceQuestionStart + "\n")) << question;
        EXPECT_NE(question.find("\nlong.dat\n"), std::string::npos) << question;
        EXPECT_NE(question.find("\nnewer.dat\n"), std::string::npos) << question;
        EXPECT_EQ(question.find("same.dat"), std::string::npos) << "same size: nothing to lose";
        EXPECT_EQ(readFile(localRecords() / "same.dat"), "the server's");
        EXPECT_TRUE(holds(localRecords() / "long.dat", replace ? "short server copy" : bytes(10'000)));
        EXPECT_EQ(readFile(localRecords() / "newer.dat"), replace ? "older server copy, longer" : "newer here");
        EXPECT_EQ(view.statuses.back(), kDownloadDone);
        ftp.disconnect();
        state.inuserdir = false;
    }
}

// Restored records are the owner's alone, whatever mode the file they replace
// had: the file they are written into is made so before the download.
TEST_F(RecordReplacement, RestoredRecordsAreReadableByTheirOwnerAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no modes";
#endif
    writeFile(remoteRecords() / "msg.dat", bytes(200'000));
    writeFile(localRecords() / "old.dat", "x");
    writeFile(remoteRecords() / "old.dat", "replaced");
    fs::permissions(localRecords() / "old.dat", fs::perms::all);
    open();

    session.download();

    constexpr auto othersAndGroup = fs::perms::group_all | fs::perms::others_all;
    for (const char* name : {"msg.dat", "old.dat"}) {
        const auto mode = fs::status(localRecords() / name).permissions();
        EXPECT_EQ(mode & othersAndGroup, fs::perms::none) << name;
        EXPECT_EQ(mode & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    EXPECT_EQ(readFile(localRecords() / "old.dat"), "replaced");
}

// Listings the server refuses now and then: one refusal is tried again, two
// stop the run with the reason; never is a refused listing an empty folder.
struct RefusedListings {
    int refused; // the first this many listings are refused
    int code;    // with this reply: 450 is the one libcurl once read as an empty folder
    bool runGoesOn;
};

class ListingRefusals : public RecordReplacement, public ::testing::WithParamInterface<RefusedListings> {
protected:
    ListingRefusals() : RecordReplacement(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        result.refuseListings = GetParam().refused;
        result.refuseListingCode = GetParam().code;
        return result;
    }
};

// The window's first listing (of the login folder) takes one or two; the
// upload's listing of the record folder the next.
TEST_P(ListingRefusals, UploadNeverWeighsAnUnreadFolderAsEmpty)
{
    const std::string history = bytes(600'000);
    writeFile(remoteRecords() / "MsgEx.db", history);
    writeFile(localRecords() / "MsgEx.db", "a new machine's");
    open(); // every question answered Yes: the server's history is kept

    session.upload();

    EXPECT_TRUE(readFile(remoteRecords() / "MsgEx.db") == history) << "the server's history was replaced";
    EXPECT_EQ(readFile(localRecords() / "MsgEx.db"), "a new machine's");
    if (GetParam().runGoesOn) {
        ASSERT_EQ(view.texts(true).size(), 2u) << "the keep question, then the deletion";
        EXPECT_NE(view.texts(true)[0].find("\nMsgEx.db\n"), std::string::npos);
    } else {
        EXPECT_TRUE(view.texts(true).empty());
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].text, kListFailed);
        EXPECT_NE(view.boxes[0].reason.find(std::to_string(GetParam().code)), std::string::npos)
            << view.boxes[0].reason;
        EXPECT_EQ(view.statuses.back(), "");
    }
}

TEST_P(ListingRefusals, RestoreNeverReportsAnUnreadFolderAsRestored)
{
    writeFile(remoteRecords() / "msg.dat", "history");
    open();
    // The login folder was listed, on the first try or the second.
    EXPECT_EQ(view.remoteDirectories.empty(), GetParam().refused >= 2);

    session.download();

    for (const auto& box : view.boxes)
        EXPECT_NE(box.text, kNoRecords);
    if (GetParam().runGoesOn) {
        EXPECT_EQ(readFile(localRecords() / "msg.dat"), "history");
        EXPECT_EQ(view.statuses.back(), kDownloadDone);
    } else {
        EXPECT_FALSE(fs::exists(localRecords() / "msg.dat"));
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].text, kListFailed);
        EXPECT_NE(view.statuses.back(), kDownloadDone);
    }
}

INSTANTIATE_TEST_SUITE_P(Refused, ListingRefusals,
                         ::testing::Values(RefusedListings{1, 550, true}, RefusedListings{3, 550, true},
                                           RefusedListings{4, 550, false}, RefusedListings{1, 450, true},
                                           RefusedListings{3, 450, true}, RefusedListings{4, 450, false}),
                         [](const auto& info) {
                             return "first" + std::to_string(info.param.refused) + "with" +
                                    std::to_string(info.param.code);
                         });

} // namespace
} // namespace lumora::vault
