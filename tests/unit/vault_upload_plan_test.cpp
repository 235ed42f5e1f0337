// What an upload run decides before it starts: which server copies need the
// user's word before they are replaced, and what may be deleted afterwards.
#include "vault/upload_plan.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumora::vault {
namespace {

constexpr std::int64_t kNow = 1765627200; // 2025-12-13 12:00 UTC
constexpr std::int64_t kDay = 86400;

// This is a run in the record folder itself: localFolder is oicqpath joined with qqnumber. binary
// is left at its default, which planUpload treats as allowing deletion, as
// OneQuestionNamesEveryFileWorthKeeping shows.
UploadPlanInput recordFolderRun()
{
    UploadPlanInput input;
    input.localFolder = "C:\\Program Files\\OICQ\\12345";
    input.oicqpath = "C:\\Program Files\\OICQ";
    input.qqnumber = "12345";
    return input;
}

// These are the restore rules with the sides swapped. The server copy is worth keeping when it is
// larger, or when the sizes differ and it is newer by more than two seconds against an exact time.
// Against a LIST date it must be newer by more than the wider margin: two days is enough, half a
// day is not. Equal sizes never count, whatever the times.
TEST(UploadPlan, ServerCopiesLargerOrNewerAreWorthKeeping)
{
    struct Case {
        const char* what;
        std::uint64_t localSize;
        std::int64_t localTime;
        std::optional<RemoteRecord> remote; // its name is filled in
        bool worthKeeping;
    };
    const Case cases[] = {
        {"a longer history on the server", 100, kNow, RemoteRecord{"", 4'000'000, kNow - 30 * kDay, true}, true},
        {"larger, no time", 100, kNow, RemoteRecord{"", 101, std::nullopt, false}, true},
        {"smaller and older", 5000, kNow, RemoteRecord{"", 4000, kNow - kDay, true}, false},
        {"smaller, newer to the second", 5000, kNow, RemoteRecord{"", 4000, kNow + 3, true}, true},
        {"smaller, newer within the slack", 5000, kNow, RemoteRecord{"", 4000, kNow + 2, true}, false},
        {"smaller, LIST date two days newer", 5000, kNow, RemoteRecord{"", 4000, kNow + 2 * kDay, false}, true},
        {"smaller, LIST date half a day newer", 5000, kNow, RemoteRecord{"", 4000, kNow + kDay / 2, false}, false},
        {"smaller, no time", 5000, kNow, RemoteRecord{"", 4000, std::nullopt, false}, false},
        {"same size, newer: this file as stored before", 5000, kNow, RemoteRecord{"", 5000, kNow + kDay, true}, false},
        {"same size and time", 5000, kNow, RemoteRecord{"", 5000, kNow, true}, false},
        {"not on the server", 5000, kNow, std::nullopt, false},
    };
    for (const Case& c : cases) {
        UploadPlanInput input = recordFolderRun();
        // other.dat has the same size and is older on the server, so it is never kept and is
        // always uploaded. This shows the plan singles out only MsgEx.db.
        input.local = {{"MsgEx.db", c.localSize, c.localTime}, {"other.dat", 10, kNow}};
        input.remote = {{"other.dat", 10, kNow - kDay, true}};
        if (c.remote) {
            input.remote.push_back(*c.remote);
            input.remote.back().name = "MsgEx.db";
        }
        const UploadPlan plan = planUpload(input);
        EXPECT_EQ(plan.worthKeeping, c.worthKeeping ? std::vector<std::string>{"MsgEx.db"} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(plan.keepQuestion.empty(), !c.worthKeeping) << c.what;
        // Kept copies are not uploaded; replacing them uploads everything.
        const std::vector<std::string> uploaded =
            c.worthKeeping ? std::vector<std::string>{"other.dat"} : std::vector<std::string>{"MsgEx.db", "other.dat"};
        // The last argument is the answer to keepQuestion. Yes drops the kept files from the
        // upload; No uploads every local file in the local list's order.
        EXPECT_EQ(filesToUpload(input, plan, true), uploaded) << c.what;
        EXPECT_EQ(filesToUpload(input, plan, false), (std::vector<std::string>{"MsgEx.db", "other.dat"})) << c.what;
    }
}

TEST(UploadPlan, OneQuestionNamesEveryFileWorthKeeping)
{
    UploadPlanInput input = recordFolderRun();
    // The names follow the local list, MsgEx.db first, even though the server lists 聊天.txt first.
    // Each server copy is larger, and MsgEx.db counts despite having no time. a.dat and new.dat
    // are not on the server, so they are uploaded.
    input.local = {{"a.dat", 1, kNow}, {"MsgEx.db", 100, kNow}, {"聊天.txt", 1, kNow}, {"new.dat", 1, kNow}};
    input.remote = {{"聊天.txt", 900, kNow - kDay, false}, {"MsgEx.db", 4'000'000, std::nullopt, false}};
    const UploadPlan plan = planUpload(input);
    EXPECT_EQ(plan.worthKeeping, (std::vector<std::string>{"MsgEx.db", "聊天.txt"}));
    EXPECT_EQ(plan.keepQuestion, "网上的以下文件比本机的大或者更新,上传会用本机的文件替换它们,可能丢失聊天记录:\n"
                                 "MsgEx.db\n"
                                 "聊天.txt\n"
                                 "是否保留网上的这些文件(不上传它们)?推荐保留,先下载记录再上传.");
    EXPECT_EQ(filesToUpload(input, plan, true), (std::vector<std::string>{"a.dat", "new.dat"}));
    // Kept files do not stop deletion, because the run is in the record folder and binary.
    EXPECT_TRUE(plan.deletionAllowed);
}

// A history of many files on the server: the question stays on the screen,
// its end and the buttons with it, whatever the count.
TEST(UploadPlan, TheQuestionNamesTwentyFilesAndCountsTheRest)
{
    UploadPlanInput input = recordFolderRun();
    for (int i = 0; i < 25; ++i) {
        const std::string name = std::string("r").append(std::to_string(i)).append(".dat");
        input.local.push_back({name, 1, kNow});
        input.remote.push_back({name, 900, kNow, true});
    }
    // Each remote copy is 900 bytes against 1 local byte, so all 25 are worth keeping. The
    // question lists the first twenty, r0.dat to r19.dat, then one line counting the other 25 − 20
    // = 5, then the closing question.
    const UploadPlan plan = planUpload(input);
    EXPECT_EQ(plan.worthKeeping.size(), 25u);
    EXPECT_NE(plan.keepQuestion.find("\nr19.dat\n……等另外 5 个\n是否保留网上的这些文件"), std::string::npos)
        << plan.keepQuestion;
    EXPECT_EQ(plan.keepQuestion.find("r20.dat"), std::string::npos);
    EXPECT_TRUE(filesToUpload(input, plan, true).empty()) << "every file is kept, named or counted";
}

// Paths compare without regard to letter case or trailing backslashes. The folder must be exactly
// oicqpath plus qqnumber, so the parent, a subfolder, a longer number and another drive are all
// refused, as is either part being empty.
TEST(UploadPlan, DeletionOnlyInTheRecordFolderAndOnlyAfterABinaryRun)
{
    struct Case {
        const char* localFolder;
        const char* oicqpath;
        const char* qqnumber;
        bool binary;
        bool allowed;
    };
    const Case cases[] = {
        {"C:\\Program Files\\OICQ\\12345", "C:\\Program Files\\OICQ", "12345", true, true},
        {"c:\\program files\\oicq\\12345\\", "C:\\Program Files\\OICQ\\", "12345", true, true},
        // The pane moved up with "..": the program's own files are there.
        {"C:\\Program Files\\OICQ", "C:\\Program Files\\OICQ", "12345", true, false},
        {"C:\\Program Files\\OICQ\\12345\\sub", "C:\\Program Files\\OICQ", "12345", true, false},
        {"C:\\Program Files\\OICQ\\123456", "C:\\Program Files\\OICQ", "12345", true, false},
        {"D:\\12345", "C:\\Program Files\\OICQ", "12345", true, false},
        {"C:\\Program Files\\OICQ\\", "C:\\Program Files\\OICQ", "", true, false},
        {"C:\\12345", "", "12345", true, false},
        // ASCII transfers change line ends: a size cannot tell a whole copy.
        {"C:\\Program Files\\OICQ\\12345", "C:\\Program Files\\OICQ", "12345", false, false},
    };
    // These are names already on the server. When deletion is allowed they are offered unchanged;
    // otherwise none are.
    const std::vector<std::string> stored{"msg.dat", "MsgEx.db"};
    for (const Case& c : cases) {
        UploadPlanInput input;
        input.localFolder = c.localFolder;
        input.oicqpath = c.oicqpath;
        input.qqnumber = c.qqnumber;
        input.binary = c.binary;
        input.local = {{"msg.dat", 3, kNow}, {"MsgEx.db", 3, kNow}};
        const UploadPlan plan = planUpload(input);
        EXPECT_EQ(plan.deletionAllowed, c.allowed) << c.localFolder << (c.binary ? "" : " ASCII");
        // A reason is written exactly when deletion is refused.
        EXPECT_EQ(plan.noDeletionReason.empty(), c.allowed) << c.localFolder;
        EXPECT_EQ(offerableForDeletion(plan, stored), c.allowed ? stored : std::vector<std::string>{}) << c.localFolder;
    }
}

TEST(UploadPlan, TheMessageSaysWhyNothingIsOfferedForDeletion)
{
    // The second argument of noDeletionMessage adds a leading success sentence. Outside the record
    // folder, the message names the folder it expected, built from oicqpath and qqnumber. An ASCII
    // run gives its own reason instead.
    UploadPlanInput outside = recordFolderRun();
    outside.localFolder = "C:\\Program Files\\OICQ";
    const UploadPlan moved = planUpload(outside);
    EXPECT_EQ(noDeletionMessage(moved, true),
              "成功上传.上传的文件不在当前号码的聊天记录文件夹中(C:\\Program Files\\OICQ\\12345),本地文件没有删除.");
    EXPECT_EQ(noDeletionMessage(moved, false),
              "上传的文件不在当前号码的聊天记录文件夹中(C:\\Program Files\\OICQ\\12345),本地文件没有删除.");

    UploadPlanInput ascii = recordFolderRun();
    ascii.binary = false;
    EXPECT_EQ(noDeletionMessage(planUpload(ascii), true), "成功上传.用文本(ASCII)方式上传的文件无法核对是否完整,"
                                                          "本地聊天记录没有删除.请用二进制(Binary)方式上传后再删除.");
}

TEST(UploadPlan, RecordFolderAndLocalTimes)
{
    // The letter case of oicqpath does not matter, but an empty number or an empty oicqpath never
    // makes a record folder.
    EXPECT_TRUE(isRecordFolder("C:\\OICQ\\12345", "c:\\oicq", "12345"));
    EXPECT_FALSE(isRecordFolder("C:\\OICQ\\12345", "C:\\OICQ", ""));
    EXPECT_FALSE(isRecordFolder("C:\\OICQ\\12345", "", "12345"));

    // A time built from Unix seconds through file_clock::from_sys must come back as the same
    // count, whatever epoch file_clock uses.
    const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{kNow}});
    EXPECT_EQ(secondsSince1970(time), kNow);
}

} // namespace
} // namespace lumora::vault
