// The FTP client against real servers on 127.0.0.1.
#ifdef _WIN32
#include <winsock2.h> // before anything brings in windows.h
#endif

#include "ftp/ftp_client.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "platform/gbk.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

using ftp::FtpClient;
using ftp::FtpEntry;
using Kind = FtpServerOptions::Kind;
namespace fs = std::filesystem;

FtpServerOptions pyftpdlib(bool mlsd = true, bool utf8 = true)
{
    FtpServerOptions options;
    options.mlsd = mlsd;
    options.utf8 = utf8;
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
    std::string text = options.kind == Kind::Vsftpd ? "vsftpd" : options.mlsd ? "pyftpdlib MLSD" : "pyftpdlib LIST";
    return text + (options.utf8 ? " UTF-8" : " GBK");
}

// A port on which nothing listens.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
    return ntohs(address.sin_port);
}

std::size_t openDescriptors()
{
#ifdef _WIN32
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return handles;
#endif
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A host path for a name as the server stores it: vsftpd keeps the bytes it
// was sent, pyftpdlib always stores the host's own UTF-8.
fs::path onServer(const FtpServer& server, const std::string& utf8Name)
{
    if (server.options().kind == Kind::Vsftpd && !server.options().utf8)
        return server.home() / platform::utf8ToGbk(utf8Name);
    return server.home() / fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
}

class FtpClientTest : public ::testing::Test {
protected:
    void start(FtpServerOptions options = {})
    {
        m_server = std::make_unique<FtpServer>(std::move(options));
        m_client = std::make_unique<FtpClient>();
        m_client->setHost(m_server->host());
        m_client->setUserName(m_server->user());
        m_client->setPassword(m_server->password());
        m_client->setTimeout(std::chrono::seconds(5));
    }

    void startConnected(FtpServerOptions options = {})
    {
        start(std::move(options));
        ASSERT_TRUE(m_client->connect()) << m_client->lastError();
    }

    std::map<std::string, FtpEntry> listing()
    {
        std::map<std::string, FtpEntry> entries;
        EXPECT_TRUE(m_client->list("*.*", [&](const FtpEntry& entry) {
            EXPECT_FALSE(entries.contains(entry.name)) << entry.name;
            entries[entry.name] = entry;
        })) << m_client->lastError();
        return entries;
    }

    bool upload(const std::string& name, std::string_view bytes)
    {
        writeFile(m_local / "up.tmp", bytes);
        m_client->setLocalFile(m_local / "up.tmp");
        m_client->setRemoteFile(name);
        return m_client->upload();
    }

    // An upload that also brings back the server's size of the stored file.
    bool upload(const std::string& name, std::string_view bytes, std::optional<std::uint64_t>& storedSize)
    {
        writeFile(m_local / "up.tmp", bytes);
        m_client->setLocalFile(m_local / "up.tmp");
        m_client->setRemoteFile(name);
        return m_client->upload(storedSize);
    }

    std::optional<std::string> download(const std::string& name)
    {
        auto target = m_local / "down.tmp";
        fs::remove(target);
        m_client->setLocalFile(target);
        m_client->setRemoteFile(name);
        if (!m_client->download())
            return std::nullopt;
        return readFile(target);
    }

    TempDir m_local;
    std::unique_ptr<FtpServer> m_server;
    std::unique_ptr<FtpClient> m_client;
};

TEST_F(FtpClientTest, ConnectsIntoTheLoginFolder)
{
    for (const auto& options : {pyftpdlib(), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        EXPECT_TRUE(m_client->connected());
        EXPECT_EQ(m_client->host(), m_server->host());
        std::string expected = options.kind == Kind::Vsftpd ? m_server->homeOnServer() : "/";
        EXPECT_EQ(m_client->remoteFolder(), expected);

        // The login folder is where names land.
        ASSERT_TRUE(upload("first.txt", "one")) << m_client->lastError();
        EXPECT_EQ(readFile(m_server->home() / "first.txt"), "one");
        m_client->disconnect();
        EXPECT_FALSE(m_client->connected());
    }
}

TEST_F(FtpClientTest, ConnectFailsWithAReason)
{
    start();
    struct Case {
        const char* what;
        std::string host;
        std::string password;
    };
    for (const auto& c : {Case{"wrong password", m_server->host(), "wrong"},
                          Case{"nothing listening", "127.0.0.1:" + std::to_string(closedPort()), m_server->password()},
                          Case{"empty host", "", m_server->password()},
                          Case{"host with a path", m_server->host() + "/x/y", m_server->password()}}) {
        SCOPED_TRACE(c.what);
        m_client->setHost(c.host);
        m_client->setPassword(c.password);
        EXPECT_FALSE(m_client->connect());
        EXPECT_FALSE(m_client->connected());
        EXPECT_FALSE(m_client->lastError().empty());
        EXPECT_FALSE(m_client->list("*.*", {}));
    }
    // The server's own words make the reason.
    m_client->setHost(m_server->host());
    m_client->setPassword("wrong");
    EXPECT_FALSE(m_client->connect());
    EXPECT_NE(m_client->lastError().find("530"), std::string::npos) << m_client->lastError();

    // The same client connects once the address is right, also written as a URL.
    m_client->setHost("ftp://" + m_server->host() + "/");
    m_client->setPassword(m_server->password());
    EXPECT_TRUE(m_client->connect()) << m_client->lastError();
    EXPECT_EQ(m_client->host(), "ftp://" + m_server->host() + "/");
    EXPECT_TRUE(m_client->connected());
}

TEST_F(FtpClientTest, SilentServerTimesOut)
{
    FtpServerOptions options;
    options.silent = true;
    start(options);
    m_client->setTimeout(std::chrono::milliseconds(1000));
    int callbacks = 0;
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) { ++callbacks; });
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_client->connect());
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(m_client->lastError().empty());
    // Not a speed check: a client that ignored the limit would wait for its
    // 15-second default or for ever.
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_GT(callbacks, 10) << "window events must run while the client waits";
}

TEST_F(FtpClientTest, ChangesFoldersOnlyWhenTheServerLetsItIn)
{
    for (const auto& options : {pyftpdlib(), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        start(options);
        fs::create_directories(m_server->home() / "public_html" / "User Oicq");
        ASSERT_TRUE(m_client->connect()) << m_client->lastError();
        std::string login = m_client->remoteFolder();
        std::string base = login == "/" ? "" : login;

        EXPECT_TRUE(m_client->changeRemoteFolder("public_html")) << m_client->lastError();
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html");
        EXPECT_TRUE(m_client->changeRemoteFolder("User Oicq")) << m_client->lastError();
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html/User Oicq");

        // Refused: the folder stays, and the client goes on working there.
        EXPECT_FALSE(m_client->changeRemoteFolder("missing"));
        EXPECT_FALSE(m_client->lastError().empty());
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html/User Oicq");
        EXPECT_TRUE(m_client->connected());
        EXPECT_TRUE(upload("inside.txt", "x")) << m_client->lastError();
        EXPECT_TRUE(fs::exists(m_server->home() / "public_html" / "User Oicq" / "inside.txt"));

        // A file is not a folder.
        EXPECT_FALSE(m_client->changeRemoteFolder("inside.txt"));
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html/User Oicq");

        EXPECT_TRUE(m_client->changeRemoteFolder("..")) << m_client->lastError();
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html");
        EXPECT_TRUE(listing().contains("User Oicq"));
        EXPECT_FALSE(m_client->changeRemoteFolder(""));
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html");
    }
}

TEST_F(FtpClientTest, MakesFoldersInTheCurrentFolder)
{
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, false), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        fs::create_directories(m_server->home() / "base");
        ASSERT_TRUE(m_client->changeRemoteFolder("base"));
        EXPECT_TRUE(m_client->makeRemoteFolder("10001")) << m_client->lastError();
        EXPECT_TRUE(m_client->makeRemoteFolder("聊天 记录")) << m_client->lastError();
        EXPECT_TRUE(fs::is_directory(m_server->home() / "base" / "10001"));
        EXPECT_TRUE(fs::is_directory(onServer(*m_server, "base/聊天 记录")));
        // An existing folder is refused, and nothing else is lost.
        EXPECT_FALSE(m_client->makeRemoteFolder("10001"));
        EXPECT_TRUE(m_client->connected());
        EXPECT_TRUE(m_client->changeRemoteFolder("聊天 记录")) << m_client->lastError();
    }
}

TEST_F(FtpClientTest, ListsFoldersAndFilesInEveryServerDialect)
{
    const std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> expected{
        {"sub folder", {16, 0}}, {"中文目录", {16, 0}}, {"聊天 记录.txt", {32, 5}},
        {"plain.dat", {32, 3}},  {" leading", {32, 1}}, {"semi;colon=1.txt", {32, 2}},
    };
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, true), pyftpdlib(true, false),
                                pyftpdlib(false, false), vsftpd(true), vsftpd(false)}) {
        SCOPED_TRACE(describe(options));
#ifdef _WIN32
        if (options.kind == Kind::Vsftpd && !options.utf8) {
            std::cout << "[ SKIPPED CASE ] " << describe(options)
                      << ": its names lie on the host disk as GBK bytes, which Windows programs under Wine cannot "
                         "name\n";
            continue;
        }
#endif
        start(options);
        for (const auto& [name, facts] : expected) {
            if (facts.first == 16)
                fs::create_directory(onServer(*m_server, name));
            else
                writeFile(onServer(*m_server, name), std::string(facts.second, 'x'));
        }
        ASSERT_TRUE(m_client->connect()) << m_client->lastError();
        auto entries = listing();
        EXPECT_EQ(entries.size(), expected.size());
        for (const auto& [name, facts] : expected) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(entries.contains(name));
            EXPECT_EQ(entries[name].attributes, facts.first);
            if (facts.first == 32) {
                EXPECT_EQ(entries[name].size, facts.second);
            }
        }
        // Names from the listing work in every operation.
        EXPECT_EQ(download("聊天 记录.txt"), "xxxxx") << m_client->lastError();
        EXPECT_EQ(m_client->remoteSize("semi;colon=1.txt"), 2u) << m_client->lastError();
        EXPECT_TRUE(m_client->changeRemoteFolder("中文目录")) << m_client->lastError();
        EXPECT_TRUE(listing().empty());
    }
}

TEST_F(FtpClientTest, RefusesNamesTheServerCannotTake)
{
    startConnected(pyftpdlib(true, false));
    // Outside GBK: sending "?" instead would reach another file.
    EXPECT_FALSE(upload("smile 😀.txt", "x"));
    EXPECT_FALSE(m_client->lastError().empty());
    EXPECT_TRUE(fs::is_empty(m_server->home()));
    EXPECT_TRUE(m_client->connected());
}

TEST_F(FtpClientTest, RefusesLineBreaksInNamesWithoutSendingAnything)
{
    startConnected();
    writeFile(m_server->home() / "keep.txt", "keep");
    // Each name would smuggle a second command onto the control connection.
    const std::string evil[] = {"x\r\nMKD evil", "x\nMKD evil", std::string("x\0MKD evil", 10), "x\rMKD evil"};
    for (const auto& name : evil) {
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_FALSE(m_client->makeRemoteFolder(name));
        EXPECT_FALSE(m_client->lastError().empty());
        EXPECT_FALSE(m_client->changeRemoteFolder(name));
        EXPECT_FALSE(m_client->deleteRemote(name));
        EXPECT_FALSE(m_client->renameRemote("keep.txt", name));
        EXPECT_FALSE(m_client->renameRemote(name, "keep2.txt"));
        EXPECT_FALSE(m_client->remoteSize(name));
        EXPECT_FALSE(upload(name, "data"));
        EXPECT_FALSE(download(name));
    }
    EXPECT_FALSE(fs::exists(m_server->home() / "evil"));
    EXPECT_EQ(readFile(m_server->home() / "keep.txt"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_server->home()), fs::directory_iterator()), 1);
    EXPECT_TRUE(m_client->connected());
    EXPECT_EQ(m_client->remoteFolder(), "/");
}

TEST_F(FtpClientTest, BinaryTransfersKeepEveryByte)
{
    std::string bytes;
    for (int round = 0; round < 300; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    bytes += "\r\n\n\r";
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, false), vsftpd(true)}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        ASSERT_TRUE(m_client->binary());
        ASSERT_TRUE(upload("2001 记录.dat", bytes)) << m_client->lastError();
        EXPECT_EQ(readFile(onServer(*m_server, "2001 记录.dat")), bytes);
        EXPECT_EQ(download("2001 记录.dat"), bytes) << m_client->lastError();

        // Replacing: a shorter file leaves nothing of the longer one.
        ASSERT_TRUE(upload("2001 记录.dat", "short")) << m_client->lastError();
        EXPECT_EQ(readFile(onServer(*m_server, "2001 记录.dat")), "short");
        EXPECT_EQ(download("2001 记录.dat"), "short");

        // Empty files both ways.
        ASSERT_TRUE(upload("empty", ""));
        EXPECT_EQ(fs::file_size(m_server->home() / "empty"), 0u);
        EXPECT_EQ(download("empty"), "");
    }
}

TEST_F(FtpClientTest, AsciiTransfersTurnLineEnds)
{
    for (const auto& options : {pyftpdlib(), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        m_client->setBinary(false);
        // Up: CR LF and bare LF both arrive as the server's own line end.
        ASSERT_TRUE(upload("up.txt", "one\r\ntwo\nthree\r\n")) << m_client->lastError();
        EXPECT_EQ(readFile(m_server->home() / "up.txt"), "one\ntwo\nthree\n");
        // Down: the server's LF become CR LF, the line end of the program's files.
        writeFile(m_server->home() / "down.txt", "a\nb\n\nc");
        EXPECT_EQ(download("down.txt"), "a\r\nb\r\n\r\nc") << m_client->lastError();
        // Back to binary: bytes as they are.
        m_client->setBinary(true);
        EXPECT_EQ(download("down.txt"), "a\nb\n\nc");
    }
}

TEST_F(FtpClientTest, UploadBringsBackTheSizeTheServerStored)
{
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, false), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        std::optional<std::uint64_t> size = 1;
        ASSERT_TRUE(upload("~up 记录.tmp", std::string(12345, 'r'), size)) << m_client->lastError();
        EXPECT_EQ(size, 12345u);
        EXPECT_EQ(fs::file_size(onServer(*m_server, "~up 记录.tmp")), 12345u);

        // An empty file has a size, 0.
        ASSERT_TRUE(upload("empty", "", size)) << m_client->lastError();
        EXPECT_EQ(size, 0u);

        // ASCII: the size of what the server wrote, its own line ends; the
        // next binary upload keeps every byte again.
        m_client->setBinary(false);
        ASSERT_TRUE(upload("up.txt", "one\r\ntwo\nthree\r\n", size)) << m_client->lastError();
        EXPECT_EQ(readFile(m_server->home() / "up.txt"), "one\ntwo\nthree\n");
        EXPECT_EQ(size, 14u);
        m_client->setBinary(true);
        ASSERT_TRUE(upload("bin.dat", "a\r\nb\n", size)) << m_client->lastError();
        EXPECT_EQ(readFile(m_server->home() / "bin.dat"), "a\r\nb\n");
        EXPECT_EQ(size, 5u);
    }
}

// The size is the server's word on what it kept, never the count of bytes sent:
// a server that loses half a file and still says "complete" is found out.
TEST_F(FtpClientTest, UploadSizeIsWhatTheServerKept)
{
    FtpServerOptions options;
    options.truncateStorContaining = "lossy";
    options.refuseStorContaining = "refused";
    startConnected(options);

    std::optional<std::uint64_t> size;
    ASSERT_TRUE(upload("lossy.dat", std::string(10000, 'x'), size)) << m_client->lastError();
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(fs::file_size(m_server->home() / "lossy.dat"), 5000u);

    size = 7;
    EXPECT_FALSE(upload("refused.dat", "data", size));
    EXPECT_FALSE(size) << "a failed upload has no size";
    EXPECT_FALSE(fs::exists(m_server->home() / "refused.dat"));

    size = 7;
    m_client->setLocalFile(m_local / "no such file");
    m_client->setRemoteFile("nothing.dat");
    EXPECT_FALSE(m_client->upload(size));
    EXPECT_FALSE(size);

    EXPECT_TRUE(m_client->connected());
    ASSERT_TRUE(upload("fine.dat", "fine", size)) << m_client->lastError();
    EXPECT_EQ(size, 4u);
}

TEST_F(FtpClientTest, RenamesDeletesAndMeasures)
{
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, false), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        fs::create_directories(m_server->home() / "10001");
        ASSERT_TRUE(m_client->changeRemoteFolder("10001"));
        ASSERT_TRUE(upload("~up 记录.tmp", std::string(12345, 'r')));
        EXPECT_EQ(m_client->remoteSize("~up 记录.tmp"), 12345u) << m_client->lastError();

        EXPECT_TRUE(m_client->renameRemote("~up 记录.tmp", "记录.dat")) << m_client->lastError();
        EXPECT_FALSE(fs::exists(onServer(*m_server, "10001/~up 记录.tmp")));
        EXPECT_EQ(fs::file_size(onServer(*m_server, "10001/记录.dat")), 12345u);

        EXPECT_FALSE(m_client->remoteSize("~up 记录.tmp"));
        EXPECT_FALSE(m_client->renameRemote("~up 记录.tmp", "other"));
        EXPECT_TRUE(m_client->connected());

        EXPECT_TRUE(m_client->deleteRemote("记录.dat")) << m_client->lastError();
        EXPECT_FALSE(fs::exists(onServer(*m_server, "10001/记录.dat")));
        EXPECT_FALSE(m_client->deleteRemote("记录.dat"));
        EXPECT_FALSE(m_client->lastError().empty());

        // Refusals are answers, not lost connections: the session goes on.
        EXPECT_TRUE(m_client->connected());
        EXPECT_EQ(m_client->remoteFolder().substr(m_client->remoteFolder().size() - 6), "/10001");
        EXPECT_TRUE(upload("after.txt", "after")) << m_client->lastError();
        EXPECT_EQ(readFile(m_server->home() / "10001" / "after.txt"), "after");
    }
}

// Servers that refuse SIZE: vsftpd answers 550 as for a missing file, others
// 502. The stored size and a file's size come from the listing instead, and a
// download no longer takes the refusal for a missing file.
TEST_F(FtpClientTest, WithoutSizeTheListingMeasuresAndDownloadsStillWork)
{
    FtpServerOptions noSize = vsftpd();
    noSize.vsftpdDenied = "SIZE";
    FtpServerOptions mlst = pyftpdlib();
    mlst.extraArguments = {"--refuse-size", "550"};
    FtpServerOptions list = pyftpdlib(false);
    list.extraArguments = {"--refuse-size", "502"};
    const std::string bytes = std::string(70000, 'r') + "\r\n";
    for (const auto& options : {noSize, mlst, list}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        ASSERT_TRUE(m_client->list("*.*", {})) << m_client->lastError();
        for (const bool again : {false, true}) {
            SCOPED_TRACE(again ? "again" : "first time");
            std::optional<std::uint64_t> stored;
            ASSERT_TRUE(upload("rec.dat", bytes, stored)) << m_client->lastError();
            EXPECT_EQ(stored, bytes.size()) << m_client->lastError();
            EXPECT_EQ(m_client->remoteSize("rec.dat"), bytes.size()) << m_client->lastError();
            EXPECT_EQ(download("rec.dat"), bytes) << m_client->lastError();
        }
        EXPECT_EQ(m_client->remoteSize("missing.dat"), std::nullopt);
        EXPECT_EQ(download("missing.dat"), std::nullopt);
        EXPECT_TRUE(m_client->connected()) << m_client->lastError();
        m_client->disconnect();
    }
}

// A server farm of mixed versions, or a FEAT refused once: a later session of
// the same account does not hear of UTF8. The names keep the encoding the
// first session learned, so a UTF-8 name never comes back garbled.
TEST(FtpNameEncoding, LaterSessionsKeepTheEncodingLearnedFirst)
{
    const std::string name = "聊天记录.dat";
    for (const char* fault : {"--refuse-feat", "--feat-without-utf8"}) {
        SCOPED_TRACE(fault);
        FtpServerOptions options;
        options.extraArguments = {fault, "2,3"};
        FtpServer server(options);
        writeFile(onServer(server, name), "record");
        TempDir local;
        FtpClient first;
        FtpClient further;
        for (FtpClient* client : {&first, &further}) {
            client->setHost(server.host());
            client->setUserName(server.user());
            client->setPassword(server.password());
        }
        ASSERT_TRUE(first.connect()) << first.lastError();
        // The second FEAT: a further connection; the third: a re-login.
        ASSERT_TRUE(further.connect()) << further.lastError();
        ASSERT_TRUE(first.reconnect()) << first.lastError();
        for (FtpClient* client : {&first, &further}) {
            std::vector<std::string> names;
            ASSERT_TRUE(client->list("*.*", [&](const FtpEntry& entry) { names.push_back(entry.name); }))
                << client->lastError();
            EXPECT_EQ(names, std::vector<std::string>{name});
            client->setLocalFile(local / "down.dat");
            client->setRemoteFile(name);
            ASSERT_TRUE(client->download()) << client->lastError();
            EXPECT_EQ(readFile(local / "down.dat"), "record");
        }
        writeFile(local / "up.dat", "new");
        further.setLocalFile(local / "up.dat");
        further.setRemoteFile("新记录.dat");
        ASSERT_TRUE(further.upload()) << further.lastError();
        EXPECT_EQ(readFile(onServer(server, "新记录.dat")), "new") << "stored under a garbled name";
    }
}

// A name whose bytes this session would send back differently is told as a
// line not understood, never listed under a name that finds nothing.
TEST_F(FtpClientTest, NamesThatDoNotRoundTripAreToldNotListed)
{
    startConnected(pyftpdlib());
    writeFile(m_server->home() / platform::utf8ToGbk("聊天.dat"), "gbk bytes on a UTF-8 server");
    writeFile(m_server->home() / "plain.dat", "plain");
    const auto entries = listing();
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.contains("plain.dat"));
    EXPECT_EQ(m_client->unknownListingLines(), std::vector<std::string>{"聊天.dat"});
}

TEST_F(FtpClientTest, RenameOntoAnExistingFileMayBeRefused)
{
    FtpServerOptions options;
    options.refuseRenameOntoExisting = "yes";
    startConnected(options);
    writeFile(m_server->home() / "a.dat", "new");
    writeFile(m_server->home() / "b.dat", "old");
    EXPECT_FALSE(m_client->renameRemote("a.dat", "b.dat"));
    EXPECT_EQ(readFile(m_server->home() / "b.dat"), "old");
    EXPECT_TRUE(m_client->deleteRemote("b.dat")) << m_client->lastError();
    EXPECT_TRUE(m_client->renameRemote("a.dat", "b.dat")) << m_client->lastError();
    EXPECT_EQ(readFile(m_server->home() / "b.dat"), "new");
}

TEST_F(FtpClientTest, FailedTransfersLeaveTheSessionAndTheLocalFile)
{
    FtpServerOptions options;
    options.refuseStorContaining = "refused";
    startConnected(options);
    auto before = openDescriptors();

    EXPECT_FALSE(upload("refused.dat", "data"));
    EXPECT_FALSE(m_client->lastError().empty());
    EXPECT_FALSE(fs::exists(m_server->home() / "refused.dat"));

    // A missing remote file leaves the local file as it was.
    writeFile(m_local / "keep.dat", "local copy");
    m_client->setLocalFile(m_local / "keep.dat");
    m_client->setRemoteFile("missing.dat");
    EXPECT_FALSE(m_client->download());
    EXPECT_EQ(readFile(m_local / "keep.dat"), "local copy");

    // A local file that cannot be read sends nothing.
    m_client->setLocalFile(m_local / "no such file");
    m_client->setRemoteFile("nothing.dat");
    EXPECT_FALSE(m_client->upload());
    EXPECT_FALSE(fs::exists(m_server->home() / "nothing.dat"));

    // A local file that cannot be written fails the download.
    writeFile(m_server->home() / "there.dat", "there");
    m_client->setLocalFile(m_local / "no such folder" / "there.dat");
    m_client->setRemoteFile("there.dat");
    EXPECT_FALSE(m_client->download());

    EXPECT_TRUE(m_client->connected());
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(upload("accepted.dat", "data")) << m_client->lastError();
}

TEST_F(FtpClientTest, DroppedConnectionDuringADownloadFailsAndDisconnects)
{
    FtpServerOptions options;
    options.dropRetrContaining = "drop";
    startConnected(options);
    std::string big(4 << 20, 'd');
    writeFile(m_server->home() / "drop me.dat", big);
    auto before = openDescriptors();

    auto got = download("drop me.dat");
    EXPECT_FALSE(got);
    EXPECT_FALSE(m_client->lastError().empty());
    EXPECT_FALSE(m_client->connected());
    // The partial local file is closed (the owner decides what to do with it).
    EXPECT_LE(openDescriptors(), before);
    EXPECT_LT(fs::file_size(m_local / "down.tmp"), big.size());

    // Nothing more happens on a lost session until it connects again.
    EXPECT_FALSE(m_client->list("*.*", {}));
    EXPECT_FALSE(upload("later.dat", "x"));
    EXPECT_FALSE(fs::exists(m_server->home() / "later.dat"));
    ASSERT_TRUE(m_client->connect()) << m_client->lastError();
    EXPECT_TRUE(upload("later.dat", "x")) << m_client->lastError();
}

TEST_F(FtpClientTest, HungServerTimesOutInTheMiddleOfASession)
{
    start();
    m_client->setTimeout(std::chrono::milliseconds(1000));
    ASSERT_TRUE(m_client->connect()) << m_client->lastError();
    writeFile(m_server->home() / "there.dat", "there");
    m_server->freeze();
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(download("there.dat"));
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(m_client->lastError().empty());
    // Not a speed check: without the limits the client would wait for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
}

TEST_F(FtpClientTest, DisconnectFromAHungServerReturns)
{
    start();
    m_client->setTimeout(std::chrono::seconds(15));
    ASSERT_TRUE(m_client->connect()) << m_client->lastError();
    m_server->freeze();
    auto begin = std::chrono::steady_clock::now();
    m_client->disconnect();
    EXPECT_FALSE(m_client->connected());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
}

TEST_F(FtpClientTest, ServerGoneBetweenOperations)
{
    startConnected();
    m_server->stop();
    EXPECT_FALSE(upload("x.dat", "x"));
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(m_client->lastError().empty());
}

TEST_F(FtpClientTest, ProgressRunsDuringATransfer)
{
    startConnected();
    std::string big(8 << 20, 'p');
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    m_client->setProgressCallback([&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(upload("big.dat", big)) << m_client->lastError();
    ASSERT_FALSE(calls.empty());
    bool between = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
        }
        if (calls[i].second != 0) {
            EXPECT_EQ(calls[i].second, big.size());
        }
        between = between || (calls[i].first > 0 && calls[i].first < big.size());
    }
    EXPECT_TRUE(between) << "no call while the file was moving";

    calls.clear();
    ASSERT_TRUE(download("big.dat")) << m_client->lastError();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [&](const auto& call) { return call.first > 0 && call.first < big.size(); }));
}

TEST_F(FtpClientTest, NoSecondOperationWhileOneRuns)
{
    startConnected();
    writeFile(m_server->home() / "there.dat", "there");
    std::string big(4 << 20, 'b');
    int callbacks = 0;
    std::map<std::string, int> accepted; // nested calls that went through, by name
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) {
        ++callbacks;
        const std::pair<const char*, bool> calls[] = {
            {"list", m_client->list("*.*", {})}, {"remoteSize", m_client->remoteSize("there.dat").has_value()},
            {"connect", m_client->connect()},    {"changeRemoteFolder", m_client->changeRemoteFolder("..")},
            {"upload", m_client->upload()},      {"download", m_client->download()},
        };
        for (const auto& [what, went] : calls)
            accepted[what] += went;
    });
    ASSERT_TRUE(upload("big.dat", big)) << m_client->lastError();
    EXPECT_GT(callbacks, 0);
    for (const auto& [what, times] : accepted)
        EXPECT_EQ(times, 0) << what << " ran inside the running upload";
    EXPECT_EQ(fs::file_size(m_server->home() / "big.dat"), big.size());
    EXPECT_EQ(m_client->remoteFolder(), "/");
    m_client->setProgressCallback({});
    EXPECT_EQ(m_client->remoteSize("there.dat"), 5u);
}

TEST_F(FtpClientTest, AbortStopsTheRunningTransfer)
{
    startConnected();
    std::string big(32 << 20, 'a');
    int calls = 0;
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) {
        if (++calls == 2)
            m_client->abort();
    });
    EXPECT_FALSE(upload("big.dat", big));
    EXPECT_FALSE(m_client->lastError().empty());
    EXPECT_EQ(calls, 2) << "the operation goes on after abort()";
    EXPECT_FALSE(m_client->connected());
    m_client->setProgressCallback({});
    // Whatever state the connection is in, the client can be disconnected,
    // reconnected and used again.
    m_client->disconnect();
    ASSERT_TRUE(m_client->connect()) << m_client->lastError();
    EXPECT_TRUE(upload("small.dat", "s")) << m_client->lastError();
    // abort() outside an operation does not poison the next one.
    m_client->abort();
    EXPECT_TRUE(upload("small.dat", "t")) << m_client->lastError();

    // disconnect() from the callback ends the operation and then the session.
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) { m_client->disconnect(); });
    EXPECT_FALSE(upload("big.dat", big));
    EXPECT_FALSE(m_client->connected());
    m_client->setProgressCallback({});
    EXPECT_FALSE(m_client->list("*.*", {}));
}

} // namespace
} // namespace lumora::test
