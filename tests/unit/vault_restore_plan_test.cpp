// What a restore decides before it starts: which local records are worth more
// than the server's copies and need the user's word before they are replaced.
#include "vault/restore_plan.h"

#include <gtest/gtest.h>

namespace lumora::vault {
namespace {

constexpr std::int64_t kNow = 1765627200; // 2025-12-13 12:00 UTC
constexpr std::int64_t kDay = 86400;

// A local record larger than the server's copy is worth keeping. A smaller one is worth keeping
// only when it is newer by more than two seconds against an exact server time. Against a LIST date
// it needs a wider margin: half a day newer is not enough, two days is. Without a server time only
// size counts, and equal sizes never count.
TEST(RestorePlan, LocalRecordsLargerOrNewerWithAnotherSizeAreWorthKeeping)
{
    struct Case {
        const char* what;
        std::optional<LocalRecord> local; // its name is filled in
        RemoteRecord server;              // likewise
        bool worthKeeping;
    };
    const Case cases[] = {
        {"a longer history here", LocalRecord{"", 4'000'000, kNow - 30 * kDay}, {"", 100, kNow, true}, true},
        {"larger, the server's copy without a time", LocalRecord{"", 101, kNow}, {"", 100, std::nullopt, false}, true},
        {"smaller and older", LocalRecord{"", 4000, kNow - kDay}, {"", 5000, kNow, true}, false},
        {"smaller, newer to the second", LocalRecord{"", 4000, kNow + 3}, {"", 5000, kNow, true}, true},
        {"smaller, newer within the slack", LocalRecord{"", 4000, kNow + 2}, {"", 5000, kNow, true}, false},
        {"smaller, two days newer than a LIST date",
         LocalRecord{"", 4000, kNow + 2 * kDay},
         {"", 5000, kNow, false},
         true},
        {"smaller, half a day newer than a LIST date",
         LocalRecord{"", 4000, kNow + kDay / 2},
         {"", 5000, kNow, false},
         false},
        {"smaller, the server's copy without a time",
         LocalRecord{"", 4000, kNow},
         {"", 5000, std::nullopt, false},
         false},
        {"same size, newer: the copy restored before",
         LocalRecord{"", 5000, kNow + kDay},
         {"", 5000, kNow, true},
         false},
        {"not on this machine", std::nullopt, {"", 5000, kNow, true}, false},
    };
    for (const Case& c : cases) {
        // A second record with the same size and a newer local time, so it is never worth keeping.
        // It checks that only MsgEx.db is named and that other records still restore when the
        // answer is No.
        std::vector<LocalRecord> local{{"other.dat", 10, kNow}};
        if (c.local) {
            local.push_back(*c.local);
            local.back().name = "MsgEx.db";
        }
        RemoteRecord server = c.server;
        server.name = "MsgEx.db";
        // The server list holds other.dat as well as the case's record, each with an exact time.
        const RestorePlan plan = planRestore(local, {{"other.dat", 10, kNow - kDay, true}, server});
        EXPECT_EQ(plan.worthKeeping, c.worthKeeping ? std::vector<std::string>{"MsgEx.db"} : std::vector<std::string>{})
            << c.what;
        // The question is written exactly when some record is worth keeping.
        EXPECT_EQ(plan.replaceQuestion.empty(), !c.worthKeeping) << c.what;
        // Unasked or answered No, a local record worth keeping stays; Yes brings every record.
        EXPECT_EQ(restores(plan, "MsgEx.db", false), !c.worthKeeping) << c.what;
        EXPECT_TRUE(restores(plan, "MsgEx.db", true)) << c.what;
        EXPECT_TRUE(restores(plan, "other.dat", false)) << c.what;
    }
}

TEST(RestorePlan, OneQuestionNamesEveryRecordWorthKeeping)
{
    // The names follow the server list's order, so b.dat comes before a.dat. c.dat is left out
    // because its local copy is smaller at the same time.
    const RestorePlan plan =
        planRestore({{"a.dat", 900, kNow}, {"b.dat", 900, kNow}, {"c.dat", 1, kNow}},
                    {{"c.dat", 5, kNow, true}, {"b.dat", 5, kNow, true}, {"a.dat", 5, kNow, true}});
    EXPECT_EQ(plan.worthKeeping, (std::vector<std::string>{"b.dat", "a.dat"}));
    // The question is one lead sentence, then each name on its own line, then the closing
    // question.
    EXPECT_EQ(plan.replaceQuestion, "本机的以下文件比网上的大或者更新,下载会用网上的文件替换它们,可能丢失聊天记录:\n"
                                    "b.dat\na.dat\n"
                                    "是否用网上的文件替换它们?推荐不替换,先上传本机的记录再下载.");
}

} // namespace
} // namespace lumora::vault
