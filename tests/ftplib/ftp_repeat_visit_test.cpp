// The verbs of a repeat visit against real servers on 127.0.0.1: a file's
// digest as the server computes it, its time read and set, and transfers that
// resume. pyftpdlib offers MFMT and REST; vsftpd REST and the two-argument
// MDTM; the test server's own handler adds HASH and the X commands, SITE UTIME,
// and refusals of each.
#include "ftp/ftp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/ftp_hash.h"
#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/host_path.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

using ftp::FtpClient;
using ftp::HashAlgorithm;
using Kind = FtpServerOptions::Kind;
namespace fs = std::filesystem;

FtpServerOptions pyftpdlib(std::vector<std::string> arguments = {}, bool utf8 = true)
{
    FtpServerOptions options;
    options.utf8 = utf8;
    options.extraArguments = std::move(arguments);
    return options;
}

FtpServerOptions withTls(FtpServerOptions options)
{
    options.tls = FtpServerOptions::Tls::Required;
    return options;
}

FtpServerOptions vsftpd(bool utf8 = true)
{
    FtpServerOptions options;
    options.kind = Kind::Vsftpd;
    options.utf8 = utf8;
    return options;
}

std::string describe(const FtpServerOptions& options)
{
    std::string text = options.kind == Kind::Vsftpd ? "vsftpd" : "pyftpdlib";
    if (options.tls != FtpServerOptions::Tls::None)
        text += " TLS";
    for (const auto& argument : options.extraArguments)
        text += " " + argument;
    return text + (options.utf8 ? " UTF-8" : " GBK");
}

// Bytes that differ from one position to the next, so that a part moved to
// the wrong place shows.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

std::int64_t hostTime(const fs::path& file)
{
    const auto time = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

const std::string kName = "2001 记录.dat";

class FtpRepeatVisitTest : public ::testing::Test {
protected:
    void connect(FtpServerOptions options)
    {
        m_server = std::make_unique<FtpServer>(std::move(options));
        m_client = std::make_unique<FtpClient>();
        m_client->setHost(m_server->host());
        m_client->setUserName(m_server->user());
        m_client->setPassword(m_server->password());
        m_client->setTimeout(std::chrono::seconds(10));
        if (m_server->options().tls != FtpServerOptions::Tls::None) {
            // The test server's certificate is its own: trusted as the user
            // would. Wine's Schannel checks no certificate and lets it in.
            const auto refused = m_client->connect();
            if (refused) {
                ASSERT_TRUE(underWine()) << "an untrusted certificate got in";
                return;
            }
            ASSERT_TRUE(refused.failure().rejectedCertificate);
            m_client->setTrustedKey(refused.failure().rejectedCertificate->keyPin);
        }
        ASSERT_TRUE(ok(m_client->connect())) << describe(m_server->options());
    }

    // Under Wine a TLS data connection that follows a request without a
    // transfer fails, whatever that request was (SIZE and RNFR as much as the
    // verbs here): the tests that need one leave TLS to the Linux run.
    static bool leftOutOverTls(const FtpServerOptions& options)
    {
        if (!underWine() || options.tls == FtpServerOptions::Tls::None)
            return leftOut(options);
        std::cout << "[ SKIPPED CASE ] " << describe(options)
                  << ": under Wine a TLS data connection after a request without a transfer fails\n";
        return true;
    }

    // vsftpd with GBK names keeps them on the host disk as GBK bytes, which a
    // Windows program under Wine cannot name: such a case is left out there.
    static bool leftOut(const FtpServerOptions& options)
    {
        if (!underWine() || options.kind != Kind::Vsftpd || options.utf8)
            return false;
        std::cout << "[ SKIPPED CASE ] " << describe(options)
                  << ": its names lie on the host disk as GBK bytes, which Windows programs under Wine cannot name\n";
        return true;
    }

    TempDir m_local;
    std::unique_ptr<FtpServer> m_server;
    std::unique_ptr<FtpClient> m_client;
};

// --- digests ---------------------------------------------------------------------

TEST_F(FtpRepeatVisitTest, TheServersDigestIsTheLocalFilesForEveryForm)
{
    struct Case {
        FtpServerOptions options;
        HashAlgorithm algorithm;
    };
    const Case cases[] = {
        // HASH, with MD5 the server's current one: SHA-256 must be chosen first.
        {pyftpdlib({"--hash", "sha256"}), HashAlgorithm::Sha256},
        {pyftpdlib({"--hash", "sha1"}), HashAlgorithm::Sha1},
        {pyftpdlib({"--hash", "md5"}), HashAlgorithm::Md5},
        {pyftpdlib({"--hash", "crc32"}), HashAlgorithm::Crc32},
        {pyftpdlib({"--hash", "xsha256"}), HashAlgorithm::Sha256},
        {pyftpdlib({"--hash", "xsha1"}), HashAlgorithm::Sha1},
        {pyftpdlib({"--hash", "xmd5"}), HashAlgorithm::Md5},
        {pyftpdlib({"--hash", "xcrc"}), HashAlgorithm::Crc32},
        {pyftpdlib({"--hash", "sha256"}, false), HashAlgorithm::Sha256},
        {pyftpdlib({"--hash", "xcrc"}, false), HashAlgorithm::Crc32},
        {withTls(pyftpdlib({"--hash", "sha256"})), HashAlgorithm::Sha256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.options));
        if (leftOut(c.options))
            continue;
        connect(c.options);
        ASSERT_EQ(m_client->features().hash, c.algorithm);
        std::string bytes = patterned(200000);
        writeFile(m_server->hostPath(kName), bytes);
        writeFile(m_local / "copy", bytes);
        const auto local = ftp::hashFile(m_local / "copy", c.algorithm);
        ASSERT_TRUE(local);
        EXPECT_EQ(value(m_client->hash(kName)), local);

        // One byte changed in the middle: another digest, again the local one's.
        bytes[100000] ^= 1;
        writeFile(m_server->hostPath(kName), bytes);
        writeFile(m_local / "copy", bytes);
        const auto changed = ftp::hashFile(m_local / "copy", c.algorithm);
        ASSERT_TRUE(changed);
        EXPECT_NE(changed, local);
        EXPECT_EQ(value(m_client->hash(kName)), changed);
    }
}

TEST_F(FtpRepeatVisitTest, ADigestFailsWithAReasonWhereTheServerGivesNone)
{
    for (const auto& options : {pyftpdlib(), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        if (leftOut(options))
            continue;
        connect(options);
        EXPECT_FALSE(m_client->features().hash);
        writeFile(m_server->hostPath("a.txt"), "a");
        const auto hash = m_client->hash("a.txt");
        ASSERT_FALSE(hash);
        EXPECT_NE(hash.failure().reason, "");
        EXPECT_TRUE(m_client->connected());
    }
    // Offered, yet refused for one file; a missing file is refused too.
    connect(pyftpdlib({"--hash", "sha256", "--hash-refused", "secret"}));
    writeFile(m_server->hostPath("secret.txt"), "s");
    writeFile(m_server->hostPath("open.txt"), "o");
    for (const std::string name : {"secret.txt", "missing.txt"}) {
        const auto hash = m_client->hash(name);
        ASSERT_FALSE(hash) << name;
        EXPECT_NE(hash.failure().reason, "") << name;
        EXPECT_NE(hash.failure().detail.find("550"), std::string::npos) << hash.failure().detail;
        EXPECT_FALSE(hash.failure().sessionLost);
    }
    EXPECT_EQ(value(m_client->hash("open.txt")),
              ftp::FileHash({HashAlgorithm::Sha256,
                             std::string("65c74c15a686187bb6bbf9958f494fc6b80068034a659a9ad44991b08c58f2d2")}));
}

// --- times -----------------------------------------------------------------------

TEST_F(FtpRepeatVisitTest, ATimeSetIsTheTimeReadToTheSecond)
{
    // An odd second, long ago: nothing the server does by itself gives it.
    const std::int64_t when = 1100000007;
    struct Case {
        FtpServerOptions options;
        bool setsTimesAtLogin; // MFMT in FEAT; the other forms are known once tried
    };
    const Case cases[] = {
        {pyftpdlib(), true},
        {pyftpdlib({}, false), true},
        {vsftpd(), false},
        {vsftpd(false), false},
        {pyftpdlib({"--times", "site-utime"}), false},
        {withTls(pyftpdlib()), true},
        {withTls(vsftpd()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.options));
        if (leftOutOverTls(c.options))
            continue;
        connect(c.options);
        EXPECT_EQ(m_client->features().setsTimes, c.setsTimesAtLogin);
        writeFile(m_server->hostPath(kName), "record");
        ASSERT_TRUE(ok(m_client->setModified(kName, when)));
        EXPECT_TRUE(m_client->features().setsTimes);
        EXPECT_EQ(value(m_client->modified(kName)), when);
        EXPECT_EQ(hostTime(m_server->hostPath(kName)), when);
        // The form found is kept: the next file goes the same way.
        writeFile(m_server->hostPath("b.txt"), "b");
        ASSERT_TRUE(ok(m_client->setModified("b.txt", when + 60)));
        EXPECT_EQ(value(m_client->modified("b.txt")), when + 60);
        if (c.options.kind == Kind::Pyftpdlib && c.options.utf8) {
            const auto listed = m_client->list();
            ASSERT_TRUE(ok(listed));
            bool found = false;
            for (const auto& entry : listed->entries)
                if (entry.name == kName) {
                    found = true;
                    EXPECT_EQ(entry.modified, when);
                    EXPECT_TRUE(entry.modifiedExact);
                }
            EXPECT_TRUE(found);
        }
    }
}

// The times of a folder's files asked together, and a rename that gives the
// file its time on the way: each file its own time, a missing one none.
TEST_F(FtpRepeatVisitTest, TimesAskedTogetherAndSetOnARenameAreEachFilesOwn)
{
    const std::int64_t when = 1100000007;
    const FtpServerOptions servers[] = {
        pyftpdlib(),          pyftpdlib({}, false), vsftpd(), vsftpd(false), pyftpdlib({"--times", "site-utime"}),
        withTls(pyftpdlib()), withTls(vsftpd())};
    for (const auto& options : servers) {
        SCOPED_TRACE(describe(options));
        if (leftOut(options))
            continue;
        connect(options);
        std::vector<std::string> names;
        for (int i = 0; i < 70; ++i) { // more than one batch
            names.push_back(i == 3 ? kName : std::string("r").append(std::to_string(i)).append(".dat"));
            writeFile(m_server->hostPath(names.back()), "x");
            fs::last_write_time(
                m_server->hostPath(names.back()),
                std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(when + i))));
        }
        names.insert(names.begin() + 5, "missing.dat");
        const auto times = m_client->modified(names);
        ASSERT_TRUE(ok(times));
        ASSERT_EQ(times->size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::int64_t expected = when + static_cast<std::int64_t>(i < 5 ? i : i - 1);
            if (i == 5)
                EXPECT_FALSE((*times)[i].has_value()) << names[i];
            else
                EXPECT_EQ((*times)[i], expected) << names[i];
        }
        EXPECT_TRUE(m_client->connected());

        // Twice: the first rename finds the server's form, the second sends
        // the time in front of its RNFR.
        for (int round = 0; round < 2; ++round) {
            const std::string from = std::string("part").append(std::to_string(round));
            const std::string to = round == 0 ? kName : "done.dat";
            writeFile(m_server->hostPath(from), "new bytes");
            ASSERT_TRUE(ok(m_client->rename(from, to, when + 1000 + round)));
            EXPECT_FALSE(fs::exists(m_server->hostPath(from)));
            EXPECT_EQ(readFile(m_server->hostPath(to)), "new bytes");
            EXPECT_EQ(hostTime(m_server->hostPath(to)), when + 1000 + round);
        }
    }
}

TEST_F(FtpRepeatVisitTest, ARenameWithATimeTheServerRefusesStillRenames)
{
    for (const std::string form : {"none", "mdtm-query"}) {
        SCOPED_TRACE(form);
        connect(pyftpdlib({"--times", form}));
        for (int round = 0; round < 2; ++round) {
            const std::string from = std::string("part").append(std::to_string(round));
            writeFile(m_server->hostPath(from), "bytes");
            const auto before = hostTime(m_server->hostPath(from));
            ASSERT_TRUE(ok(m_client->rename(from, "r.dat", 1100000007)));
            EXPECT_EQ(readFile(m_server->hostPath("r.dat")), "bytes");
            EXPECT_EQ(hostTime(m_server->hostPath("r.dat")), before);
        }
        // A rename the server refuses fails as before, the time or not.
        const auto refused = m_client->rename("absent.dat", "r2.dat", 1100000007);
        ASSERT_FALSE(refused);
        EXPECT_FALSE(refused.failure().sessionLost);
        EXPECT_TRUE(m_client->connected());
    }
}

TEST_F(FtpRepeatVisitTest, AServerThatSetsNoTimesRefusesWithAReason)
{
    // Every form refused; or the two-argument MDTM answered as a query of
    // the file's time, which a "213" alone would take for a time set.
    for (const std::string form : {"none", "mdtm-query"}) {
        SCOPED_TRACE(form);
        connect(pyftpdlib({"--times", form}));
        EXPECT_FALSE(m_client->features().setsTimes);
        writeFile(m_server->hostPath("a.txt"), "a");
        const auto before = hostTime(m_server->hostPath("a.txt"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto set = m_client->setModified("a.txt", 1100000007);
            ASSERT_FALSE(set);
            EXPECT_NE(set.failure().reason, "");
            EXPECT_NE(set.failure().detail.find("a.txt"), std::string::npos) << set.failure().detail;
            EXPECT_FALSE(set.failure().sessionLost);
        }
        EXPECT_FALSE(m_client->features().setsTimes);
        EXPECT_TRUE(m_client->connected());
        EXPECT_EQ(hostTime(m_server->hostPath("a.txt")), before);
        EXPECT_EQ(value(m_client->modified("a.txt")), before);
    }
}

TEST_F(FtpRepeatVisitTest, WhereMdtmIsRefusedTheEntryTellsTheTime)
{
    connect(pyftpdlib({"--refuse-mdtm"}));
    writeFile(m_server->hostPath(kName), "record");
    ASSERT_TRUE(ok(m_client->setModified(kName, 1100000007)));
    EXPECT_EQ(value(m_client->modified(kName)), 1100000007);
    EXPECT_FALSE(m_client->modified("missing.txt"));
    EXPECT_TRUE(m_client->connected());
}

TEST_F(FtpRepeatVisitTest, TheTimeOfAMissingFileIsRefused)
{
    for (const auto& options : {pyftpdlib(), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        if (leftOut(options))
            continue;
        connect(options);
        EXPECT_FALSE(m_client->modified("missing.txt"));
        EXPECT_FALSE(m_client->setModified("missing.txt", 1100000007));
        // A missing file says nothing of the server: the next one is set.
        writeFile(m_server->hostPath("here.txt"), "h");
        EXPECT_TRUE(ok(m_client->setModified("here.txt", 1100000007)));
        EXPECT_EQ(value(m_client->modified("here.txt")), 1100000007);
    }
}

// --- resumed transfers -------------------------------------------------------------

// The commands pyftpdlib was given after login, one a line ("REST 1024", "STOR").
std::string commandsSeen(const fs::path& log)
{
    return fs::exists(log) ? readFile(log) : std::string();
}

// REST then STOR where the server restarts transfers, APPE where it does not.
TEST_F(FtpRepeatVisitTest, AResumedUploadRestartsWhereTheServerCanElseAppends)
{
    const std::string bytes = patterned(50000);
    writeFile(m_local / "whole", bytes);
    // Offered and taken; not offered; offered yet refused when asked.
    for (const std::string refusal : {"", "--refuse-rest", "--refuse-rest-quietly"}) {
        SCOPED_TRACE(refusal);
        const bool restarts = refusal.empty();
        const auto log = m_local / (refusal + ".log");
        std::vector<std::string> arguments{"--command-log", linuxPath(log)};
        if (!restarts)
            arguments.push_back(refusal);
        connect(pyftpdlib(arguments));
        writeFile(m_server->hostPath("a.dat"), bytes.substr(0, 20000));
        const auto stored = m_client->store(m_local / "whole", "a.dat", 20000);
        ASSERT_TRUE(ok(stored));
        EXPECT_EQ(*stored, bytes.size());
        EXPECT_EQ(readFile(m_server->hostPath("a.dat")), bytes);
        const auto seen = commandsSeen(log);
        if (restarts) {
            EXPECT_NE(seen.find("REST 20000\nSTOR\n"), std::string::npos) << seen;
            EXPECT_EQ(seen.find("APPE"), std::string::npos) << seen;
        } else {
            EXPECT_NE(seen.find("APPE"), std::string::npos) << seen;
        }
        // A refusal is remembered: the next resumed upload appends at once.
        writeFile(m_server->hostPath("b.dat"), bytes.substr(0, 30000));
        const auto again = m_client->store(m_local / "whole", "b.dat", 30000);
        ASSERT_TRUE(ok(again));
        EXPECT_EQ(readFile(m_server->hostPath("b.dat")), bytes);
        if (!restarts) {
            EXPECT_EQ(commandsSeen(log).find("REST 30000"), std::string::npos) << commandsSeen(log);
        }
    }
}

TEST_F(FtpRepeatVisitTest, AResumedUploadCompletesTheFileTheServerHolds)
{
    const FtpServerOptions servers[] = {
        pyftpdlib(),                  // REST + STOR
        pyftpdlib({"--refuse-rest"}), // APPE
        pyftpdlib({}, false),         // GBK names
        withTls(pyftpdlib()),
        vsftpd(),
        vsftpd(false),
        withTls(vsftpd()),
    };
    const std::string bytes = patterned(300001);
    writeFile(m_local / "whole", bytes);
    for (const auto& options : servers) {
        SCOPED_TRACE(describe(options));
        if (leftOutOverTls(options))
            continue;
        connect(options);
        EXPECT_EQ(m_client->features().restarts, options.extraArguments.empty());
        for (std::uint64_t from : {std::uint64_t(123457), std::uint64_t(300001)}) {
            writeFile(m_server->hostPath(kName), bytes.substr(0, from));
            const auto stored = m_client->store(m_local / "whole", kName, from);
            ASSERT_TRUE(ok(stored)) << from;
            EXPECT_EQ(*stored, bytes.size()) << from;
            EXPECT_EQ(readFile(m_server->hostPath(kName)), bytes) << from;
        }
        // From 0 it is a plain upload, replacing what was there.
        writeFile(m_server->hostPath(kName), std::string(400000, 'z'));
        const auto stored = m_client->store(m_local / "whole", kName, 0);
        ASSERT_TRUE(ok(stored));
        EXPECT_EQ(*stored, bytes.size());
        EXPECT_EQ(readFile(m_server->hostPath(kName)), bytes);
    }
}

TEST_F(FtpRepeatVisitTest, AResumedDownloadKeepsTheBytesItHasAndAddsTheRest)
{
    const FtpServerOptions servers[] = {pyftpdlib(), pyftpdlib({}, false), withTls(pyftpdlib()),
                                        vsftpd(),    vsftpd(false),        withTls(vsftpd())};
    const std::string bytes = patterned(300001);
    for (const auto& options : servers) {
        SCOPED_TRACE(describe(options));
        if (leftOutOverTls(options))
            continue;
        connect(options);
        writeFile(m_server->hostPath(kName), bytes);
        for (std::uint64_t from : {std::uint64_t(1), std::uint64_t(200003), std::uint64_t(300001)}) {
            // What arrived before the drop, and a stray tail beyond it that goes.
            writeFile(m_local / "part", bytes.substr(0, from) + "stray tail");
            const auto fetched = m_client->fetch(kName, m_local / "part", from);
            ASSERT_TRUE(ok(fetched)) << from;
            EXPECT_EQ(*fetched, bytes.size()) << from;
            EXPECT_EQ(readFile(m_local / "part"), bytes) << from;
        }
        writeFile(m_local / "part", "old");
        const auto fetched = m_client->fetch(kName, m_local / "part", 0);
        ASSERT_TRUE(ok(fetched));
        EXPECT_EQ(readFile(m_local / "part"), bytes);
    }
}

TEST_F(FtpRepeatVisitTest, AResumedDownloadThatTheServerRefusesChangesNothing)
{
    connect(pyftpdlib({"--refuse-rest"}));
    EXPECT_FALSE(m_client->features().restarts);
    const std::string bytes = patterned(100000);
    writeFile(m_server->hostPath(kName), bytes);
    const std::string part = bytes.substr(0, 40000) + "stray tail";
    writeFile(m_local / "part", part);
    const auto fetched = m_client->fetch(kName, m_local / "part", 40000);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.failure().reason, "");
    EXPECT_EQ(readFile(m_local / "part"), part);
    // The session goes on: started over, the download is whole.
    ASSERT_TRUE(m_client->connected());
    ASSERT_TRUE(ok(m_client->fetch(kName, m_local / "part", 0)));
    EXPECT_EQ(readFile(m_local / "part"), bytes);

    // Nor does a resume point past what the local file holds touch it.
    writeFile(m_local / "short", "abc");
    EXPECT_FALSE(m_client->fetch(kName, m_local / "short", 10));
    EXPECT_EQ(readFile(m_local / "short"), "abc");
}

// --- the session around the verbs ------------------------------------------------------

TEST_F(FtpRepeatVisitTest, TheVerbsActInTheCurrentFolder)
{
    for (const auto& options : {pyftpdlib({"--hash", "xmd5"}), pyftpdlib({"--hash", "sha1"}, false)}) {
        SCOPED_TRACE(describe(options));
        if (leftOut(options))
            continue;
        connect(options);
        writeFile(m_server->hostPath("记录.txt"), "top");
        writeFile(m_server->hostPath("子目录") / fs::path(u8"记录.txt"), "inside");
        ASSERT_TRUE(ok(m_client->enterFolder("子目录")));
        writeFile(m_local / "inside", "inside");
        EXPECT_EQ(value(m_client->hash("记录.txt")), ftp::hashFile(m_local / "inside", *m_client->features().hash));
        ASSERT_TRUE(ok(m_client->setModified("记录.txt", 1100000007)));
        EXPECT_EQ(hostTime(m_server->hostPath("子目录") / fs::path(u8"记录.txt")), 1100000007);
        EXPECT_NE(hostTime(m_server->hostPath("记录.txt")), 1100000007);
        EXPECT_EQ(m_client->remoteFolder(), "/子目录");
    }
}

TEST_F(FtpRepeatVisitTest, ASessionThatEndsIsReportedLostByEveryVerb)
{
    using Verb = std::function<ftp::Failure(FtpClient&, const fs::path&)>;
    const std::pair<const char*, Verb> verbs[] = {
        {"hash", [](FtpClient& c, const fs::path&) { return c.hash("a.dat").failure(); }},
        {"modified", [](FtpClient& c, const fs::path&) { return c.modified("a.dat").failure(); }},
        {"setModified", [](FtpClient& c, const fs::path&) { return c.setModified("a.dat", 1100000007).failure(); }},
        {"store", [](FtpClient& c, const fs::path& local) { return c.store(local / "whole", "a.dat", 10).failure(); }},
        {"fetch", [](FtpClient& c, const fs::path& local) { return c.fetch("a.dat", local / "part", 10).failure(); }},
    };
    for (const auto& [name, verb] : verbs) {
        SCOPED_TRACE(name);
        connect(pyftpdlib({"--hash", "sha256"}));
        writeFile(m_server->hostPath("a.dat"), patterned(100));
        writeFile(m_local / "whole", patterned(100));
        writeFile(m_local / "part", patterned(20));
        m_server->stop();
        const auto failure = verb(*m_client, m_local.path());
        EXPECT_TRUE(failure.sessionLost) << failure.detail;
        EXPECT_NE(failure.reason, "");
        EXPECT_FALSE(m_client->connected());
        EXPECT_EQ(readFile(m_local / "part"), patterned(20));
    }
}

TEST_F(FtpRepeatVisitTest, OnlyBinaryTransfersResume)
{
    connect(pyftpdlib());
    m_client->setBinary(false);
    writeFile(m_server->hostPath("a.txt"), "one\ntwo\n");
    writeFile(m_local / "part", "one\n");
    EXPECT_FALSE(m_client->fetch("a.txt", m_local / "part", 4));
    EXPECT_EQ(readFile(m_local / "part"), "one\n");
    writeFile(m_local / "whole", "one\ntwo\nthree\n");
    EXPECT_FALSE(m_client->store(m_local / "whole", "a.txt", 8));
    EXPECT_EQ(readFile(m_server->hostPath("a.txt")), "one\ntwo\n");
    EXPECT_TRUE(m_client->connected());
}

} // namespace
} // namespace lumora::test
