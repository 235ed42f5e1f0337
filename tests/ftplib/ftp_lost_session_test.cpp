// Sessions that end in the middle of a transfer. However the end shows itself
// (which connection closes first, a 421 or 426 first, a reset, or no final
// reply at all), the client must report the session as lost, so that whoever
// runs the transfer logs in again and tries once more, rather than take it for
// a refusal on a live session.
#include "ftp/ftp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/ftp_reason.h"
#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/host_path.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using ftp::FtpClient;

constexpr std::size_t kBigSize = 2 << 20;
constexpr std::size_t kEndAt = kBigSize * 7 / 10;

std::string bigBytes()
{
    std::string bytes(kBigSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

// How the transfer goes: up by libcurl's own request, up by our own commands
// (the upload that also asks the stored size, on a plain connection), or down.
enum class Way { UploadByLibcurl, UploadByOwnCommands, Download };

struct Ending {
    const char* how; // ftp_server.py's --end-session
    Way way;
};

std::string caseName(const ::testing::TestParamInfo<Ending>& info)
{
    const char* way = info.param.way == Way::UploadByLibcurl       ? "UploadByLibcurl"
                      : info.param.way == Way::UploadByOwnCommands ? "UploadByOwnCommands"
                                                                   : "Download";
    return std::string(way) + "_" + (info.param.how[0] >= '0' && info.param.how[0] <= '9' ? "reply" : "") +
           info.param.how;
}

class FtpLostSession : public ::testing::TestWithParam<Ending> {
protected:
    static FtpServerOptions options(const fs::path& sessionLog)
    {
        FtpServerOptions result;
        result.extraArguments = {"--end-session", GetParam().how,         "--end-name",    "big",
                                 "--end-at",      std::to_string(kEndAt), "--session-log", linuxPath(sessionLog)};
        return result;
    }

    void SetUp() override
    {
        m_client.setHost(m_server.host());
        m_client.setUserName(m_server.user());
        m_client.setPassword(m_server.password());
        m_client.setTimeout(std::chrono::seconds(10));
        writeFile(m_local / "up.dat", m_bytes);
        writeFile(m_server.home() / "big.dat", m_bytes);
    }

    ftp::Result<void> transfer()
    {
        switch (GetParam().way) {
        case Way::UploadByLibcurl:
        case Way::UploadByOwnCommands: {
            const auto stored = m_client.store(m_local / "up.dat", "big-up.dat");
            if (!stored)
                return stored.failure();
            if (*stored != kBigSize)
                return failure("the server reports another size");
            return {};
        }
        case Way::Download: {
            const auto fetched = m_client.fetch("big.dat", m_local / "down.dat");
            if (!fetched)
                return fetched.failure();
            return {};
        }
        }
        return ftp::Failure{};
    }

    std::string arrived() const
    {
        return readFile(GetParam().way == Way::Download ? m_local / "down.dat" : m_server.home() / "big-up.dat");
    }

    int sessionLines(const std::string& word) const
    {
        int count = 0;
        std::ifstream in(m_sessionLog);
        for (std::string line; std::getline(in, line);)
            count += line == word;
        return count;
    }

    const std::string m_bytes = bigBytes();
    TempDir m_local;
    TempDir m_logs;
    fs::path m_sessionLog = m_logs / "sessions.log";
    FtpServer m_server{options(m_sessionLog)};
    FtpClient m_client;
};

TEST_P(FtpLostSession, IsReportedAsLostAndTheRetryOnANewSessionCompletes)
{
    ASSERT_TRUE(ok(m_client.connect()));
    // Our own commands go on libcurl's connection once it is idle in the
    // upload's folder, as it is after the listing a run starts with; before
    // that, an upload is libcurl's.
    if (GetParam().way != Way::UploadByLibcurl) {
        ASSERT_TRUE(ok(m_client.list()));
    }

    const auto cut = transfer();
    EXPECT_FALSE(cut) << "the transfer was cut short";
    if (GetParam().way == Way::UploadByOwnCommands) {
        EXPECT_GT(m_server.readsWithSeveralCommands(), 0) << "the upload did not take our own commands";
    }
    if (GetParam().way == Way::UploadByLibcurl) {
        EXPECT_EQ(m_server.readsWithSeveralCommands(), 0) << "the upload took our own commands";
    }
    EXPECT_FALSE(m_client.connected()) << "a lost session taken for a live one: " << cut.failure().detail << " ("
                                       << cut.failure().curlCode << ")";
    EXPECT_EQ(cut.failure().reason, ftp::kReasonLost) << cut.failure().detail;

    // What the retry does: a fresh login, the same transfer again.
    ASSERT_TRUE(ok(m_client.reconnect()));
    ASSERT_TRUE(ok(transfer()));
    EXPECT_TRUE(arrived() == m_bytes) << "the retried copy is not whole";
    EXPECT_EQ(sessionLines("login"), 2) << "one login, one re-login";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayTheEndShows, FtpLostSession,
    ::testing::Values(Ending{"control", Way::UploadByLibcurl}, Ending{"data", Way::UploadByLibcurl},
                      Ending{"426", Way::UploadByLibcurl}, Ending{"421", Way::UploadByLibcurl},
                      Ending{"reset", Way::UploadByLibcurl}, Ending{"final", Way::UploadByLibcurl},
                      Ending{"control", Way::UploadByOwnCommands}, Ending{"data", Way::UploadByOwnCommands},
                      Ending{"426", Way::UploadByOwnCommands}, Ending{"421", Way::UploadByOwnCommands},
                      Ending{"reset", Way::UploadByOwnCommands}, Ending{"final", Way::UploadByOwnCommands},
                      Ending{"control", Way::Download}, Ending{"data", Way::Download}, Ending{"426", Way::Download},
                      Ending{"421", Way::Download}, Ending{"reset", Way::Download}, Ending{"final", Way::Download}),
    caseName);

} // namespace
} // namespace lumora::test
