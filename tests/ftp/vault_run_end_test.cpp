// How a run over several connections ends, and what its progress reports count:
// against pyftpdlib on 127.0.0.1, with the OICQ folder in a throw-away Wine prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp_client.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/transfer.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::FtpServerOptions;

// Checks `condition` every few milliseconds until it holds or the time is up;
// its last value.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Keeps every progress report, from whichever connection's thread it comes;
// every question is answered No, so the local records stay.
class ReportingView : public TransferView {
public:
    std::vector<TransferProgress> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    void showLocal(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void showRemote(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void setStatus(const std::string&) override {}
    void message(const std::string&, MessageIcon, const std::string&) override {}
    bool ask(const std::string&, MessageIcon, const std::string&) override { return false; }
    void busy(bool) override {}
    void transferring(bool) override {}
    void running(bool) override {}
    void progress(const TransferProgress& report) override
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(report);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TransferProgress> m_reports;
};

class VaultRunEnd : public ::testing::Test {
protected:
    explicit VaultRunEnd(FtpServerOptions options) : m_server(std::move(options)) {}

    void SetUp() override
    {
        m_prefix.folder("C:\\OICQ\\12345");
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = "12345";
    }

    void local(const std::string& name, std::size_t size) const
    {
        test::writeFile(m_prefix.host("C:\\OICQ\\12345") / name, std::string(size, name[0]));
    }

    void open()
    {
        session.load();
        ftp.setHost(m_server.host());
        ftp.setUserName(m_server.user());
        ftp.setPassword(m_server.password());
        ASSERT_TRUE(ftp.connect());
        session.refreshBoth();
    }

    fs::path remoteRecords() const { return m_server.home() / "12345"; }

    test::WinePrefix m_prefix{"c"};
    FtpServer m_server;
    State state;
    ftp::FtpClient ftp;
    ReportingView view;
    TransferSession session{state, ftp, view};
};

// A slow line (32 KB a second on each data connection): a file of 128 KB
// takes seconds, far longer than a login.
class VaultRunEndSlowLine : public VaultRunEnd {
protected:
    VaultRunEndSlowLine() : VaultRunEnd(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        result.throttle = 32 * 1024;
        return result;
    }
};

// A connection with no file left says goodbye at once, beside the others' last
// files, instead of all of them one after another once the whole run is
// through: each goodbye is a round trip the run would wait for at its end.
TEST_F(VaultRunEndSlowLine, AConnectionWithNoFileLeftEndsWhileTheOthersStillMove)
{
    // One file each for three connections (each takes longer than the logins
    // after it); the two small ones are through long before the big one,
    // whichever connections take them.
    local("a.dat", 128'000);
    local("b.dat", 128'000);
    local("c.dat", 800'000);
    session.setConnections(3);
    open();

    std::atomic<bool> finished{false};
    std::thread run([&] {
        session.upload();
        finished = true;
    });
    const auto bigStillMoving = [&] { return !finished && !fs::exists(remoteRecords() / "c.dat"); };
    const bool allLoggedIn =
        waitUntil([&] { return m_server.openSessions() == 3 || finished; }, std::chrono::seconds(60));
    bool endedEarly = false;
    waitUntil(
        [&] {
            const auto reports = view.reports();
            endedEarly =
                bigStillMoving() && m_server.openSessions() < 3 && !reports.empty() && reports.back().filesDone == 2;
            return endedEarly || !bigStillMoving();
        },
        std::chrono::seconds(90));
    session.abort();
    run.join();

    EXPECT_TRUE(allLoggedIn);
    EXPECT_TRUE(endedEarly) << "the connections that had no file left stayed until the run's end";
}

// What the progress line counts: a file once the server has confirmed it,
// never when it starts, and a file the server cut short not at all; at its end
// a confirmed file shows whole, not as nothing of nothing.
class VaultRunEndLossy : public VaultRunEnd {
protected:
    VaultRunEndLossy() : VaultRunEnd(options()) {}
    static FtpServerOptions options()
    {
        FtpServerOptions result;
        result.truncateStorContaining = "lossy";
        return result;
    }
};

TEST_F(VaultRunEndLossy, AFileCountsOnceConfirmedAndEndsWhole)
{
    const std::map<std::string, std::size_t> sizes{
        {"first.dat", 300'000}, {"lossy.dat", 200'000}, {"second.dat", 5'000}, {"third.dat", 0}};
    for (const auto& [name, size] : sizes)
        local(name, size);
    session.setConnections(1);
    open();

    session.upload();

    // One connection: each file's reports come together, its end last.
    const auto reports = view.reports();
    ASSERT_FALSE(reports.empty());
    std::vector<std::vector<TransferProgress>> perFile;
    for (const auto& report : reports) {
        if (perFile.empty() || perFile.back().front().file != report.file)
            perFile.push_back({});
        perFile.back().push_back(report);
    }
    ASSERT_EQ(perFile.size(), sizes.size());
    std::size_t confirmed = 0;
    for (const auto& file : perFile) {
        const std::string name = file.front().file;
        SCOPED_TRACE(name);
        const bool lost = name == "lossy.dat";
        for (std::size_t i = 0; i + 1 < file.size(); ++i) {
            EXPECT_EQ(file[i].filesConfirmed, confirmed) << "counted while under way";
            EXPECT_EQ(file[i].fileTotal, sizes.at(name));
        }
        const TransferProgress& end = file.back();
        if (!lost)
            ++confirmed;
        EXPECT_EQ(end.filesConfirmed, confirmed);
        EXPECT_EQ(end.fileTotal, sizes.at(name));
        if (!lost) {
            EXPECT_EQ(end.fileDone, sizes.at(name)) << "a confirmed file ends whole";
        }
    }
    const TransferProgress& last = reports.back();
    EXPECT_EQ(last.filesConfirmed, 3u);
    EXPECT_EQ(last.filesDone, 4u);
    EXPECT_EQ(last.filesTotal, 4u);
    EXPECT_EQ(last.runDone, 305'000u) << "the confirmed files' bytes, and none of the lost one's";
}

} // namespace
} // namespace lumora::vault
