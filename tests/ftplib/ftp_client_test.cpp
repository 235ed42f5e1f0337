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
#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

using ftp::FtpClient;
using ftp::FtpEntry;
using Kind = FtpServerOptions::Kind;
namespace fs = std::filesystem;

// Options for the server kind left at its default, which describe() reports as pyftpdlib. The
// arguments are positional: pyftpdlib(false, true) is the LIST dialect with UTF-8 names, and
// pyftpdlib(true, false) is MLSD with GBK names.
FtpServerOptions pyftpdlib(bool mlsd = true, bool utf8 = true)
{
    FtpServerOptions options;
    options.mlsd = mlsd;
    options.utf8 = utf8;
    return options;
}

// The same for Kind::Vsftpd. It takes only the encoding flag, because describe() never looks at
// mlsd for this kind.
FtpServerOptions vsftpd(bool utf8 = true)
{
    FtpServerOptions options;
    options.kind = Kind::Vsftpd;
    options.utf8 = utf8;
    return options;
}

// Label for SCOPED_TRACE, so a failure inside a loop over dialects names the server. For example,
// pyftpdlib(false, false) gives "pyftpdlib LIST GBK", and vsftpd(true) gives "vsftpd UTF-8".
std::string describe(const FtpServerOptions& options)
{
    std::string text = options.kind == Kind::Vsftpd ? "vsftpd" : options.mlsd ? "pyftpdlib MLSD" : "pyftpdlib LIST";
    return text + (options.utf8 ? " UTF-8" : " GBK");
}

// A port on which nothing listens.
int closedPort()
{
    // Bound to port 0 on the loopback address, so the system picks a free port; the socket never
    // listens.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads back the port that was chosen. Closing the socket then leaves that port
    // with no listener for the connect that follows.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
    // sin_port is kept in network byte order, hence ntohs.
    return ntohs(address.sin_port);
}

// Counts the handles this process holds, so a test can compare the number before and after an
// operation and see that no socket or file was left open. On Windows it uses the process handle
// count; elsewhere it counts the entries of /proc/self/fd.
std::size_t openDescriptors()
{
#ifdef _WIN32
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return handles;
#endif
    std::size_t count = 0;
    // The iterator's own descriptor is counted on every call, so two counts still compare evenly.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Each test builds its own server and client through start(). m_local is a temporary folder where
// the helpers keep the local side of each transfer, in files with the fixed names up.tmp and
// down.tmp.
class FtpClientTest : public ::testing::Test {
protected:
    // Builds a new server from the options, then a new client aimed at its host and account, with
    // a 5-second limit. The server must exist first, since its host, user and password are read
    // from it. No connection is made, so a test can still change the timeout, host or callbacks
    // before connect(). Called again inside a loop, it replaces both objects, and the old ones are
    // destroyed as their unique_ptrs are reassigned.
    void start(FtpServerOptions options = {})
    {
        m_server = std::make_unique<FtpServer>(std::move(options));
        m_client = std::make_unique<FtpClient>();
        m_client->setHost(m_server->host());
        m_client->setUserName(m_server->user());
        m_client->setPassword(m_server->password());
        m_client->setTimeout(std::chrono::seconds(5));
    }

    // ASSERT_TRUE in a void helper returns only from this helper, not from the test. A failed
    // connect is recorded, and the test body then goes on.
    void startConnected(FtpServerOptions options = {})
    {
        start(std::move(options));
        ASSERT_TRUE(ok(m_client->connect()));
    }

    // Keys the client's listing by name. A name listed twice is reported as a failure, and its
    // later entry replaces the earlier one. If list() fails, the map comes back empty and
    // m_unreadLines keeps the value from the previous call.
    std::map<std::string, FtpEntry> listing()
    {
        std::map<std::string, FtpEntry> entries;
        auto listed = m_client->list();
        EXPECT_TRUE(ok(listed));
        if (!listed)
            return entries;
        for (const auto& entry : listed->entries) {
            EXPECT_FALSE(entries.contains(entry.name)) << entry.name;
            entries[entry.name] = entry;
        }
        // Names the client could not take are kept so tests can check them.
        // NamesThatDoNotRoundTripAreToldNotListed compares them.
        m_unreadLines = listed->unreadLines;
        return entries;
    }

    // Writes the bytes to m_local/up.tmp and stores that file under name in the current remote
    // folder. Every call overwrites the same local file.
    ftp::Result<std::optional<std::uint64_t>> upload(const std::string& name, std::string_view bytes)
    {
        writeFile(m_local / "up.tmp", bytes);
        return m_client->store(m_local / "up.tmp", name);
    }

    // An upload that also brings back the server's size of the stored file.
    ftp::Result<std::optional<std::uint64_t>> upload(const std::string& name, std::string_view bytes,
                                                     std::optional<std::uint64_t>& storedSize)
    {
        writeFile(m_local / "up.tmp", bytes);
        auto stored = m_client->store(m_local / "up.tmp", name);
        // A failed store sets storedSize to nullopt, so a value the caller set beforehand cannot
        // survive the failure. UploadSizeIsWhatTheServerKept sets size to 7 to check this.
        storedSize = stored ? *stored : std::nullopt;
        return stored;
    }

    // Fetches name into m_local/down.tmp and returns that file's content, or nullopt when the
    // fetch fails.
    std::optional<std::string> download(const std::string& name)
    {
        auto target = m_local / "down.tmp";
        // Removing the file first means that whatever is in down.tmp afterwards, even a partial
        // file, came from this fetch and not from an earlier one.
        fs::remove(target);
        const auto fetched = m_client->fetch(name, target);
        // The detail is recorded on success as well. Tests stream it after their expectations, so
        // it only matters when the transfer failed.
        m_fetchFailure = fetched.failure().detail;
        if (!fetched)
            return std::nullopt;
        return readFile(target);
    }

    TempDir m_local;
    std::unique_ptr<FtpServer> m_server;
    std::unique_ptr<FtpClient> m_client;
    std::vector<std::string> m_unreadLines; // of the last listing()
    std::string m_fetchFailure;             // why the last download() failed, for the assertions' messages
};

// Runs once per server kind. Each startConnected() replaces the previous server and client.
TEST_F(FtpClientTest, ConnectsIntoTheLoginFolder)
{
    for (const auto& options : {pyftpdlib(), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        EXPECT_TRUE(m_client->connected());
        EXPECT_EQ(m_client->host(), m_server->host());
        // vsftpd reports the login folder by its real path on the server, while pyftpdlib presents
        // it as "/".
        std::string expected = options.kind == Kind::Vsftpd ? m_server->homeOnServer() : "/";
        EXPECT_EQ(m_client->remoteFolder(), expected);

        // The login folder is where names land.
        ASSERT_TRUE(ok(upload("first.txt", "one")));
        // Reading the file on the server's disk shows that a bare name is stored in the login
        // folder.
        EXPECT_EQ(readFile(m_server->home() / "first.txt"), "one");
        m_client->disconnect();
        EXPECT_FALSE(m_client->connected());
    }
}

TEST_F(FtpClientTest, ConnectFailsWithAReason)
{
    // Only start(): every case below reconfigures the same unconnected client.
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
        const auto connected2 = m_client->connect();
        EXPECT_FALSE(connected2);
        EXPECT_FALSE(m_client->connected());
        EXPECT_FALSE(connected2.failure().detail.empty());
        // A client whose connect failed refuses operations, here list().
        EXPECT_FALSE(m_client->list());
    }
    // The server's own words make the reason.
    m_client->setHost(m_server->host());
    m_client->setPassword("wrong");
    const auto connected3 = m_client->connect();
    EXPECT_FALSE(connected3);
    // 530 is the FTP reply code for a login that was not accepted, so its presence shows the
    // server's reply reached the failure detail.
    EXPECT_NE(connected3.failure().detail.find("530"), std::string::npos) << connected3.failure().detail;

    // The same client connects once the address is right, also written as a URL.
    m_client->setHost("ftp://" + m_server->host() + "/");
    m_client->setPassword(m_server->password());
    EXPECT_TRUE(ok(m_client->connect()));
    // host() returns the address exactly as it was set, URL form included, not a reduced form of
    // it.
    EXPECT_EQ(m_client->host(), "ftp://" + m_server->host() + "/");
    EXPECT_TRUE(m_client->connected());
}

TEST_F(FtpClientTest, SilentServerTimesOut)
{
    FtpServerOptions options;
    options.silent = true;
    start(options);
    // A 1-second limit, so a client that honours it fails long before the 8-second bound below.
    m_client->setTimeout(std::chrono::milliseconds(1000));
    int callbacks = 0;
    // The callback is counted during connect(), when no file moves. More than 10 calls in about a
    // second means the client calls it again and again while it waits.
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) { ++callbacks; });
    auto begin = std::chrono::steady_clock::now();
    const auto connected2 = m_client->connect();
    EXPECT_FALSE(connected2);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(connected2.failure().detail.empty());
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
        // The folders are made on the server's disk before connecting. One name contains a space,
        // which checks that names are sent whole.
        fs::create_directories(m_server->home() / "public_html" / "User Oicq");
        ASSERT_TRUE(ok(m_client->connect()));
        std::string login = m_client->remoteFolder();
        // A "/" login becomes an empty base so the joined paths read "/public_html" rather than
        // "//public_html". A vsftpd login such as "/home/u" gives "/home/u/public_html".
        std::string base = login == "/" ? "" : login;

        EXPECT_TRUE(ok(m_client->enterFolder("public_html")));
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html");
        EXPECT_TRUE(ok(m_client->enterFolder("User Oicq")));
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html/User Oicq");

        // Refused: the folder stays, and the client goes on working there.
        const auto entered = m_client->enterFolder("missing");
        EXPECT_FALSE(entered);
        EXPECT_FALSE(entered.failure().detail.empty());
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html/User Oicq");
        EXPECT_TRUE(m_client->connected());
        // The upload must land in the folder the client still reports, which shows that the
        // refused change left the server there too.
        EXPECT_TRUE(ok(upload("inside.txt", "x")));
        EXPECT_TRUE(fs::exists(m_server->home() / "public_html" / "User Oicq" / "inside.txt"));

        // A file is not a folder.
        EXPECT_FALSE(m_client->enterFolder("inside.txt"));
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html/User Oicq");

        // ".." drops the last part of remoteFolder, as the next check shows.
        EXPECT_TRUE(ok(m_client->enterFolder("..")));
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html");
        EXPECT_TRUE(listing().contains("User Oicq"));
        // An empty name is refused, and the folder stays where it was.
        EXPECT_FALSE(m_client->enterFolder(""));
        EXPECT_EQ(m_client->remoteFolder(), base + "/public_html");
    }
}

TEST_F(FtpClientTest, MakesFoldersInTheCurrentFolder)
{
    // Covers MLSD with UTF-8 names, LIST with GBK names, and vsftpd.
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, false), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        fs::create_directories(m_server->home() / "base");
        ASSERT_TRUE(m_client->enterFolder("base"));
        EXPECT_TRUE(ok(m_client->makeFolder("10001")));
        EXPECT_TRUE(ok(m_client->makeFolder("聊天 记录")));
        EXPECT_TRUE(fs::is_directory(m_server->home() / "base" / "10001"));
        // For the non-ASCII name the check goes through hostPath, while plain ASCII names use
        // home() directly.
        EXPECT_TRUE(fs::is_directory(m_server->hostPath("base/聊天 记录")));
        // An existing folder is refused, and nothing else is lost.
        EXPECT_FALSE(m_client->makeFolder("10001"));
        EXPECT_TRUE(m_client->connected());
        EXPECT_TRUE(ok(m_client->enterFolder("聊天 记录")));
    }
}

TEST_F(FtpClientTest, ListsFoldersAndFilesInEveryServerDialect)
{
    // Each name maps to its attributes and its size. As the setup loop below shows, 16 marks a
    // folder and 32 a file. The names have a leading space, a semicolon and an equals sign, which
    // must survive MLSD parsing, where facts are "fact=value;" pairs separated from the name by
    // one space.
    const std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> expected{
        {"sub folder", {16, 0}}, {"中文目录", {16, 0}}, {"聊天 记录.txt", {32, 5}},
        {"plain.dat", {32, 3}},  {" leading", {32, 1}}, {"semi;colon=1.txt", {32, 2}},
    };
    // All six dialects: MLSD or LIST, each with UTF-8 or GBK names, and vsftpd with either
    // encoding.
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, true), pyftpdlib(true, false),
                                pyftpdlib(false, false), vsftpd(true), vsftpd(false)}) {
        SCOPED_TRACE(describe(options));
#ifdef _WIN32
        // Only vsftpd with GBK names is skipped on Windows. The other five dialects still run.
        if (options.kind == Kind::Vsftpd && !options.utf8) {
            std::cout << "[ SKIPPED CASE ] " << describe(options)
                      << ": its names lie on the host disk as GBK bytes, which Windows programs under Wine cannot "
                         "name\n";
            continue;
        }
#endif
        start(options);
        // The tree is built on the server's disk before connecting. Each file holds facts.second
        // bytes of 'x', for example 5 bytes for the .txt file with a space.
        for (const auto& [name, facts] : expected) {
            if (facts.first == 16)
                fs::create_directory(m_server->hostPath(name));
            else
                writeFile(m_server->hostPath(name), std::string(facts.second, 'x'));
        }
        const auto connected = m_client->connect();
        ASSERT_TRUE(ok(connected));
        auto entries = listing();
        // An equal count means the listing holds nothing besides the six names, not even "." or
        // "..".
        EXPECT_EQ(entries.size(), expected.size());
        for (const auto& [name, facts] : expected) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(entries.contains(name));
            EXPECT_EQ(entries[name].attributes, facts.first);
            // Sizes are compared only for files. A folder's listed size is not checked.
            if (facts.first == 32) {
                EXPECT_EQ(entries[name].size, facts.second);
            }
        }
        // Names from the listing work in every operation.
        EXPECT_EQ(download("聊天 记录.txt"), "xxxxx") << m_fetchFailure;
        EXPECT_EQ(value(m_client->size("semi;colon=1.txt")), 2u);
        EXPECT_TRUE(ok(m_client->enterFolder("中文目录")));
        EXPECT_TRUE(listing().empty());
    }
}

TEST_F(FtpClientTest, RefusesNamesTheServerCannotTake)
{
    // MLSD with GBK names.
    startConnected(pyftpdlib(true, false));
    // Outside GBK: sending "?" instead would reach another file.
    const auto uploaded = upload("smile 😀.txt", "x");
    EXPECT_FALSE(uploaded);
    EXPECT_FALSE(uploaded.failure().detail.empty());
    // An empty home shows nothing was stored under a substitute name.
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
        const auto made = m_client->makeFolder(name);
        EXPECT_FALSE(made);
        EXPECT_FALSE(made.failure().detail.empty());
        EXPECT_FALSE(m_client->enterFolder(name));
        EXPECT_FALSE(m_client->remove(name));
        EXPECT_FALSE(m_client->rename("keep.txt", name));
        EXPECT_FALSE(m_client->rename(name, "keep2.txt"));
        // A name that is refused has no size.
        EXPECT_FALSE(value(m_client->size(name)));
        EXPECT_FALSE(upload(name, "data"));
        EXPECT_FALSE(download(name));
    }
    // No "evil" folder exists and home still holds exactly the one file, so no extra command ran.
    // The session and its folder are also unchanged.
    EXPECT_FALSE(fs::exists(m_server->home() / "evil"));
    EXPECT_EQ(readFile(m_server->home() / "keep.txt"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_server->home()), fs::directory_iterator()), 1);
    EXPECT_TRUE(m_client->connected());
    EXPECT_EQ(m_client->remoteFolder(), "/");
}

TEST_F(FtpClientTest, BinaryTransfersKeepEveryByte)
{
    // 300 rounds of all 256 byte values make 76800 bytes. With "\r\n\n\r" added, the data is 76804
    // bytes, so any change to line ends or to any single byte shows up.
    std::string bytes;
    for (int round = 0; round < 300; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    bytes += "\r\n\n\r";
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, false), vsftpd(true)}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        // A new client starts in binary mode.
        ASSERT_TRUE(m_client->binary());
        const auto uploaded = upload("2001 记录.dat", bytes);
        ASSERT_TRUE(ok(uploaded));
        EXPECT_EQ(readFile(m_server->hostPath("2001 记录.dat")), bytes);
        EXPECT_EQ(download("2001 记录.dat"), bytes) << m_fetchFailure;

        // Replacing: a shorter file leaves nothing of the longer one.
        ASSERT_TRUE(ok(upload("2001 记录.dat", "short")));
        EXPECT_EQ(readFile(m_server->hostPath("2001 记录.dat")), "short");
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
        // Switches the client to ASCII transfers for this server only. The next loop pass builds a
        // new client.
        m_client->setBinary(false);
        // Up: CR LF and bare LF both arrive as the server's own line end.
        const auto uploaded = upload("up.txt", "one\r\ntwo\nthree\r\n");
        ASSERT_TRUE(ok(uploaded));
        // "one\r\ntwo\nthree\r\n" arrives with LF line ends only, as "one\ntwo\nthree\n".
        EXPECT_EQ(readFile(m_server->home() / "up.txt"), "one\ntwo\nthree\n");
        // Down: the server's LF become CR LF, the line end of the program's files.
        writeFile(m_server->home() / "down.txt", "a\nb\n\nc");
        // Each LF becomes CR LF on the way down. The last "c" has no line end and stays as it is.
        EXPECT_EQ(download("down.txt"), "a\r\nb\r\n\r\nc") << m_fetchFailure;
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
        // Starts at 1 so the check below proves the upload overwrote it.
        std::optional<std::uint64_t> size = 1;
        ASSERT_TRUE(ok(upload("~up 记录.tmp", std::string(12345, 'r'), size)));
        EXPECT_EQ(size, 12345u);
        EXPECT_EQ(fs::file_size(m_server->hostPath("~up 记录.tmp")), 12345u);

        // An empty file has a size, 0.
        ASSERT_TRUE(ok(upload("empty", "", size)));
        EXPECT_EQ(size, 0u);

        // ASCII: the size of what the server wrote, its own line ends; the
        // next binary upload keeps every byte again.
        m_client->setBinary(false);
        ASSERT_TRUE(ok(upload("up.txt", "one\r\ntwo\nthree\r\n", size)));
        EXPECT_EQ(readFile(m_server->home() / "up.txt"), "one\ntwo\nthree\n");
        // 14 is the length of "one\ntwo\nthree\n": 4 + 4 + 6 bytes, the file as the server wrote
        // it, not the 17 bytes that were sent.
        EXPECT_EQ(size, 14u);
        m_client->setBinary(true);
        ASSERT_TRUE(ok(upload("bin.dat", "a\r\nb\n", size)));
        EXPECT_EQ(readFile(m_server->home() / "bin.dat"), "a\r\nb\n");
        // "a\r\nb\n" is 5 bytes, kept as sent.
        EXPECT_EQ(size, 5u);
    }
}

// The size is the server's word on what it kept, never the count of bytes sent:
// a server that loses half a file and still says "complete" is found out.
TEST_F(FtpClientTest, UploadSizeIsWhatTheServerKept)
{
    FtpServerOptions options;
    // These options make the server keep only part of an upload whose name contains "lossy", and
    // reject one whose name contains "refused". The test expects 5000 of 10000 bytes to be kept.
    options.truncateStorContaining = "lossy";
    options.refuseStorContaining = "refused";
    startConnected(options);

    std::optional<std::uint64_t> size;
    ASSERT_TRUE(ok(upload("lossy.dat", std::string(10000, 'x'), size)));
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(fs::file_size(m_server->home() / "lossy.dat"), 5000u);

    // A value that must be cleared by the failed upload.
    size = 7;
    EXPECT_FALSE(upload("refused.dat", "data", size));
    EXPECT_FALSE(size) << "a failed upload has no size";
    EXPECT_FALSE(fs::exists(m_server->home() / "refused.dat"));

    // A local file that does not exist fails the store, and the result carries no size.
    const auto missing = m_client->store(m_local / "no such file", "nothing.dat");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(value(missing));

    EXPECT_TRUE(m_client->connected());
    // After the failures the session still stores a file and reports its 4 bytes.
    ASSERT_TRUE(ok(upload("fine.dat", "fine", size)));
    EXPECT_EQ(size, 4u);
}

TEST_F(FtpClientTest, RenamesDeletesAndMeasures)
{
    // Runs against MLSD with UTF-8 names, LIST with GBK names, and vsftpd.
    for (const auto& options : {pyftpdlib(true, true), pyftpdlib(false, false), vsftpd()}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        fs::create_directories(m_server->home() / "10001");
        ASSERT_TRUE(m_client->enterFolder("10001"));
        // The name starts with a tilde and contains a space and non-ASCII characters, and stays
        // the same through SIZE, RNFR and RNTO.
        ASSERT_TRUE(ok(upload("~up 记录.tmp", std::string(12345, 'r'))));
        const auto measured = m_client->size("~up 记录.tmp");
        EXPECT_EQ(value(measured), 12345u) << measured.failure().detail;

        EXPECT_TRUE(ok(m_client->rename("~up 记录.tmp", "记录.dat")));
        EXPECT_FALSE(fs::exists(m_server->hostPath("10001/~up 记录.tmp")));
        EXPECT_EQ(fs::file_size(m_server->hostPath("10001/记录.dat")), 12345u);

        // After the rename the old name no longer measures or renames.
        EXPECT_FALSE(value(m_client->size("~up 记录.tmp")));
        EXPECT_FALSE(m_client->rename("~up 记录.tmp", "other"));
        EXPECT_TRUE(m_client->connected());

        EXPECT_TRUE(ok(m_client->remove("记录.dat")));
        EXPECT_FALSE(fs::exists(m_server->hostPath("10001/记录.dat")));
        // Deleting the same file a second time is refused with a reason.
        const auto removed = m_client->remove("记录.dat");
        EXPECT_FALSE(removed);
        EXPECT_FALSE(removed.failure().detail.empty());

        // Refusals are answers, not lost connections: the session goes on.
        EXPECT_TRUE(m_client->connected());
        // Comparing the last 6 characters works for both "/10001" and a vsftpd path such as
        // "/home/u/10001".
        EXPECT_EQ(m_client->remoteFolder().substr(m_client->remoteFolder().size() - 6), "/10001");
        EXPECT_TRUE(ok(upload("after.txt", "after")));
        EXPECT_EQ(readFile(m_server->home() / "10001" / "after.txt"), "after");
    }
}

// Servers that refuse SIZE: vsftpd answers 550 as for a missing file, others
// 502. The stored size and a file's size come from the listing instead, and a
// download no longer takes the refusal for a missing file.
TEST_F(FtpClientTest, WithoutSizeTheListingMeasuresAndDownloadsStillWork)
{
    // Three servers without SIZE: vsftpd with the command denied, MLSD pyftpdlib refusing with
    // 550, and LIST pyftpdlib refusing with 502.
    FtpServerOptions noSize = vsftpd();
    noSize.vsftpdDenied = "SIZE";
    FtpServerOptions mlst = pyftpdlib();
    mlst.extraArguments = {"--refuse-size", "550"};
    FtpServerOptions list = pyftpdlib(false);
    list.extraArguments = {"--refuse-size", "502"};
    // 70002 bytes, ending in CR LF, so a transfer that changed line ends would fail the
    // comparison.
    const std::string bytes = std::string(70000, 'r') + "\r\n";
    for (const auto& options : {noSize, mlst, list}) {
        SCOPED_TRACE(describe(options));
        startConnected(options);
        ASSERT_TRUE(ok(m_client->list()));
        // The second round stores over the file the first round made, and measures and fetches it
        // again.
        for (const bool again : {false, true}) {
            SCOPED_TRACE(again ? "again" : "first time");
            std::optional<std::uint64_t> stored;
            const auto uploaded = upload("rec.dat", bytes, stored);
            ASSERT_TRUE(ok(uploaded));
            EXPECT_EQ(stored, bytes.size()) << uploaded.failure().detail;
            EXPECT_EQ(value(m_client->size("rec.dat")), bytes.size());
            EXPECT_EQ(download("rec.dat"), bytes) << m_fetchFailure;
        }
        // A file that really is missing still has no size and cannot be downloaded.
        EXPECT_EQ(value(m_client->size("missing.dat")), std::nullopt);
        EXPECT_EQ(download("missing.dat"), std::nullopt);
        EXPECT_TRUE(m_client->connected());
        // Ends the session before the next loop pass replaces the server.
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
        // "2,3" picks which FEAT requests the fault hits. The comment below maps them to the
        // further connection and the re-login.
        options.extraArguments = {fault, "2,3"};
        FtpServer server(options);
        writeFile(server.hostPath(name), "record");
        TempDir local;
        FtpClient first;
        FtpClient further;
        // Two separate clients, set up for the same host and account.
        for (FtpClient* client : {&first, &further}) {
            client->setHost(server.host());
            client->setUserName(server.user());
            client->setPassword(server.password());
        }
        // Only this first connect hears UTF8 in FEAT.
        ASSERT_TRUE(ok(first.connect()));
        // The second FEAT: a further connection; the third: a re-login.
        ASSERT_TRUE(ok(further.connect()));
        ASSERT_TRUE(ok(first.reconnect()));
        for (FtpClient* client : {&first, &further}) {
            std::vector<std::string> names;
            const auto listing = client->list();
            ASSERT_TRUE(ok(listing));
            for (const auto& entry : listing->entries)
                names.push_back(entry.name);
            // Each client must list exactly the one name, in its original characters.
            EXPECT_EQ(names, std::vector<std::string>{name});
            ASSERT_TRUE(ok(client->fetch(name, local / "down.dat")));
            EXPECT_EQ(readFile(local / "down.dat"), "record");
        }
        writeFile(local / "up.dat", "new");
        // The client whose own FEAT never mentioned UTF8 stores a new non-ASCII name. The server
        // must keep it under the name hostPath finds.
        ASSERT_TRUE(ok(further.store(local / "up.dat", "新记录.dat")));
        EXPECT_EQ(readFile(server.hostPath("新记录.dat")), "new") << "stored under a garbled name";
    }
}

// A name whose bytes this session would send back differently is told as a
// line not understood, never listed under a name that finds nothing.
TEST_F(FtpClientTest, NamesThatDoNotRoundTripAreToldNotListed)
{
#ifdef _WIN32
    // The test is skipped on Windows.
    GTEST_SKIP() << "a Windows program cannot give a file on the server's disk a name of raw GBK bytes";
#endif
    startConnected(pyftpdlib());
    // The file's name on disk is the GBK form of a non-ASCII name, on a server that speaks UTF-8.
    writeFile(m_server->home() / platform::utf8ToGbk("聊天.dat"), "gbk bytes on a UTF-8 server");
    writeFile(m_server->home() / "plain.dat", "plain");
    const auto entries = listing();
    // Only plain.dat is listed. The other name appears only among the unread lines.
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.contains("plain.dat"));
    EXPECT_EQ(m_unreadLines, std::vector<std::string>{"聊天.dat"});
}

TEST_F(FtpClientTest, RenameOntoAnExistingFileMayBeRefused)
{
    FtpServerOptions options;
    // This option makes the server refuse a rename whose target already exists.
    options.refuseRenameOntoExisting = "yes";
    startConnected(options);
    writeFile(m_server->home() / "a.dat", "new");
    writeFile(m_server->home() / "b.dat", "old");
    // The rename onto b.dat is refused, and b.dat keeps its old content.
    EXPECT_FALSE(m_client->rename("a.dat", "b.dat"));
    EXPECT_EQ(readFile(m_server->home() / "b.dat"), "old");
    // Removing the target first lets the same rename go through.
    EXPECT_TRUE(ok(m_client->remove("b.dat")));
    EXPECT_TRUE(ok(m_client->rename("a.dat", "b.dat")));
    EXPECT_EQ(readFile(m_server->home() / "b.dat"), "new");
}

TEST_F(FtpClientTest, FailedTransfersLeaveTheSessionAndTheLocalFile)
{
    FtpServerOptions options;
    options.refuseStorContaining = "refused";
    startConnected(options);
    // Counted after connecting, so the control connection appears in both counts. Equality at the
    // end means the failures left no socket or file open.
    auto before = openDescriptors();

    const auto uploaded = upload("refused.dat", "data");
    EXPECT_FALSE(uploaded);
    EXPECT_FALSE(uploaded.failure().detail.empty());
    EXPECT_FALSE(fs::exists(m_server->home() / "refused.dat"));

    // A missing remote file leaves the local file as it was.
    writeFile(m_local / "keep.dat", "local copy");
    // The fetch of a missing remote file fails, and the local file's content stays as it was.
    EXPECT_FALSE(m_client->fetch("missing.dat", m_local / "keep.dat"));
    EXPECT_EQ(readFile(m_local / "keep.dat"), "local copy");

    // A local file that cannot be read sends nothing.
    EXPECT_FALSE(m_client->store(m_local / "no such file", "nothing.dat"));
    EXPECT_FALSE(fs::exists(m_server->home() / "nothing.dat"));

    // A local file that cannot be written fails the download.
    writeFile(m_server->home() / "there.dat", "there");
    // The target folder does not exist locally, so the file cannot be created.
    EXPECT_FALSE(m_client->fetch("there.dat", m_local / "no such folder" / "there.dat"));

    EXPECT_TRUE(m_client->connected());
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(ok(upload("accepted.dat", "data")));
}

TEST_F(FtpClientTest, DroppedConnectionDuringADownloadFailsAndDisconnects)
{
    FtpServerOptions options;
    options.dropRetrContaining = "drop";
    startConnected(options);
    // 4 << 20 is 4 MiB.
    std::string big(4 << 20, 'd');
    writeFile(m_server->home() / "drop me.dat", big);
    auto before = openDescriptors();

    auto got = download("drop me.dat");
    EXPECT_FALSE(got);
    EXPECT_FALSE(m_fetchFailure.empty());
    EXPECT_FALSE(m_client->connected());
    // The partial local file is closed (the owner decides what to do with it).
    EXPECT_LE(openDescriptors(), before);
    // A partial file is left behind, shorter than the original.
    EXPECT_LT(fs::file_size(m_local / "down.tmp"), big.size());

    // Nothing more happens on a lost session until it connects again.
    EXPECT_FALSE(m_client->list());
    EXPECT_FALSE(upload("later.dat", "x"));
    EXPECT_FALSE(fs::exists(m_server->home() / "later.dat"));
    // Connecting again restores the client, and a new upload succeeds.
    ASSERT_TRUE(ok(m_client->connect()));
    EXPECT_TRUE(ok(upload("later.dat", "x")));
}

TEST_F(FtpClientTest, HungServerTimesOutInTheMiddleOfASession)
{
    start();
    // A 1-second limit, set before connect so it applies to the whole session.
    m_client->setTimeout(std::chrono::milliseconds(1000));
    ASSERT_TRUE(ok(m_client->connect()));
    writeFile(m_server->home() / "there.dat", "there");
    // The server stops answering only after login, so the limit applies in the middle of a
    // transfer.
    m_server->freeze();
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(download("there.dat"));
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(m_fetchFailure.empty());
    // Not a speed check: without the limits the client would wait for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
}

TEST_F(FtpClientTest, DisconnectFromAHungServerReturns)
{
    start();
    // A 15-second limit, so returning within 8 seconds shows that disconnect() does not wait out
    // the full limit.
    m_client->setTimeout(std::chrono::seconds(15));
    ASSERT_TRUE(ok(m_client->connect()));
    m_server->freeze();
    auto begin = std::chrono::steady_clock::now();
    m_client->disconnect();
    EXPECT_FALSE(m_client->connected());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
}

TEST_F(FtpClientTest, ServerGoneBetweenOperations)
{
    startConnected();
    // The server is gone between operations, so the client finds out only on its next command.
    m_server->stop();
    const auto uploaded = upload("x.dat", "x");
    EXPECT_FALSE(uploaded);
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(uploaded.failure().detail.empty());
}

TEST_F(FtpClientTest, ProgressRunsDuringATransfer)
{
    startConnected();
    // 8 << 20 is 8 MiB.
    std::string big(8 << 20, 'p');
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    m_client->setProgressCallback([&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        // Each call sleeps for 2 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(ok(upload("big.dat", big)));
    ASSERT_FALSE(calls.empty());
    bool between = false;
    // Progress never goes backwards. A total other than 0 must be the file's size. At least one
    // call must fall strictly between 0 and the full size.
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
    // A download must also report a point between 0 and the end.
    ASSERT_TRUE(download("big.dat")) << m_fetchFailure;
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
    // A nested call counts as accepted only if its result converts to true.
    std::map<std::string, int> accepted; // nested calls that went through, by name
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) {
        ++callbacks;
        // Every nested call runs from inside the running upload's callback and must fail while the
        // upload is still in progress.
        const std::pair<const char*, bool> calls[] = {
            {"list", static_cast<bool>(m_client->list())},
            {"size", static_cast<bool>(m_client->size("there.dat"))},
            {"connect", static_cast<bool>(m_client->connect())},
            {"enterFolder", static_cast<bool>(m_client->enterFolder(".."))},
            {"store", static_cast<bool>(m_client->store(m_local / "no such folder" / "there.dat", "there.dat"))},
            {"fetch", static_cast<bool>(m_client->fetch("there.dat", m_local / "no such folder" / "there.dat"))},
        };
        for (const auto& [what, went] : calls)
            accepted[what] += went;
    });
    ASSERT_TRUE(ok(upload("big.dat", big)));
    EXPECT_GT(callbacks, 0);
    for (const auto& [what, times] : accepted)
        EXPECT_EQ(times, 0) << what << " ran inside the running upload";
    // The upload itself still completes in full.
    EXPECT_EQ(fs::file_size(m_server->home() / "big.dat"), big.size());
    // The nested enterFolder("..") did not move the session.
    EXPECT_EQ(m_client->remoteFolder(), "/");
    // With the callback cleared, the same client measures a file again.
    m_client->setProgressCallback({});
    EXPECT_EQ(value(m_client->size("there.dat")), 5u);
}

TEST_F(FtpClientTest, AbortStopsTheRunningTransfer)
{
    startConnected();
    // 32 << 20 is 32 MiB, so the upload is still running at the second progress call.
    std::string big(32 << 20, 'a');
    int calls = 0;
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) {
        if (++calls == 2)
            m_client->abort();
    });
    const auto uploaded = upload("big.dat", big);
    EXPECT_FALSE(uploaded);
    EXPECT_FALSE(uploaded.failure().detail.empty());
    // Exactly two calls means no progress was reported after abort() returned.
    EXPECT_EQ(calls, 2) << "the operation goes on after abort()";
    EXPECT_FALSE(m_client->connected());
    m_client->setProgressCallback({});
    // Whatever state the connection is in, the client can be disconnected,
    // reconnected and used again.
    m_client->disconnect();
    ASSERT_TRUE(ok(m_client->connect()));
    EXPECT_TRUE(ok(upload("small.dat", "s")));
    // abort() outside an operation does not poison the next one.
    m_client->abort();
    EXPECT_TRUE(ok(upload("small.dat", "t")));

    // disconnect() from the callback ends the operation and then the session.
    m_client->setProgressCallback([&](std::uint64_t, std::uint64_t) { m_client->disconnect(); });
    EXPECT_FALSE(upload("big.dat", big));
    EXPECT_FALSE(m_client->connected());
    m_client->setProgressCallback({});
    EXPECT_FALSE(m_client->list());
}

} // namespace
} // namespace lumora::test
