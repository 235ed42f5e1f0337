#include "support/scripted_ftp_server.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "support/temp_dir.h"
#include "support/test_sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPollMs = 50;
constexpr auto kAcceptLimit = std::chrono::seconds(20);

// A listener on 127.0.0.1 with a free port.
Socket listenLoopback(int backlog, int& port)
{
    Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == kNoSocket)
        throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeSocket(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

Socket connectLoopback(int port)
{
    Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd != kNoSocket && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(fd);
        return kNoSocket;
    }
    return fd;
}

// A client that hangs up mid-reply must not end the test program with SIGPIPE.
#ifdef _WIN32
constexpr int kSendFlags = 0;
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

bool sendAll(Socket fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

fs::path fromBytes(const std::string& bytes)
{
    return fs::path(std::u8string(bytes.begin(), bytes.end()));
}

} // namespace

struct ScriptedFtpServer::Impl {
    FtpScript script;
    TempDir dir;
    fs::path home;
    Socket listener = kNoSocket;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex; // guards what follows
    std::vector<std::thread> sessions;
    std::set<Socket> open;
    std::vector<std::string> log;
    int logins = 0;
    int severalReads = 0;
    bool answered421 = false;
    std::uint64_t endlessSent = 0;

    void accepting()
    {
        while (!stopping) {
            if (waitReadable(listener, kPollMs) <= 0)
                continue;
            Socket control = ::accept(listener, nullptr, nullptr);
            if (control == kNoSocket)
                continue;
            std::lock_guard lock(mutex);
            open.insert(control);
            sessions.emplace_back([this, control] { serve(control); });
        }
    }

    void forget(Socket fd)
    {
        {
            std::lock_guard lock(mutex);
            open.erase(fd);
        }
        closeSocket(fd);
    }

    // Sleeps, cut short when the server stops.
    void pause(std::chrono::milliseconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // One control connection.
    class Session {
    public:
        Session(Impl& server, Socket control) : m_server(server), m_control(control) {}
        ~Session()
        {
            closePassive();
            m_server.forget(m_control);
        }

        void run()
        {
            if (!reply("220 Scripted test server ready."))
                return;
            std::string buffer;
            while (!m_server.stopping && !m_closed) {
                if (waitReadable(m_control, kPollMs) <= 0)
                    continue;
                char chunk[4096];
                const auto got = ::recv(m_control, chunk, sizeof chunk, 0);
                if (got <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(got));
                bool first = true; // the first command of this read
                bool laterInRead = false;
                std::size_t end;
                while (!m_closed && (end = buffer.find('\n')) != std::string::npos) {
                    std::string line = buffer.substr(0, end);
                    buffer.erase(0, end + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    if (!first) {
                        if (!laterInRead) {
                            std::lock_guard lock(m_server.mutex);
                            ++m_server.severalReads;
                        }
                        laterInRead = true;
                        m_server.pause(m_server.script.laterReplyDelay);
                    }
                    first = false;
                    command(line);
                }
            }
        }

    private:
        bool reply(const std::string& text)
        {
            std::string bytes = text + "\r\n";
            if (m_server.script.blankLineAfterReplies && m_loggedIn)
                bytes += "\r\n";
            if (!sendAll(m_control, bytes))
                m_closed = true;
            return !m_closed;
        }

        fs::path folder() const
        {
            fs::path path = m_server.home;
            for (const auto& segment : m_cwd)
                path /= fromBytes(segment);
            return path;
        }

        fs::path file(const std::string& name) const { return folder() / fromBytes(name); }

        void changeFolder(const std::string& target)
        {
            auto cwd = target.starts_with('/') ? std::vector<std::string>() : m_cwd;
            std::size_t at = 0;
            while (at <= target.size()) {
                const auto slash = std::min(target.find('/', at), target.size());
                const std::string segment = target.substr(at, slash - at);
                if (segment == "..") {
                    if (!cwd.empty())
                        cwd.pop_back();
                } else if (!segment.empty() && segment != ".") {
                    cwd.push_back(segment);
                }
                at = slash + 1;
            }
            const auto saved = std::exchange(m_cwd, cwd);
            if (fs::is_directory(folder())) {
                reply("250 Folder changed.");
            } else {
                m_cwd = saved;
                reply("550 No such folder.");
            }
        }

        void closePassive()
        {
            if (m_passive != kNoSocket)
                closeSocket(m_passive);
            if (m_filler != kNoSocket)
                closeSocket(m_filler);
            m_passive = m_filler = kNoSocket;
        }

        void passive(bool extended)
        {
            closePassive();
            const auto kind = extended ? m_server.script.epsvPort : FtpScript::Port::Open;
            int port = 0;
            if (kind == FtpScript::Port::Refused) {
                // A port free a moment ago, where nothing listens.
                closeSocket(listenLoopback(1, port));
            } else if (kind == FtpScript::Port::Blackholed) {
                // A listener whose queue one connection of our own fills:
                // further connection attempts are dropped unanswered.
                m_passive = listenLoopback(0, port);
                m_filler = connectLoopback(port);
            } else {
                m_passive = listenLoopback(1, port);
            }
            if (extended)
                reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
            else
                reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                      std::to_string(port % 256) + ").");
        }

        // The data connection of the transfer asked for: accepted on the
        // passive listener, or 425 said.
        Socket acceptData()
        {
            const auto deadline = std::chrono::steady_clock::now() + kAcceptLimit;
            while (m_passive != kNoSocket && m_filler == kNoSocket && waitReadable(m_passive, kPollMs) <= 0)
                if (m_server.stopping || std::chrono::steady_clock::now() > deadline)
                    break;
            Socket data = m_passive != kNoSocket && m_filler == kNoSocket && (waitReadable(m_passive, 0) > 0)
                              ? ::accept(m_passive, nullptr, nullptr)
                              : kNoSocket;
            closePassive();
            if (data == kNoSocket)
                reply("425 Cannot open data connection.");
            return data;
        }

        // The current folder in the Unix style of LIST, which the client reads.
        void list()
        {
            Socket data = acceptData();
            if (data == kNoSocket)
                return;
            reply("150 Here comes the listing.");
            std::string text;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder(), ec)) {
                const bool isFolder = entry.is_directory(ec);
                const auto u8 = entry.path().filename().u8string();
                text += std::string(isFolder ? "drwxr-xr-x" : "-rw-r--r--") + " 1 owner group " +
                        std::to_string(isFolder ? 4096 : entry.file_size(ec)) + " Jan 01 2024 " +
                        std::string(u8.begin(), u8.end()) + "\r\n";
            }
            sendAll(data, text);
            closeSocket(data);
            reply("226 Listing sent.");
        }

        void store(const std::string& name)
        {
            {
                std::lock_guard lock(m_server.mutex);
                const auto& part = m_server.script.answer421ToStorOf;
                if (!part.empty() && name.find(part) != std::string::npos && !m_server.answered421) {
                    m_server.answered421 = true;
                    reply("421 Service not available, closing control connection.");
                    m_closed = true;
                    return;
                }
            }
            Socket data = acceptData();
            if (data == kNoSocket)
                return;
            reply("150 Ready to receive.");
            std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
            char chunk[65536];
            while (!m_server.stopping) {
                if (waitReadable(data, kPollMs) <= 0)
                    continue;
                const auto got = ::recv(data, chunk, sizeof chunk, 0);
                if (got <= 0)
                    break;
                out.write(chunk, got);
            }
            out.close();
            closeSocket(data);
            m_server.pause(m_server.script.finalReplyDelay);
            reply("226 Transfer complete.");
        }

        void size(const std::string& name)
        {
            if (m_server.script.endlessSizeReply) {
                const std::string chunk(64 * 1024, 'x');
                std::uint64_t sent = 0;
                bool going = sendAll(m_control, "213 ");
                while (going && !m_server.stopping && sent < kEndlessLimit) {
                    going = sendAll(m_control, chunk);
                    if (going)
                        sent += chunk.size();
                    std::lock_guard lock(m_server.mutex);
                    m_server.endlessSent = sent;
                }
                m_closed = true;
                return;
            }
            std::error_code ec;
            const auto bytes = fs::file_size(file(name), ec);
            reply(ec ? "550 No such file." : "213 " + std::to_string(bytes));
        }

        void command(const std::string& line)
        {
            const auto space = line.find(' ');
            const std::string verb = upper(line.substr(0, space));
            const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
            {
                std::lock_guard lock(m_server.mutex);
                m_server.log.push_back(verb == "PASS" ? "PASS ***" : line);
            }
            std::error_code ec;
            if (verb == "USER") {
                reply("331 Password, please.");
            } else if (verb == "PASS") {
                if (argument == "secret") {
                    std::lock_guard lock(m_server.mutex);
                    ++m_server.logins;
                }
                reply(argument == "secret" ? "230 Logged in." : "530 Login incorrect.");
                m_loggedIn = argument == "secret";
            } else if (verb == "PWD") {
                std::string path;
                for (const auto& segment : m_cwd)
                    path += "/" + segment;
                reply("257 \"" + (path.empty() ? "/" : path) + "\" is the current folder.");
            } else if (verb == "CWD") {
                changeFolder(argument);
            } else if (verb == "FEAT") {
                reply("211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n UTF8\r\n211 End");
            } else if (verb == "TYPE" || verb == "OPTS" || verb == "NOOP") {
                reply("200 Ok.");
            } else if (verb == "SYST") {
                reply("215 UNIX Type: L8");
            } else if (verb == "EPSV" || verb == "PASV") {
                passive(verb == "EPSV");
            } else if (verb == "LIST") {
                list();
            } else if (verb == "STOR") {
                store(argument);
            } else if (verb == "SIZE") {
                size(argument);
            } else if (verb == "RNFR") {
                if (m_server.script.closePassiveOnRnfr)
                    closePassive();
                m_renameFrom = argument;
                reply(fs::exists(file(argument)) ? "350 Ready for RNTO." : "550 No such file.");
            } else if (verb == "RNTO") {
                fs::rename(file(m_renameFrom), file(argument), ec);
                reply(ec ? "550 Rename failed." : "250 Renamed.");
            } else if (verb == "DELE") {
                reply(fs::remove(file(argument), ec) ? "250 Deleted." : "550 No such file.");
            } else if (verb == "MKD") {
                reply(fs::create_directory(file(argument), ec) ? "257 Folder made." : "550 Cannot make it.");
            } else if (verb == "QUIT") {
                reply("221 Goodbye.");
                m_closed = true;
            } else {
                reply("502 Not implemented.");
            }
        }

        Impl& m_server;
        Socket m_control;
        Socket m_passive = kNoSocket; // the listener of the next transfer
        Socket m_filler = kNoSocket;  // our own connection filling a blackholed listener's queue
        std::vector<std::string> m_cwd;
        std::string m_renameFrom;
        bool m_closed = false;
        bool m_loggedIn = false;
    };

    void serve(Socket control)
    {
        Session session(*this, control);
        session.run();
    }
};

ScriptedFtpServer::ScriptedFtpServer(FtpScript script) : m_impl(std::make_unique<Impl>())
{
    startSockets();
    m_impl->script = std::move(script);
    m_impl->home = m_impl->dir / "home";
    fs::create_directories(m_impl->home);
    m_impl->listener = listenLoopback(8, m_impl->port);
    m_impl->acceptor = std::thread([this] { m_impl->accepting(); });
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    m_impl->stopping = true;
    m_impl->acceptor.join();
    closeSocket(m_impl->listener);
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(m_impl->mutex);
        for (Socket fd : m_impl->open)
            ::shutdown(fd, 2);
        sessions.swap(m_impl->sessions);
    }
    for (auto& session : sessions)
        session.join();
}

std::string ScriptedFtpServer::host() const
{
    return "127.0.0.1:" + std::to_string(m_impl->port);
}

const std::filesystem::path& ScriptedFtpServer::home() const
{
    return m_impl->home;
}

std::vector<std::string> ScriptedFtpServer::commands() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

int ScriptedFtpServer::count(const std::string& verb) const
{
    std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(std::count_if(m_impl->log.begin(), m_impl->log.end(), [&](const std::string& line) {
        return upper(line.substr(0, line.find(' '))) == verb;
    }));
}

int ScriptedFtpServer::logins() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->logins;
}

int ScriptedFtpServer::readsWithSeveralCommands() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->severalReads;
}

std::uint64_t ScriptedFtpServer::endlessBytesSent() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->endlessSent;
}

} // namespace lumora::test
