// Listings of servers that write them in other styles, and of one that never
// stops, read by the FTP client over real connections.
#include "ftp/ftp_client.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

using ftp::FtpClient;
using ftp::FtpEntry;
namespace fs = std::filesystem;

constexpr std::int64_t kChristmas2001 = 1009238400; // 2001-12-25 00:00 UTC

class ListingServerTest : public ::testing::Test {
protected:
    void start(const std::string& style)
    {
        FtpServerOptions options;
        options.mlsd = false; // LIST only, as the styles shape it
        options.listing = style;
        m_server = std::make_unique<FtpServer>(options);
        writeFile(m_server->home() / "MsgEx.db", std::string(4000, 'm'));
        writeFile(m_server->home() / fs::path(u8"聊天 记录.dat"), "12345");
        fs::create_directory(m_server->home() / "10001");
        // An old file: ls shows its year instead of its time.
        writeFile(m_server->home() / "msg.dat", "old");
        fs::last_write_time(m_server->home() / "msg.dat", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{
                                                              std::chrono::seconds{kChristmas2001 + 3600}}));
        m_client.setHost(m_server->host());
        m_client.setUserName(m_server->user());
        m_client.setPassword(m_server->password());
        m_client.setTimeout(std::chrono::seconds(10));
        ASSERT_TRUE(m_client.connect()) << m_client.lastError();
    }

    bool list(std::map<std::string, FtpEntry>& entries)
    {
        return m_client.list("*.*", [&](const FtpEntry& entry) { entries[entry.name] = entry; });
    }

    std::unique_ptr<FtpServer> m_server;
    FtpClient m_client;
};

TEST_F(ListingServerTest, ChineseAndIsoDatesListEveryFile)
{
    for (const char* style : {"chinese", "iso-dos"}) {
        SCOPED_TRACE(style);
        start(style);
        std::map<std::string, FtpEntry> entries;
        ASSERT_TRUE(list(entries)) << m_client.lastError();
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries["MsgEx.db"].size, 4000u);
        EXPECT_EQ(entries["MsgEx.db"].attributes, ftp::kFtpFile);
        EXPECT_EQ(entries["聊天 记录.dat"].size, 5u);
        EXPECT_EQ(entries["10001"].attributes, ftp::kFtpFolder);
        ASSERT_TRUE(entries["msg.dat"].modified);
        if (std::string(style) == "chinese") {
            EXPECT_EQ(*entries["msg.dat"].modified, kChristmas2001);
            // The line no parser knows is told, not dropped.
            EXPECT_EQ(m_client.unknownListingLines(),
                      std::vector<std::string>{"USER1:[000000]ODD.DAT;1  2  25-DEC-2001 22:30"});
        } else {
            EXPECT_EQ(*entries["msg.dat"].modified, kChristmas2001 + 3600);
            EXPECT_TRUE(m_client.unknownListingLines().empty());
        }
        m_client.disconnect();
    }
}

TEST_F(ListingServerTest, AListingWithoutEndFailsPastTheLimitAndTheSessionGoesOn)
{
    start("endless");
    std::map<std::string, FtpEntry> entries;
    EXPECT_FALSE(list(entries));
    EXPECT_NE(m_client.lastError().find("more than 16 MB"), std::string::npos) << m_client.lastError();
    EXPECT_TRUE(m_client.connected()) << m_client.lastError();
    EXPECT_EQ(m_client.remoteSize("MsgEx.db"), 4000u) << m_client.lastError();
}

// A folder the server could not list this time is no empty folder: the
// listing fails with the server's words, and the session stays for the next try.
TEST(ListingRefused, ARefusedListingFailsWithItsReasonAndNeverReadsAsEmpty)
{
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
        ASSERT_TRUE(client.connect()) << client.lastError();

        int entries = 0;
        EXPECT_FALSE(client.list("*.*", [&](const FtpEntry&) { ++entries; })) << "450 read as an empty folder";
        EXPECT_EQ(entries, 0);
        EXPECT_EQ(client.lastReason(), "服务器回答: 450 Directory listing not available now.") << client.lastError();
        EXPECT_TRUE(client.connected()) << client.lastError();

        std::vector<std::string> names;
        ASSERT_TRUE(client.list("*.*", [&](const FtpEntry& entry) { names.push_back(entry.name); }))
            << client.lastError();
        EXPECT_EQ(names, std::vector<std::string>{"msg.dat"});
    }
}

} // namespace
} // namespace lumora::test
