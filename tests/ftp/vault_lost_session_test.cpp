// Runs over several connections when the server ends a session in the middle
// of a file: the file is tried again on a new login and the run ends as if
// nothing had happened; a connection that lost its session on one file still
// gives every later file its own attempt.
#include "vault/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/host_path.h"
#include "support/saying_view.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::FtpServerOptions;
using test::ok;
using test::patternBytes;
using test::readFile;
using test::SayingView;
using test::writeFile;

// Counts lines exactly equal to word; a line that only contains it does not count.
int linesSaying(const fs::path& log, const std::string& word)
{
    int count = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        count += line == word;
    return count;
}

class VaultLostSession : public ::testing::Test {
protected:
    // The server ends the first `times` STORs and RETRs of names holding
    // `name`, at byte `at`, in the way `how`.
    void start(const std::string& how, const std::string& name, std::size_t at, int times)
    {
        // start() must run before open(), which dereferences m_server, an empty optional until the
        // emplace below.
        FtpServerOptions options;
        options.extraArguments = {"--end-session", how,
                                  "--end-name",    name,
                                  "--end-at",      std::to_string(at),
                                  "--end-times",   std::to_string(times),
                                  "--session-log", test::linuxPath(m_sessionLog)};
        m_server.emplace(options);
        m_prefix.folder("C:\\OICQ");
        m_state.oicqpath = "C:\\OICQ";
        m_state.qqnumber = "12345";
    }

    void open()
    {
        m_session.load();
        m_ftp.setHost(m_server->host());
        m_ftp.setUserName(m_server->user());
        m_ftp.setPassword(m_server->password());
        // Bounds how long the client waits on a session the server has ended.
        m_ftp.setTimeout(std::chrono::seconds(10));
        ASSERT_TRUE(ok(m_ftp.connect()));
        m_session.refreshBoth();
    }

    fs::path localRecords() const { return m_prefix.host("C:\\OICQ\\12345"); }
    fs::path remoteRecords() const { return m_server->home() / "12345"; }

    test::TempDir m_logs;
    // m_logs is declared first, so it exists before this path is built from it.
    fs::path m_sessionLog = m_logs / "sessions.log";
    std::optional<FtpServer> m_server;
    test::WinePrefix m_prefix{"c"};
    State m_state;
    ftp::FtpClient m_ftp;
    SayingView m_view;
    TransferSession m_session{m_state, m_ftp, m_view};
};

class VaultLostSessionEveryWay : public VaultLostSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(VaultLostSessionEveryWay, OneSessionEndedAt70PercentRecoversBothWays)
{
    // 4 << 20 is 4,194,304 bytes, so the cut falls at 2,936,012 bytes.
    const std::string big = patternBytes(4 << 20, 1);
    const std::string small = "small record\r\n";
    // A times value of 1 cuts only the first transfer of big.dat, so the retry on a new login must
    // succeed.
    start(GetParam(), "big.dat", big.size() * 7 / 10, 1);
    writeFile(localRecords() / "big.dat", big);
    writeFile(localRecords() / "small.txt", small);
    m_session.setConnections(3);
    open();

    m_session.upload();
    for (const auto& box : m_view.messages())
        ADD_FAILURE() << "upload: " << box.text << " / " << box.reason;
    // After recovery the run must end like an uncut one, with the delete question last.
    ASSERT_FALSE(m_view.said.empty());
    EXPECT_EQ(m_view.said.back().text, kAskDelete);
    EXPECT_TRUE(readFile(remoteRecords() / "big.dat") == big) << "the server's copy is not whole";
    EXPECT_EQ(readFile(remoteRecords() / "small.txt"), small);
    EXPECT_GE(linesSaying(m_sessionLog, "end"), 1) << "the server never ended a session";

    // Cleared so the checks that follow see only the download's boxes.
    m_view.said.clear();
    fs::remove(localRecords() / "big.dat");
    fs::remove(localRecords() / "small.txt");
    m_session.download();
    for (const auto& box : m_view.messages())
        ADD_FAILURE() << "download: " << box.text << " / " << box.reason;
    ASSERT_FALSE(m_view.statuses.empty());
    EXPECT_EQ(m_view.statuses.back(), kDownloadDone);
    EXPECT_TRUE(readFile(localRecords() / "big.dat") == big) << "the restored copy is not whole";
    EXPECT_EQ(readFile(localRecords() / "small.txt"), small);
}

INSTANTIATE_TEST_SUITE_P(EveryWayTheEndShows, VaultLostSessionEveryWay,
                         ::testing::Values("control", "data", "426", "421", "reset", "final"), [](const auto& info) {
                             const std::string how = info.param;
                             return (how[0] >= '0' && how[0] <= '9' ? "reply" : "") + how;
                         });

TEST_F(VaultLostSession, AFileThatLostTwoSessionsLeavesTheLaterFilesTheirOwnAttempt)
{
    // Whichever file goes first loses its session on both attempts; the
    // same connection then takes the others.
    start("control", ".dat", 50000, 2);
    for (const char* name : {"a.dat", "b.dat", "c.dat"})
        writeFile(localRecords() / name, patternBytes(200000, name[0]));
    // One connection, so the files go in turn on the same connection.
    m_session.setConnections(1);
    open();

    m_session.upload();
    const auto messages = m_view.messages();
    ASSERT_EQ(messages.size(), 1u) << "one file failed, the others must not";
    int stored = 0;
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
        const bool here = fs::exists(remoteRecords() / name);
        stored += here;
        // A file is named in the failure message exactly when it is missing from the server.
        EXPECT_EQ(messages[0].text.find(name) == std::string::npos, here) << name << ": " << messages[0].text;
        if (here) {
            EXPECT_TRUE(readFile(remoteRecords() / name) == patternBytes(200000, name[0])) << name;
        }
    }
    // Only the file that lost both sessions is missing.
    EXPECT_EQ(stored, 2);
}

} // namespace
} // namespace lumora::vault
