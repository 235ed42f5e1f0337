// Uploads on the client's own command path against servers that answer in
// legal but unusual ways: each must cope wherever libcurl's requests cope, and
// a server that really breaks the session must be reported as a lost session,
// so that the caller tries again on a fresh one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reason.h"
#include "support/ftp_checks.h"
#include "support/scripted_ftp_server.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ftp::FtpClient;

class UnusualServer : public ::testing::Test {
protected:
    void start(FtpScript script, std::chrono::milliseconds limit = 4s)
    {
        m_server = std::make_unique<ScriptedFtpServer>(std::move(script));
        m_client.setHost(m_server->host());
        m_client.setUserName(m_server->user());
        m_client.setPassword(m_server->password());
        m_client.setTimeout(limit);
        ASSERT_TRUE(ok(m_client.connect()));
        // Into the record folder first, as the vault goes: from then on every
        // upload is our own path's.
        fs::create_directories(m_server->home() / "10001");
        ASSERT_TRUE(ok(m_client.enterFolder("10001")));
    }

    fs::path onServer(const std::string& name) const
    {
        return m_server->home() / "10001" / fs::path(std::u8string(name.begin(), name.end()));
    }

    // Stores `bytes` as `name` as the vault does: under a temporary name, the
    // server's size checked, then renamed. The failure of the step that
    // failed.
    ftp::Result<void> store(const std::string& name, const std::string& bytes)
    {
        writeFile(m_local / "up.tmp", bytes);
        const auto size = m_client.store(m_local / "up.tmp", name + ".part");
        if (!size)
            return size.failure();
        if (*size != bytes.size()) {
            ADD_FAILURE() << name << ": the server's size is " << (*size ? std::to_string(**size) : "unknown");
            return failure("the server reports another size");
        }
        return m_client.rename(name + ".part", name);
    }

    static std::string bytesFor(int i) { return std::string(2000 + 7919 * i, static_cast<char>('a' + i)); }

    TempDir m_local;
    std::unique_ptr<ScriptedFtpServer> m_server;
    FtpClient m_client;
};

struct Coping {
    const char* what;
    FtpScript script;
    // Passive commands the server may see for the whole run: a fallback is
    // learnt once, not paid again for each file.
    int epsvAtMost;
    int pasvAtLeast;
};

FtpScript withEpsvPort(FtpScript::Port port)
{
    FtpScript script;
    script.epsvPort = port;
    return script;
}

FtpScript closingPassiveOnRnfr()
{
    FtpScript script;
    script.closePassiveOnRnfr = true;
    return script;
}

FtpScript withBlankLines()
{
    FtpScript script;
    script.blankLineAfterReplies = true;
    return script;
}

FtpScript slowOnLaterReplies()
{
    FtpScript script;
    script.laterReplyDelay = 1200ms;
    return script;
}

// Every file is stored whole under its own name, on the session the run
// started with, and the uploads still go as our own commands sent together.
TEST_F(UnusualServer, OurOwnPathCopesWhereLibcurlCopes)
{
    constexpr int kFiles = 5;
    const Coping cases[] = {
        {"a plain server", {}, kFiles + 1, 0},
        {"EPSV's port refuses connections", withEpsvPort(FtpScript::Port::Refused), 1, kFiles},
        {"EPSV's port never answers", withEpsvPort(FtpScript::Port::Blackholed), 1, kFiles},
        {"RNFR closes the passive connection made ahead", closingPassiveOnRnfr(), 2 * kFiles + 1, 0},
        {"a blank line after each reply", withBlankLines(), 2 * kFiles, 0},
        {"slow replies to commands sent together", slowOnLaterReplies(), 2 * kFiles, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.script);
        bool stored = true;
        for (int i = 0; i < kFiles && stored; ++i) {
            const std::string name = "记录" + std::to_string(i) + ".dat";
            const auto result = store(name, bytesFor(i));
            stored = static_cast<bool>(result);
            EXPECT_TRUE(ok(result)) << name;
        }
        if (!stored) {
            for (const auto& line : m_server->commands())
                std::printf("  %s\n", line.c_str());
            continue;
        }
        for (int i = 0; i < kFiles; ++i)
            EXPECT_TRUE(readFile(onServer("记录" + std::to_string(i) + ".dat")) == bytesFor(i)) << i;
        EXPECT_EQ(namesIn(m_server->home() / "10001").size(), static_cast<std::size_t>(kFiles))
            << "a temporary name is left";
        EXPECT_TRUE(m_client.connected());
        EXPECT_EQ(m_server->logins(), 1) << "a session was lost on the way";
        EXPECT_TRUE(m_client.sendsCommandsTogether()) << "a slow or unusual server was taken for a wrong one";
        EXPECT_GE(m_server->readsWithSeveralCommands(), kFiles) << "the uploads did not go our own way";
        EXPECT_LE(m_server->count("EPSV"), c.epsvAtMost);
        EXPECT_GE(m_server->count("PASV"), c.pasvAtLeast);
        m_client.disconnect();
    }
}

// The further connections of a run start from what the first one learnt of
// the server: none of them tries EPSV's unreachable ports again.
TEST_F(UnusualServer, AFurtherConnectionStartsFromWhatTheFirstLearnt)
{
    start(withEpsvPort(FtpScript::Port::Refused));
    ASSERT_TRUE(ok(store("first.dat", bytesFor(1))));
    ASSERT_EQ(m_server->count("EPSV"), 1);

    FtpClient further;
    further.copySettingsFrom(m_client);
    ASSERT_TRUE(ok(further.connect()));
    ASSERT_TRUE(ok(further.enterFolder("10001")));
    writeFile(m_local / "further.tmp", bytesFor(2));
    const auto size = further.store(m_local / "further.tmp", "second.dat");
    ASSERT_TRUE(ok(size));
    EXPECT_EQ(*size, bytesFor(2).size());
    EXPECT_TRUE(readFile(onServer("second.dat")) == bytesFor(2));
    EXPECT_EQ(m_server->count("EPSV"), 1) << "the further connection tried EPSV again";
    EXPECT_GE(m_server->readsWithSeveralCommands(), 2) << "the uploads did not go our own way";
}

// A 421 to STOR ends the session: the client says so, as it does when libcurl
// meets one, and a fresh session stores the file.
TEST_F(UnusualServer, A421ToStorIsALostSession)
{
    FtpScript script;
    script.answer421ToStorOf = "lost";
    start(script);
    ASSERT_TRUE(ok(store("first.dat", bytesFor(1))));
    ASSERT_GE(m_server->readsWithSeveralCommands(), 1) << "the uploads did not go our own way";

    const auto lost = store("lost.dat", bytesFor(2));
    EXPECT_FALSE(lost);
    EXPECT_FALSE(m_client.connected()) << lost.failure().detail;
    EXPECT_EQ(lost.failure().reason, ftp::kReasonLost);
    EXPECT_FALSE(fs::exists(onServer("lost.dat")));

    ASSERT_TRUE(ok(m_client.reconnect()));
    ASSERT_TRUE(ok(store("lost.dat", bytesFor(2))));
    EXPECT_TRUE(readFile(onServer("lost.dat")) == bytesFor(2));
    EXPECT_EQ(m_server->logins(), 2);
}

// A reply line that never ends is cut off at a few kilobytes: the session
// fails with its reason instead of holding whatever the server sends.
TEST_F(UnusualServer, AnEndlessReplyLineEndsTheSessionEarly)
{
    FtpScript script;
    script.endlessSizeReply = true;
    start(script);
    const auto endless = store("endless.dat", bytesFor(1));
    EXPECT_FALSE(endless);
    EXPECT_FALSE(m_client.connected());
    EXPECT_NE(endless.failure().detail.find("too long"), std::string::npos) << endless.failure().detail;
    EXPECT_EQ(endless.failure().reason, ftp::kReasonLost);
    // What the server got out before the client left: socket buffers, not
    // the whole endless line.
    EXPECT_LT(m_server->endlessBytesSent(), ScriptedFtpServer::kEndlessLimit / 2);
    EXPECT_FALSE(fs::exists(onServer("endless.dat")));
}

// Waiting for the server's final word on a transfer follows the stall rule
// whatever the transfer's size: a server that takes its time within the limit
// stores every file; one silent for longer has lost the session, and says so.
TEST_F(UnusualServer, TheFinalReplyIsAwaitedByTheStallRule)
{
    constexpr auto kLimit = 4000ms;
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;
        std::size_t bytes;
        bool stored;
    };
    const Case cases[] = {
        {"a small file, late within the limit", kLimit / 4, 3000, true},
        {"a large file, late within the limit", kLimit / 4, 24 << 20, true},
        {"a small file, later than the limit", kLimit * 2, 3000, false},
        {"a large file, later than the limit", kLimit * 2, 24 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpScript script;
        script.finalReplyDelay = c.delay;
        start(script, kLimit);
        const std::string bytes(c.bytes, 'r');
        const auto late = store("late.dat", bytes);
        EXPECT_EQ(static_cast<bool>(late), c.stored) << late.failure().detail;
        EXPECT_EQ(m_client.connected(), c.stored);
        if (c.stored) {
            EXPECT_TRUE(readFile(onServer("late.dat")) == bytes) << "the stored copy differs";
        } else {
            EXPECT_EQ(late.failure().reason, ftp::kReasonTimeout) << late.failure().detail;
            EXPECT_FALSE(fs::exists(onServer("late.dat")));
        }
        m_client.disconnect();
    }
}

} // namespace
} // namespace lumora::test
