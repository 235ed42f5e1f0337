// The test server itself: the options that the client and vault tests rely on
// must really shape what the server says on the wire.
#include "support/ftp_server.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
// On Windows these macros map the POSIX socket calls onto their Winsock counterparts so the same
// code compiles on both platforms; SOCK_CLOEXEC becomes 0 because Winsock has no such flag.
#define SOCK_CLOEXEC 0
#define poll WSAPoll
#define close closesocket
#define read(fd, buffer, size) recv(fd, buffer, static_cast<int>(size), 0)
#define write(fd, buffer, size) send(fd, buffer, static_cast<int>(size), 0)
using pollfd = WSAPOLLFD;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lumora::test {
namespace {

// A bare control connection, to see the server's own words.
class ControlConnection {
public:
    // Connects to the given port on loopback straight away. A failed connect is only recorded in
    // m_connected, so callers that care must check connected().
    explicit ControlConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ControlConnection() { ::close(m_fd); }

    bool connected() const { return m_connected; }

    // Reads one complete reply (multi-line replies end with "ddd "); empty on timeout.
    std::string reply(int timeoutMs = 5000)
    {
        std::string text;
        while (true) {
            // A reply is complete once the fourth character of its last line is a space. That line
            // starts after the CRLF that comes before the trailing one. For "211-Features\r\n
            // MLST\r\n211 End\r\n" the last line is "211 End", so it returns; after only
            // "211-Features\r\n" it sees '-' and reads on.
            if (text.size() >= 6 && text.ends_with("\r\n")) {
                auto previous = text.rfind("\r\n", text.size() - 3);
                auto start = previous == std::string::npos ? 0 : previous + 2;
                if (text[start + 3] == ' ')
                    return text;
            }
            pollfd descriptor{m_fd, POLLIN, 0};
            // Each wait gets the full timeout afresh, so a reply that dribbles in can take longer
            // than timeoutMs in all. A timeout, a closed socket or a read error returns whatever
            // partial text has arrived.
            if (::poll(&descriptor, 1, timeoutMs) <= 0)
                return text;
            char buffer[4096];
            auto got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

    std::string command(const std::string& line)
    {
        std::string data = line + "\r\n";
        // The send result is ignored; a failed write shows up as an empty or short reply.
        [[maybe_unused]] auto sent = ::write(m_fd, data.data(), data.size());
        return reply();
    }

private:
#ifdef _WIN32
    SOCKET m_fd = INVALID_SOCKET;
#else
    int m_fd = -1;
#endif
    bool m_connected = false;
};

// Logs in with the server's own credentials, expecting the 220 greeting, 331 after USER and 230
// after PASS, then returns the raw FEAT reply.
std::string loggedInFeatures(const FtpServer& server)
{
    ControlConnection control(server.port());
    EXPECT_TRUE(control.reply().starts_with("220"));
    EXPECT_TRUE(control.command("USER " + server.user()).starts_with("331"));
    EXPECT_TRUE(control.command("PASS " + server.password()).starts_with("230"));
    return control.command("FEAT");
}

TEST(FtpServerFixture, FeaturesFollowTheOptions)
{
    struct Case {
        FtpServerOptions options;
        bool mlst;
        bool utf8;
    };
    FtpServerOptions noMlsd;
    noMlsd.mlsd = false;
    FtpServerOptions gbk;
    gbk.utf8 = false;
    FtpServerOptions vsftpd;
    vsftpd.kind = FtpServerOptions::Kind::Vsftpd;
    FtpServerOptions vsftpdGbk = vsftpd;
    vsftpdGbk.utf8 = false;
    // The default options list both MLST and UTF8. Setting mlsd to false drops MLST, setting utf8
    // to false drops UTF8, and the Vsftpd kind lists no MLST in either of its cases.
    for (const auto& c : {Case{{}, true, true}, Case{noMlsd, false, true}, Case{gbk, true, false},
                          Case{vsftpd, false, true}, Case{vsftpdGbk, false, false}}) {
        FtpServer server(c.options);
        std::string features = loggedInFeatures(server);
        SCOPED_TRACE(features);
        EXPECT_TRUE(features.starts_with("211")) << features;
        EXPECT_EQ(features.find("MLST") != std::string::npos, c.mlst);
        // UTF8 is matched with its leading space and trailing CRLF, so it counts only as a whole
        // feature line.
        EXPECT_EQ(features.find(" UTF8\r\n") != std::string::npos, c.utf8);
        EXPECT_TRUE(std::filesystem::is_directory(server.home()));
    }
}

TEST(FtpServerFixture, RefusesAWrongPassword)
{
    FtpServer server;
    ControlConnection control(server.port());
    // The greeting must be read first, or each later reply would be taken one step behind its
    // command.
    control.reply();
    control.command("USER " + server.user());
    EXPECT_TRUE(control.command("PASS wrong").starts_with("530"));
}

TEST(FtpServerFixture, SilentServerAcceptsButNeverAnswers)
{
    FtpServerOptions options;
    options.silent = true;
    FtpServer server(options);
    ControlConnection control(server.port());
    ASSERT_TRUE(control.connected());
    // The connection is accepted but no greeting ever comes, so after the 300 ms timeout reply()
    // returns an empty string.
    EXPECT_EQ(control.reply(300), "");
}

TEST(FtpServerFixture, StopDropsConnectionsAndRemovesNothingEarly)
{
    for (auto kind : {FtpServerOptions::Kind::Pyftpdlib, FtpServerOptions::Kind::Vsftpd}) {
        std::filesystem::path home;
        FtpServerOptions options;
        options.kind = kind;
        FtpServer server(options);
        home = server.home();
        ControlConnection control(server.port());
        ASSERT_TRUE(control.reply().starts_with("220"));
        // After stop, NOOP on the still-open control connection gets no answer at all. The home
        // folder still exists while the server object lives; the next test checks that it goes
        // when the object is destroyed.
        server.stop();
        EXPECT_EQ(control.command("NOOP"), "");
        EXPECT_TRUE(std::filesystem::exists(home));
    }
}

TEST(FtpServerFixture, HomeGoesWithTheServer)
{
    std::filesystem::path home;
    {
        FtpServer server;
        home = server.home();
        EXPECT_TRUE(std::filesystem::exists(home));
    }
    EXPECT_FALSE(std::filesystem::exists(home));
}

} // namespace
} // namespace lumora::test
