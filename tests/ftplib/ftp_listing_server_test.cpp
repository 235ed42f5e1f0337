// Listings of servers that write them in other styles, and of one that never
// stops, read by the FTP client over real connections.
#include "ftp/ftp_client.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

using ftp::FtpClient;
using ftp::FtpEntry;
namespace fs = std::filesystem;

constexpr std::int64_t kChristmas2001 = 1009238400; // 2001-12-25 00:00 UTC

// start() builds a server that lists only by LIST in the given style, gives its home four entries
// and logs the client in; each test calls it before listing.
class ListingServerTest : public ::testing::Test {
protected:
    void start(const std::string& style)
    {
        FtpServerOptions options;
        options.mlsd = false; // LIST only, as the styles shape it
        options.listing = style;
        m_server = std::make_unique<FtpServer>(options);
        // Four entries: a 4000-byte file, a name with CJK characters and a space, a folder, and an
        // old file.
        writeFile(m_server->home() / "MsgEx.db", std::string(4000, 'm'));
        writeFile(m_server->home() / fs::path(u8"聊天 记录.dat"), "12345");
        fs::create_directory(m_server->home() / "10001");
        // An old file: ls shows its year instead of its time.
        writeFile(m_server->home() / "msg.dat", "old");
        // 01:00 UTC on the day of kChristmas2001, far enough back that ls writes the year instead
        // of the time.
        fs::last_write_time(m_server->home() / "msg.dat", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{
                                                              std::chrono::seconds{kChristmas2001 + 3600}}));
        m_client.setHost(m_server->host());
        m_client.setUserName(m_server->user());
        m_client.setPassword(m_server->password());
        m_client.setTimeout(std::chrono::seconds(10));
        // A failed login ends start() only; a caller that goes on then lists on an unconnected
        // client.
        ASSERT_TRUE(ok(m_client.connect()));
    }

    // Merges the listed entries into the caller's map by name, so a later list overwrites
    // same-named entries, and returns the result so its failure can be checked.
    ftp::Result<ftp::FtpListing> list(std::map<std::string, FtpEntry>& entries)
    {
        auto listing = m_client.list();
        if (listing) {
            for (const auto& entry : listing->entries)
                entries[entry.name] = entry;
            // Kept only on success; a failed list leaves the previous run's lines in place.
            m_unreadLines = listing->unreadLines;
        }
        return listing;
    }

    std::unique_ptr<FtpServer> m_server;
    FtpClient m_client;
    std::vector<std::string> m_unreadLines; // of the last list()
};

TEST_F(ListingServerTest, ChineseAndIsoDatesListEveryFile)
{
    for (const char* style : {"chinese", "iso-dos"}) {
        SCOPED_TRACE(style);
        start(style);
        std::map<std::string, FtpEntry> entries;
        ASSERT_TRUE(ok(list(entries)));
        // Exactly four: the folder's own lines and any line no parser reads are not entries.
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries["MsgEx.db"].size, 4000u);
        EXPECT_EQ(entries["MsgEx.db"].attributes, ftp::kFtpFile);
        EXPECT_EQ(entries["聊天 记录.dat"].size, 5u);
        EXPECT_EQ(entries["10001"].attributes, ftp::kFtpFolder);
        ASSERT_TRUE(entries["msg.dat"].modified);
        // With a year shown, the style carries no time of day, so the entry reads as midnight; the
        // iso-dos style shows the time and keeps the hour.
        if (std::string(style) == "chinese") {
            EXPECT_EQ(*entries["msg.dat"].modified, kChristmas2001);
            // The line no parser knows is told, not dropped.
            EXPECT_EQ(m_unreadLines, std::vector<std::string>{"USER1:[000000]ODD.DAT;1  2  25-DEC-2001 22:30"});
        } else {
            EXPECT_EQ(*entries["msg.dat"].modified, kChristmas2001 + 3600);
            EXPECT_TRUE(m_unreadLines.empty());
        }
        m_client.disconnect();
    }
}

// The server's listing never ends; the client must stop at its limit, say so in the detail and
// keep the session usable for the SIZE that follows.
TEST_F(ListingServerTest, AListingWithoutEndFailsPastTheLimitAndTheSessionGoesOn)
{
    start("endless");
    std::map<std::string, FtpEntry> entries;
    const auto listed = list(entries);
    EXPECT_FALSE(listed);
    EXPECT_NE(listed.failure().detail.find("more than 16 MB"), std::string::npos) << listed.failure().detail;
    EXPECT_TRUE(m_client.connected());
    const auto size = m_client.size("MsgEx.db");
    EXPECT_EQ(value(size), 4000u) << size.failure().detail;
}

// A folder the server could not list this time is no empty folder: the
// listing fails with the server's words, and the session stays for the next try.
TEST(ListingRefused, ARefusedListingFailsWithItsReasonAndNeverReadsAsEmpty)
{
    // The server refuses the first listing with 450 and serves the next, in both MLSD and LIST.
    for (const bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        FtpServerOptions options;
        options.mlsd = mlsd;
        options.extraArguments = {"--refuse-listing", "1"};
        FtpServer server(options);
        writeFile(server.home() / "msg.dat", "12345");
        FtpClient client;
        client.setHost(server.host());
        client.setUserName(server.user());
        client.setPassword(server.password());
        ASSERT_TRUE(ok(client.connect()));

        const auto listed = client.list();
        EXPECT_FALSE(listed) << "450 read as an empty folder";
        // The reason carries the server's 450 line word for word after a fixed prefix.
        EXPECT_EQ(listed.failure().reason, "服务器回答: 450 Directory listing not available now.")
            << listed.failure().detail;
        EXPECT_TRUE(client.connected());

        std::vector<std::string> names;
        const auto listing = client.list();
        ASSERT_TRUE(ok(listing));
        for (const auto& entry : listing->entries)
            names.push_back(entry.name);
        EXPECT_EQ(names, std::vector<std::string>{"msg.dat"});
    }
}

} // namespace
} // namespace lumora::test
