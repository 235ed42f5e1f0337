// Commands sent together on the control connection: reading the replies,
// matching each to its command, and uploads against servers that take such
// commands and servers that answer them wrongly or drop them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reason.h"
#include "ftp/ftp_reply.h"
#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using ftp::FtpClient;
using ftp::FtpReplyReader;
using Kind = FtpServerOptions::Kind;

// Each case lists the chunks as the reader receives them and the replies expected from them.
// broken is set where the stream cannot be parsed at all.
struct ReaderCase {
    const char* what;
    std::vector<std::string> chunks;                  // as the bytes arrive
    std::vector<std::pair<int, std::size_t>> replies; // code, lines
    bool broken;
};

// Replies must be framed the same way however the bytes are split across add calls. An incomplete
// tail stays buffered without producing a reply, and replies sent back to back are taken one at a
// time.
TEST(FtpReplies, TheReaderSplitsRepliesWhereverTheBytesBreak)
{
    const ReaderCase cases[] = {
        {"one line", {"220 ready\r\n"}, {{220, 1}}, false},
        {"split inside the code and text", {"2", "20 re", "ady\r", "\n"}, {{220, 1}}, false},
        {"several lines", {"211-Features:\r\n UTF8\r\n EPSV\r\n211 End\r\n"}, {{211, 4}}, false},
        {"inner lines with the code and a dash", {"211-a\r\n211-b\r\n211 end\r\n"}, {{211, 3}}, false},
        {"inner line with another code", {"211-a\r\n200 b\r\n211 c\r\n"}, {{211, 3}}, false},
        {"answers to commands sent together",
         {"350 Ready for RNTO.\r\n250 Rename successful.\r\n229 Entering Extended Passive Mode (|||5000|)\r\n"},
         {{350, 1}, {250, 1}, {229, 1}},
         false},
        {"bare line feeds", {"150 Ok\n226 Done\n"}, {{150, 1}, {226, 1}}, false},
        {"an unfinished reply waits", {"213 40"}, {}, false},
        {"an unfinished second reply waits", {"350 Ready\r\n250 Re"}, {{350, 1}}, false},
        {"a code alone", {"200\r\n"}, {{200, 1}}, false},
        {"a stray blank line after a reply", {"226 Done\r\n\r\n213 5\r\n"}, {{226, 1}, {213, 1}}, false},
        {"blank lines in pieces", {"\r", "\n\n226 Done\r\n\r", "\n"}, {{226, 1}}, false},
        {"a blank line inside a reply of several lines", {"211-a\r\n\r\n211 end\r\n"}, {{211, 3}}, false},
        {"no code where a reply starts", {"hello\r\n"}, {}, true},
        {"a code glued to its text", {"200OK\r\n"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpReplyReader reader;
        for (const auto& chunk : c.chunks)
            reader.add(chunk);
        std::vector<std::pair<int, std::size_t>> got;
        // next() is drained until it yields nothing, so the replies still pending after the last
        // chunk are all collected.
        while (auto reply = reader.next())
            got.emplace_back(reply->code, reply->lines.size());
        EXPECT_EQ(got, c.replies);
        // Only text where a reply code should start, or a code glued to its text, breaks the
        // reader. Blank lines and foreign codes inside a reply of several lines do not.
        EXPECT_EQ(reader.broken(), c.broken);
    }
}

// A line or a reply longer than any a server needs breaks the stream, however
// the bytes arrive; one just within the limits is read.
TEST(FtpReplies, TheReaderStopsAtOverlongLinesAndReplies)
{
    using ftp::kReplyLimit;
    using ftp::kReplyLineLimit;
    // The line is "257 \"" (5 bytes), then kReplyLineLimit - 6 letters, then a closing quote (1
    // byte). That makes it exactly kReplyLineLimit bytes long before its CR LF.
    const std::string longest = "257 \"" + std::string(kReplyLineLimit - 6, 'a') + "\"";
    std::string manyLines = "211-Features:\r\n";
    // The reply grows in 10-byte feature lines until it is more than twice kReplyLimit. It
    // therefore overflows wherever the limit falls between lines.
    while (manyLines.size() <= 2 * kReplyLimit)
        manyLines += " FEATURE\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        // npos means the whole string in one add, because substr(0, npos) takes everything and 0 +
        // npos already ends the loop.
        std::size_t piece; // bytes per add()
        bool tooLong;
    };
    const Case cases[] = {
        {"the longest line, at once", longest + "\r\n", std::string::npos, false},
        {"the longest line, in pieces", longest + "\r\n", 100, false},
        {"a line without an end", "213 " + std::string(kReplyLineLimit + 1, 'x'), 4096, true},
        {"an overlong line with its end", "213 " + std::string(kReplyLineLimit, 'x') + "\r\n", std::string::npos, true},
        {"a reply of too many lines", manyLines, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpReplyReader reader;
        for (std::size_t at = 0; at < c.bytes.size(); at += c.piece)
            reader.add(std::string_view(c.bytes).substr(at, c.piece));
        EXPECT_EQ(reader.broken(), c.tooLong);
        EXPECT_EQ(reader.tooLong(), c.tooLong);
        // An overlong input must stop the reader for good: it is broken, it says why, and it
        // returns no reply at all.
        EXPECT_EQ(reader.next().has_value(), !c.tooLong);
    }
}

// Error codes such as 550, 452, 503 and 500 fit any command, as the table shows, while a positive
// code has to be one the command can produce. For example, RNFR takes 350 but not 250, and EPSV
// takes 229 but not 227. Commands are matched without regard to case.
TEST(FtpReplies, EachCommandTakesOnlyAnswersThatCanBeItsOwn)
{
    struct Case {
        const char* command;
        int code;
        bool fits;
    };
    const Case cases[] = {
        {"RNFR a.dat.lumora-part", 350, true},
        {"RNFR a", 250, false},
        {"RNFR a", 550, true},
        {"RNTO a.dat", 250, true},
        {"RNTO a", 350, false},
        {"RNTO a", 200, false},
        {"RNTO a", 503, true},
        {"EPSV", 229, true},
        {"EPSV", 200, false},
        {"EPSV", 227, false},
        {"EPSV", 500, true},
        {"TYPE I", 200, true},
        {"TYPE I", 229, false},
        {"SIZE a", 213, true},
        {"SIZE a", 350, false},
        {"STOR a", 150, true},
        {"STOR a", 125, true},
        {"STOR a", 226, true},
        {"STOR a", 229, false},
        {"STOR a", 452, true},
        {"DELE a", 150, false},
        {"rnfr lower case", 350, true},
        {"RNFR a", 125, false},
        {"SIZE a", 150, false},
        {"PASV", 227, true},
        {"PASV", 229, false},
        {"PWD", 257, true},
        {"PWD", 250, false},
        {"PWD", 200, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::replyFits(c.command, c.code), c.fits) << c.command << " <- " << c.code;

    // The delimiter may be any character, as long as it appears three times before the port and
    // once after. Ports 0 and 70000 are refused, while 65535 is accepted.
    const std::pair<const char*, std::optional<int>> ports[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering Extended Passive Mode (!!!21!)", 21},
        {"229 (|||65535|)", 65535},
        {"229 (|||0|)", std::nullopt},
        {"229 (|||70000|)", std::nullopt},
        {"229 (||6446|)", std::nullopt},
        {"229 (|||6446)", std::nullopt},
        {"229 (|||6446!)", std::nullopt},
        {"229 Entering Extended Passive Mode", std::nullopt},
    };
    for (const auto& [line, port] : ports)
        EXPECT_EQ(ftp::extendedPassivePort(line), port) << line;

    // The port is the last two numbers as p1 * 256 + p2. For example, 25,30 gives 6430 and 4,1
    // gives 1025. Parentheses are optional, while a port of 0, a number above 255, or only five
    // numbers give nothing.
    const std::pair<const char*, std::optional<int>> passivePorts[] = {
        {"227 Entering Passive Mode (127,0,0,1,25,30).", 25 * 256 + 30},
        {"227 Entering Passive Mode 10,0,0,7,255,255", 65535},
        {"227 =192,168,1,2,4,1", 1025},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,256,1)", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,25)", std::nullopt},
        {"227 Entering Passive Mode", std::nullopt},
    };
    for (const auto& [line, port] : passivePorts)
        EXPECT_EQ(ftp::passivePort(line), port) << line;

    const std::pair<const char*, std::optional<std::uint64_t>> sizes[] = {
        {"213 1024", 1024},
        {"213 0", 0},
        {"213 4096  ", 4096},
        {"213 18446744073709551615", 18446744073709551615ULL},
        {"213 18446744073709551616", std::nullopt},
        {"213 ", std::nullopt},
        {"213 12a", std::nullopt},
        {"213-1024", std::nullopt},
        {"550 1024", std::nullopt},
    };
    for (const auto& [line, size] : sizes)
        EXPECT_EQ(ftp::sizeInReply(line), size) << line;
}

// The client as the vault uses it: each file under a temporary name, the
// server's size checked, then the rename.
class CommandsTogether : public ::testing::Test {
protected:
    // A fresh server is made for each call, and the same client is pointed at it. An ASSERT
    // failure inside this helper returns only from start, so callers go on after a failed connect.
    void start(FtpServerOptions options)
    {
        m_server = std::make_unique<FtpServer>(std::move(options));
        m_client.setHost(m_server->host());
        m_client.setUserName(m_server->user());
        m_client.setPassword(m_server->password());
        m_client.setTimeout(std::chrono::seconds(5));
        ASSERT_TRUE(ok(m_client.connect()));
    }

    // Stores `bytes` as `name` the safe way; the failure of the step that
    // failed.
    ftp::Result<void> store(const std::string& name, const std::string& bytes)
    {
        writeFile(m_local / "up.tmp", bytes);
        // The client's store result is the size the server reports for the temporary name. That
        // size is compared below before anything is renamed.
        const auto size = m_client.store(m_local / "up.tmp", name + ".part");
        if (!size)
            return size.failure();
        // A size that differs returns here, before the rename, so a short copy keeps only its
        // .part name.
        if (*size != bytes.size())
            return failure("the server reports another size");
        return m_client.rename(name + ".part", name);
    }

    std::string download(const std::string& name)
    {
        EXPECT_TRUE(ok(m_client.fetch(name, m_local / "down.tmp")));
        return readFile(m_local / "down.tmp");
    }

    // Each index gets its own length and letter: i = 0 gives 1000 'a' bytes and i = 5 gives 21465
    // 'f' bytes. A file that came back as another one would therefore show.
    static std::string bytesFor(int i) { return std::string(1000 + 4093 * i, static_cast<char>('a' + i)); }

    TempDir m_local;
    std::unique_ptr<FtpServer> m_server;
    FtpClient m_client;
};

TEST_F(CommandsTogether, ServersThatTakeThemStoreEveryFileWhole)
{
    // Three servers are covered: default pyftpdlib with UTF-8, pyftpdlib with GBK names and no
    // MLSD, and vsftpd.
    FtpServerOptions vsftpd;
    vsftpd.kind = Kind::Vsftpd;
    FtpServerOptions gbk;
    gbk.utf8 = false;
    gbk.mlsd = false;
    for (const auto& options : {FtpServerOptions{}, gbk, vsftpd}) {
        SCOPED_TRACE(options.kind == Kind::Vsftpd ? "vsftpd" : options.utf8 ? "pyftpdlib" : "pyftpdlib GBK");
        start(options);
        // The folder is made straight on the server's disk, so only enterFolder goes through FTP.
        fs::create_directories(m_server->home() / "10001");
        ASSERT_TRUE(ok(m_client.enterFolder("10001")));
        std::vector<std::string> names;
        for (int i = 0; i < 6; ++i) {
            // The names hold non-ASCII text and a space, so they go through the name encoding of
            // each server.
            names.push_back("记录 " + std::to_string(i) + ".dat");
            ASSERT_TRUE(ok(store(names.back(), bytesFor(i)))) << names.back();
        }
        // A refused rename in the middle is an answer, not a broken exchange.
        EXPECT_FALSE(m_client.rename("missing.part", "missing"));
        EXPECT_TRUE(m_client.connected());
        // A refused rename must not make the client stop sending commands together or drop the
        // session.
        EXPECT_TRUE(m_client.sendsCommandsTogether());
        ASSERT_TRUE(ok(store("last.dat", "last")));

        // The listing afterwards sees exactly the records, and each comes back
        // byte for byte.
        std::vector<std::string> listed;
        const auto listing = m_client.list();
        ASSERT_TRUE(ok(listing));
        for (const auto& entry : listing->entries)
            listed.push_back(entry.name);
        // Both lists are sorted, because the server's listing order is not part of what is
        // checked. The .part names must also be gone.
        std::sort(listed.begin(), listed.end());
        names.push_back("last.dat");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listed, names);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(download("记录 " + std::to_string(i) + ".dat"), bytesFor(i)) << i;
        // Only pyftpdlib counts reads that carried several commands. At least one per stored
        // record shows that the commands really arrived together.
        if (options.kind == Kind::Pyftpdlib) {
            EXPECT_GE(m_server->readsWithSeveralCommands(), 6) << "the renames did not go together";
        }
        m_client.disconnect();
    }
}

TEST_F(CommandsTogether, AShortCopyIsNeverRenamed)
{
    FtpServerOptions options;
    // The server keeps only half of any STOR whose name contains "lossy", so the size check in
    // store must catch it.
    options.truncateStorContaining = "lossy";
    start(options);
    ASSERT_TRUE(ok(store("first.dat", bytesFor(1))));
    EXPECT_FALSE(store("lossy.dat", bytesFor(2)));
    EXPECT_FALSE(fs::exists(m_server->home() / "lossy.dat"));
    // bytesFor(2) is 9186 bytes, so the half copy left under .part is 4593 bytes.
    EXPECT_EQ(fs::file_size(m_server->home() / "lossy.dat.part"), bytesFor(2).size() / 2);
    EXPECT_TRUE(m_client.connected());
    // The failed size check leaves the session usable, and the next upload goes through whole.
    ASSERT_TRUE(ok(store("after.dat", bytesFor(3))));
    EXPECT_EQ(readFile(m_server->home() / "after.dat"), bytesFor(3));
}

// Stopping and a hung server mid-upload end the session as on libcurl's path:
// nothing half-stored takes a name, and the client can log in again.
TEST_F(CommandsTogether, AbortAndStallEndTheSessionAndLeaveNoRecord)
{
    start({});
    ASSERT_TRUE(ok(store("first.dat", bytesFor(1))));
    // This first confirms that commands went together, so the abort below happens on a session
    // that does so.
    ASSERT_GE(m_server->readsWithSeveralCommands(), 1);

    // 24 << 20 is 25165824 bytes, large enough that progress is reported before the upload ends.
    const std::string big(24 << 20, 'b');
    int calls = 0;
    m_client.setProgressCallback([&](std::uint64_t done, std::uint64_t) {
        // calls makes abort run once, on the first report that counts bytes sent.
        if (done > 0 && ++calls == 1)
            m_client.abort();
    });
    const auto stopped = store("big.dat", big);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(stopped.failure().reason, ftp::kReasonStopped);
    EXPECT_FALSE(m_client.connected());
    EXPECT_FALSE(fs::exists(m_server->home() / "big.dat"));
    // The callback is cleared before reconnecting, because it would otherwise abort the next
    // session too.
    m_client.setProgressCallback({});

    ASSERT_TRUE(ok(m_client.connect()));
    ASSERT_TRUE(ok(store("second.dat", bytesFor(2))));
    ASSERT_TRUE(ok(store("third.dat", bytesFor(3))));
    // A one-second timeout lets the frozen server be noticed quickly. It is set after the stores
    // that need normal timing.
    m_client.setTimeout(std::chrono::seconds(1));
    m_server->freeze();
    const auto frozen = store("frozen.dat", bytesFor(4));
    EXPECT_FALSE(frozen);
    EXPECT_EQ(frozen.failure().reason, ftp::kReasonTimeout);
    EXPECT_FALSE(m_client.connected());
    EXPECT_FALSE(fs::exists(m_server->home() / "frozen.dat"));
}

} // namespace
} // namespace lumora::test
