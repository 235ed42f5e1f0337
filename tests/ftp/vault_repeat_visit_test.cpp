// The repeat visit: a record the other side holds unchanged does not cross the
// line again, a changed one always does, and a transfer cut by a lost session
// continues from what arrived.
//
// Whether a record crossed is told by a marker: between two runs the test
// swaps the other side's copy of an untouched record for other bytes of the
// same size and puts its time back. A run that trusts the time the program set
// leaves the marker; a server that computes digests shows the swap, and the
// record goes again.
#include "vault/transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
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
using namespace std::chrono_literals;
using test::FtpServer;
using test::FtpServerOptions;
using test::ok;
using test::patternBytes;
using test::readFile;
using test::SayingView;
using test::writeFile;

// Other bytes of the same size in place of a file's, its time kept.
void swapKeepingTime(const fs::path& file, int seed)
{
    const auto time = fs::last_write_time(file);
    const auto size = fs::file_size(file);
    writeFile(file, patternBytes(size, seed));
    fs::last_write_time(file, time);
}

struct ServerCase {
    const char* name;
    FtpServerOptions::Kind kind;
    std::vector<std::string> arguments;
    bool digests; // the server computes digests: a swap behind the time shows
};

const ServerCase kServers[] = {
    {"pyftpdlib", FtpServerOptions::Kind::Pyftpdlib, {}, false},
    {"pyftpdlibWithoutMlsd", FtpServerOptions::Kind::Pyftpdlib, {"--no-mlsd"}, false},
    {"vsftpd", FtpServerOptions::Kind::Vsftpd, {}, false},
    {"sha256", FtpServerOptions::Kind::Pyftpdlib, {"--hash", "sha256"}, true},
    {"xcrc", FtpServerOptions::Kind::Pyftpdlib, {"--hash", "xcrc"}, true},
};

void PrintTo(const ServerCase& server, std::ostream* out)
{
    *out << server.name;
}

class RepeatVisit : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override
    {
        FtpServerOptions options;
        options.kind = GetParam().kind;
        if (GetParam().arguments == std::vector<std::string>{"--no-mlsd"})
            options.mlsd = false;
        else
            options.extraArguments = GetParam().arguments;
        m_server.emplace(options);
        m_prefix.folder("C:\\OICQ");
        m_state.oicqpath = "C:\\OICQ";
        m_state.qqnumber = "12345";
        m_session.load();
        m_ftp.setHost(m_server->host());
        m_ftp.setUserName(m_server->user());
        m_ftp.setPassword(m_server->password());
        ASSERT_TRUE(ok(m_ftp.connect()));
        m_session.refreshBoth();
    }

    // Records written an hour ago, as the chat client left them.
    void writeRecords()
    {
        for (const auto& [name, seed] : kRecords) {
            writeFile(local(name), patternBytes(3000 + seed, seed));
            fs::last_write_time(local(name), fs::file_time_type::clock::now() - 1h);
        }
        m_session.refreshLocal();
    }

    // Runs `run` and fails on any message: only the closing question may come.
    void runQuietly(void (TransferSession::*run)(), const char* what)
    {
        m_view.said.clear();
        m_view.statuses.clear();
        (m_session.*run)();
        for (const auto& box : m_view.messages())
            ADD_FAILURE() << what << ": " << box.text << " / " << box.reason;
    }

    fs::path local(const std::string& name) const { return m_prefix.host("C:\\OICQ\\12345") / name; }
    fs::path remote(const std::string& name) const { return m_server->home() / "12345" / name; }

    static constexpr std::pair<const char*, int> kRecords[] = {{"a.txt", 1}, {"b.txt", 2}, {"c.txt", 3}};

    std::optional<FtpServer> m_server;
    test::WinePrefix m_prefix{"c"};
    State m_state;
    ftp::FtpClient m_ftp;
    SayingView m_view;
    TransferSession m_session{m_state, m_ftp, m_view};
};

TEST_P(RepeatVisit, ASecondSaveSendsOnlyWhatChangedAndOffersEveryRecordForDeletion)
{
    writeRecords();
    runQuietly(&TransferSession::upload, "first save");
    ASSERT_EQ(m_view.said.back().text, kAskDelete);

    // a.txt untouched, its server copy swapped behind its time; b.txt changed
    // to other bytes of the same size, later; c.txt untouched.
    swapKeepingTime(remote("a.txt"), 50);
    const std::string changed = patternBytes(fs::file_size(local("b.txt")), 60);
    writeFile(local("b.txt"), changed);
    fs::last_write_time(local("b.txt"), fs::file_time_type::clock::now() - 10min);

    m_view.answer = true;
    runQuietly(&TransferSession::upload, "second save");
    ASSERT_FALSE(m_view.said.empty());
    EXPECT_EQ(m_view.said.back().text, kAskDelete);
    EXPECT_TRUE(readFile(remote("b.txt")) == changed) << "a changed record of the same size must go up";
    EXPECT_TRUE(readFile(remote("c.txt")) == patternBytes(3003, 3));
    if (GetParam().digests)
        EXPECT_TRUE(readFile(remote("a.txt")) == patternBytes(3001, 1)) << "the digest shows the swap";
    else
        EXPECT_TRUE(readFile(remote("a.txt")) == patternBytes(3001, 50)) << "an unchanged record went up again";
    // Skipped or sent, every record was verified: all were offered and deleted.
    for (const auto& [name, seed] : kRecords)
        EXPECT_FALSE(fs::exists(local(name))) << name;
}

TEST_P(RepeatVisit, ARestoreFetchesOnlyWhatDiffersFromTheLocalRecord)
{
    writeRecords();
    runQuietly(&TransferSession::upload, "save");
    for (const auto& [name, seed] : kRecords)
        fs::remove(local(name));
    runQuietly(&TransferSession::download, "first restore");
    ASSERT_EQ(m_view.statuses.back(), kDownloadDone);
    for (const auto& [name, seed] : kRecords)
        ASSERT_TRUE(readFile(local(name)) == readFile(remote(name))) << name;

    // a.txt swapped behind its time; b.txt changed to other bytes of the same
    // size with an older time (not newer: no question); c.txt untouched.
    swapKeepingTime(local("a.txt"), 70);
    writeFile(local("b.txt"), patternBytes(3002, 80));
    fs::last_write_time(local("b.txt"), fs::file_time_type::clock::now() - 5h);

    runQuietly(&TransferSession::download, "second restore");
    EXPECT_EQ(m_view.statuses.back(), kDownloadDone);
    EXPECT_TRUE(readFile(local("b.txt")) == patternBytes(3002, 2))
        << "a local record unlike the server's must be fetched";
    EXPECT_TRUE(readFile(local("c.txt")) == patternBytes(3003, 3));
    EXPECT_TRUE(readFile(local("a.txt")) == patternBytes(3001, GetParam().digests ? 1 : 70));
}

INSTANTIATE_TEST_SUITE_P(Servers, RepeatVisit, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

// A save under way when the line drops continues on the next login from what
// the server holds, and a restore from what arrived; the record is whole and
// little more than its size crossed the line.
class ResumedTransfer : public ::testing::TestWithParam<const char*> {
protected:
    struct Crossing {
        std::uint64_t bytes = 0; // moved on every data connection of the record
        int continued = 0;       // transfers that began past the first byte
    };

    // The server's transfer log for `verb` ("STOR" also counts APPE) of names
    // beginning with `name`.
    Crossing crossed(const std::string& verb, const std::string& name) const
    {
        Crossing result;
        std::ifstream log(m_transfers);
        for (std::string line; std::getline(log, line);) {
            std::istringstream fields(line);
            std::string what;
            std::string file;
            std::uint64_t from = 0;
            std::uint64_t bytes = 0;
            fields >> what >> file >> from >> bytes;
            const bool matches = what == verb || (verb == "STOR" && what == "APPE");
            if (!matches || file.rfind(name, 0) != 0)
                continue;
            result.bytes += bytes;
            result.continued += from > 0 || what == "APPE";
        }
        return result;
    }

    test::TempDir m_logs;
    fs::path m_transfers = m_logs / "transfers.log";
};

TEST_P(ResumedTransfer, ADropAt70PercentCostsLittleMoreThanTheRecordBothWays)
{
    const std::string big = patternBytes(4 << 20, 9);
    FtpServerOptions options;
    options.extraArguments = {"--end-session",  GetParam(),
                              "--end-name",     "big.dat",
                              "--end-at",       std::to_string(big.size() * 7 / 10),
                              "--transfer-log", test::linuxPath(m_transfers)};
    FtpServer server(options);
    test::WinePrefix prefix{"c"};
    prefix.folder("C:\\OICQ");
    State state;
    state.oicqpath = "C:\\OICQ";
    state.qqnumber = "12345";
    ftp::FtpClient ftp;
    SayingView view;
    TransferSession session{state, ftp, view};
    session.setConnections(1);
    const fs::path local = prefix.host("C:\\OICQ\\12345") / "big.dat";
    session.load();
    writeFile(local, big);
    ftp.setHost(server.host());
    ftp.setUserName(server.user());
    ftp.setPassword(server.password());
    ftp.setTimeout(10s);
    ASSERT_TRUE(ok(ftp.connect()));
    session.refreshBoth();

    session.upload();
    for (const auto& box : view.messages())
        ADD_FAILURE() << "save: " << box.text << " / " << box.reason;
    EXPECT_TRUE(readFile(server.home() / "12345" / "big.dat") == big) << "the server's copy is not whole";
    const Crossing up = crossed("STOR", "big.dat");
    EXPECT_EQ(up.continued, 1) << "the save started over";
    EXPECT_LE(up.bytes, big.size() * 12 / 10);

    view.said.clear();
    fs::remove(local);
    session.download();
    for (const auto& box : view.messages())
        ADD_FAILURE() << "restore: " << box.text << " / " << box.reason;
    EXPECT_TRUE(readFile(local) == big) << "the restored copy is not whole";
    const Crossing down = crossed("RETR", "big.dat");
    EXPECT_EQ(down.continued, 1) << "the restore started over";
    EXPECT_LE(down.bytes, big.size() * 12 / 10);
}

INSTANTIATE_TEST_SUITE_P(EveryWayTheEndShows, ResumedTransfer, ::testing::Values("control", "data", "reset"));

} // namespace
} // namespace lumora::vault
