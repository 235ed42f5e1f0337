/*
 * Starts a real FTP server for one test as a separate program and ends it again. The constructor
 * makes the home folder and, for TLS, a certificate, then turns the options into arguments for
 * ftp_server.py (pyftpdlib) or into a vsftpd configuration passed to the same script. launch()
 * starts the program and learns its port, and waitUntilAnswering() polls it until a connection
 * succeeds. On Linux the script leads its own process group, whose id is m_pid, so freeze() and
 * stop() signal the whole group; under Windows those steps are requests through askHost. The log
 * readers parse files in m_dir whose paths were passed to the script at start.
 */
#include "support/ftp_server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/gbk.h"

#include "ftp/ftp_names.h"
#include "support/host_path.h"
#include "support/test_sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, which serverEnvironment() filters into the explicit envp that
// posix_spawn needs.
extern char** environ;
#endif

namespace lumora::test {
namespace {

// Applies separately to reading the port line and to waiting for an answer, so a start can take up
// to about twice this long before it fails.
constexpr auto kStartLimit = std::chrono::seconds(20);

// A TCP connection to 127.0.0.1:port, or kNoSocket.
Socket connectLoopback(int port)
{
    startSockets();
#ifdef _WIN32
    Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
#else
    // SOCK_CLOEXEC keeps this probe socket out of any program started while it is open.
    Socket fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (fd == kNoSocket)
        return kNoSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is narrowed to 16 bits, so it must lie in 1..65535.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(fd);
        return kNoSocket;
    }
    return fd;
}

// Up to `limit` bytes, waiting at most `milliseconds` for the first; empty on
// timeout or a closed connection.
std::string receiveSome(Socket fd, int milliseconds, std::size_t limit = 256)
{
    // A zero or negative result from waitReadable is treated as nothing to read.
    if (waitReadable(fd, milliseconds) <= 0)
        return {};
    std::string buffer(limit, '\0');
    const auto got = ::recv(fd, buffer.data(), static_cast<int>(limit), 0);
    // recv gives 0 on a closed connection and -1 on error; both leave an empty string. A 34-byte
    // greeting with the default limit of 256 leaves a 34-byte string.
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
}

void sendAll(Socket fd, std::string_view bytes)
{
    // Loops because send may take only part of the bytes; a send that returns 0 or less abandons
    // the rest without reporting it.
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

#ifndef _WIN32

std::filesystem::path serverScript()
{
    // LUMORA_SOURCE_DIR is a build-time definition, so the script is run from the source tree, not
    // copied.
    return std::filesystem::path(LUMORA_SOURCE_DIR) / "tests" / "support" / "ftp_server.py";
}

// The environment minus the Python variables of whatever interpreter is first
// on PATH, so that the system Python finds its own packages.
std::vector<std::string> serverEnvironment()
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Drops every variable whose name begins with PYTHON, such as PYTHONPATH or PYTHONHOME,
        // and keeps all others unchanged.
        if (!text.starts_with("PYTHON"))
            result.emplace_back(text);
    }
    return result;
}

// Starts the program in a process group of its own (so that stop() reaches the
// servers it starts too), with stdout on a pipe; returns the read end.
pid_t spawnServer(const std::vector<std::string>& arguments, const std::filesystem::path& errorLog, int& stdoutRead)
{
    int fds[2];
    // Both ends are close-on-exec so neither leaks into the child as an extra descriptor; the dup2
    // below gives the child its stdout copy without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, stderr a truncated error log, and stdin
    // /dev/null.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child the leader of a new group whose id equals its pid, which is
    // why kill(-m_pid) reaches it and every process it starts in that group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // `environment` must outlive posix_spawn, because envp points into its strings.
    auto environment = serverEnvironment();
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and takes argv[0] as a path
    // without searching PATH.
    int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
    }
    // The caller owns the read end and must close it.
    stdoutRead = fds[0];
    return pid;
}

// The first line the server prints: its port.
int readPort(int fd, const std::filesystem::path& errorLog)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // Collects output until a newline arrives; the loop also stops when the deadline passes, poll
    // reports nothing or an error, or the pipe reaches end-of-file.
    while (line.find('\n') == std::string::npos) {
        // The time left is recomputed each pass, so all the reads together stay within
        // kStartLimit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[64];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    // atoi reads the leading digits: "2121\n" gives 2121, while no output or text without leading
    // digits gives 0, which is reported together with the server's stderr log.
    int port = std::atoi(line.c_str());
    if (port <= 0) {
        std::ifstream in(errorLog);
        std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        throw std::runtime_error("the FTP test server did not start: " + errors);
    }
    return port;
}
#endif

} // namespace

// m_home is built from m_dir, which is declared before it and so already constructed; the member
// order must stay that way.
FtpServer::FtpServer(FtpServerOptions options)
    : m_options(std::move(options)), m_home(m_dir / "home"), m_user("lumora"), m_password("secret42")
{
    std::filesystem::create_directories(m_home);
    // The certificate comes first because both start functions pass m_certificate to the server.
    if (m_options.tls != FtpServerOptions::Tls::None)
        makeCertificate();
    // startVsftpd may still run pyftpdlib when `silent` is set.
    if (m_options.kind == FtpServerOptions::Kind::Vsftpd)
        startVsftpd();
    else
        startPyftpdlib();
    waitUntilAnswering();
    // Its address may have served another kind of server before.
    ftp::forgetNameEncodings();
}

FtpServer::~FtpServer()
{
    // stop() does nothing once m_pid is not positive, so a test may call stop() and still let the
    // destructor run.
    stop();
}

void FtpServer::makeCertificate()
{
    // A certificate given in the options is used as it is, and no openssl run happens.
    if (!m_options.certificate.empty()) {
        m_certificate = m_options.certificate;
        return;
    }
    const auto key = m_dir / "key.pem";
    const auto certificate = m_dir / "certificate.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=lumora.test "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                linuxPath(key) + "' -out '" + linuxPath(certificate) + "' 2>/dev/null";
    if (runOnHost(command).status != 0)
        throw std::runtime_error("openssl cannot make a test certificate");
    // The certificate and then the key go into one PEM file, which vsftpd gets as both its
    // certificate and its key file and pyftpdlib gets through --tls-cert.
    m_certificate = m_dir / "server.pem";
    std::ofstream out(m_certificate, std::ios::binary);
    out << std::ifstream(certificate, std::ios::binary).rdbuf() << std::ifstream(key, std::ios::binary).rdbuf();
    if (!out.flush())
        throw std::runtime_error("cannot write the test certificate");
}

std::string FtpServer::clearText() const
{
    // A missing file gives an empty string.
    std::ifstream in(m_dir / "clear.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int FtpServer::openSessions() const
{
    std::ifstream in(m_dir / "sessions.log", std::ios::binary);
    int open = 0;
    for (std::string line; std::getline(in, line);)
        open += line == "open" ? 1 : line == "closed" ? -1 : 0;
    return open;
}

int FtpServer::readsWithSeveralCommands() const
{
    std::ifstream in(m_dir / "together.log", std::ios::binary);
    int count = 0;
    // Each line is one read that carried several commands.
    for (std::string line; std::getline(in, line);)
        ++count;
    return count;
}

void FtpServer::startPyftpdlib()
{
    // The user and password are the fixed ones set in the constructor.
    std::vector<std::string> arguments{"--home", homeOnServer(), "--user", m_user, "--password", m_password};
    if (!m_options.mlsd)
        arguments.push_back("--no-mlsd");
    if (!m_options.utf8)
        arguments.push_back("--gbk");
    if (!m_options.refuseStorContaining.empty())
        arguments.insert(arguments.end(), {"--refuse-stor", m_options.refuseStorContaining});
    if (!m_options.dropRetrContaining.empty())
        arguments.insert(arguments.end(), {"--drop-retr", m_options.dropRetrContaining});
    if (!m_options.truncateStorContaining.empty())
        arguments.insert(arguments.end(), {"--truncate-stor", m_options.truncateStorContaining});
    if (!m_options.refuseRenameOntoExisting.empty())
        arguments.push_back("--refuse-rename-onto-existing");
    if (m_options.silent)
        arguments.push_back("--silent");
    if (!m_options.listing.empty())
        arguments.insert(arguments.end(), {"--listing", m_options.listing});
    // Rejected before anything starts; the caller gets std::invalid_argument instead of a server.
    if (m_options.tls == FtpServerOptions::Tls::Implicit)
        throw std::invalid_argument("implicit TLS needs the vsftpd test server");
    // A silent server never speaks, so no certificate is passed even when TLS was asked for.
    if (m_options.tls != FtpServerOptions::Tls::None && !m_options.silent)
        arguments.insert(arguments.end(), {"--tls-cert", linuxPath(m_certificate)});
    if (m_options.tls == FtpServerOptions::Tls::Required)
        arguments.push_back("--tls-required");
    if (m_options.recordClearText)
        arguments.insert(arguments.end(), {"--record-clear", linuxPath(m_dir / "clear.log")});
    if (m_options.refuseProt)
        arguments.push_back("--refuse-prot");
    if (m_options.tls13Only)
        arguments.push_back("--tls13-only");
    if (m_options.stripAuth)
        arguments.push_back("--strip-auth");
    if (m_options.idleTimeout > 0)
        arguments.insert(arguments.end(), {"--idle-timeout", std::to_string(m_options.idleTimeout)});
    if (m_options.port > 0)
        arguments.insert(arguments.end(), {"--port", std::to_string(m_options.port)});
    if (m_options.maxLogins > 0)
        arguments.insert(arguments.end(), {"--max-logins", std::to_string(m_options.maxLogins)});
    if (!m_options.understateSizeContaining.empty())
        arguments.insert(arguments.end(), {"--understate-size", m_options.understateSizeContaining});
    if (!m_options.queuedCommands.empty())
        arguments.insert(arguments.end(), {"--queued", m_options.queuedCommands});
    if (m_options.refuseListings > 0)
        arguments.insert(arguments.end(), {"--refuse-list", std::to_string(m_options.refuseListings),
                                           "--refuse-list-code", std::to_string(m_options.refuseListingCode)});
    if (m_options.renameNothing)
        arguments.push_back("--rename-nothing");
    if (!m_options.shortStor.empty())
        arguments.insert(arguments.end(), {"--short-stor", m_options.shortStor});
    if (!m_options.lateStor.empty())
        arguments.insert(arguments.end(), {"--late-stor", m_options.lateStor});
    if (!m_options.stallAfterDele.empty())
        arguments.insert(arguments.end(), {"--stall-after-dele", m_options.stallAfterDele, "--stall-seconds",
                                           std::to_string(m_options.stallSeconds)});
    // Both logs are always requested, so openSessions() and readsWithSeveralCommands() always have
    // fixed file names in m_dir to read.
    arguments.insert(arguments.end(), {"--together-log", linuxPath(m_dir / "together.log")});
    arguments.insert(arguments.end(), {"--sessions-log", linuxPath(m_dir / "sessions.log")});
    if (m_options.throttle > 0)
        arguments.insert(arguments.end(), {"--throttle", std::to_string(m_options.throttle)});
    // Extra arguments come after all those built here.
    arguments.insert(arguments.end(), m_options.extraArguments.begin(), m_options.extraArguments.end());
    // Only whether the variable is set matters, not its value.
    if (std::getenv("LUMORA_FTP_SERVER_LOG"))
        arguments.insert(arguments.end(), {"--log", linuxPath(m_dir / "server.log")});
    launch(arguments);
}

void FtpServer::startVsftpd()
{
    // Rejects these fault options before any configuration is written.
    if (!m_options.refuseStorContaining.empty() || !m_options.dropRetrContaining.empty() ||
        !m_options.truncateStorContaining.empty() || !m_options.refuseRenameOntoExisting.empty() ||
        !m_options.queuedCommands.empty() || m_options.throttle > 0 || m_options.refuseListings > 0 ||
        m_options.renameNothing || !m_options.lateStor.empty() || !m_options.stallAfterDele.empty() ||
        !m_options.shortStor.empty() || !m_options.extraArguments.empty())
        throw std::invalid_argument("vsftpd test servers take no fault options");
    // A silent server is run by pyftpdlib instead, while m_options.kind stays Vsftpd, so
    // hostPath() still follows vsftpd's naming rules.
    if (m_options.silent) {
        startPyftpdlib();
        return;
    }
    // Anonymous sessions that run as the launching user, without chroot: the
    // login folder is then the home's host path, a login folder other than "/".
    m_user = "anonymous";
    // The anonymous password only has to be present, since no_anon_password=NO makes vsftpd ask
    // for one.
    m_password = "lumora@example.com";
    auto config = m_dir / "vsftpd.conf";
    std::ofstream out(config, std::ios::binary);
    out << "listen=NO\nlisten_ipv6=NO\n"
           "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\n"
           "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
           "anon_other_write_enable=YES\nanon_umask=022\n"
           "anon_root="
        << homeOnServer()
        << "\n"
           "run_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
           "pasv_enable=YES\npasv_address=127.0.0.1\nconnect_from_port_20=NO\n"
           "xferlog_enable=NO\nsyslog_enable=NO\ndual_log_enable=NO\nhide_ids=YES\n"
           "ascii_upload_enable=YES\nascii_download_enable=YES\n"
           "utf8_filesystem="
        << (m_options.utf8 ? "YES" : "NO") << "\n";
    // Without a positive timeout no line is written, leaving vsftpd's own default.
    if (m_options.idleTimeout > 0)
        out << "idle_session_timeout=" << m_options.idleTimeout << "\n";
    if (m_options.tls != FtpServerOptions::Tls::None) {
        // Required and Implicit both force TLS on login and data; only Offered leaves TLS
        // optional.
        const bool required = m_options.tls != FtpServerOptions::Tls::Offered;
        // Its defaults otherwise, session reuse on data connections included;
        // the default cipher list names one that OpenSSL no longer offers.
        out << "ssl_enable=YES\nallow_anon_ssl=YES\nssl_ciphers=HIGH\n"
               "rsa_cert_file="
            << linuxPath(m_certificate) << "\nrsa_private_key_file=" << linuxPath(m_certificate)
            << "\nforce_anon_logins_ssl=" << (required ? "YES" : "NO")
            << "\nforce_anon_data_ssl=" << (required ? "YES" : "NO")
            << "\nimplicit_ssl=" << (m_options.tls == FtpServerOptions::Tls::Implicit ? "YES" : "NO") << "\n";
    }
    if (!m_options.vsftpdDenied.empty())
        out << "cmds_denied=" << m_options.vsftpdDenied << "\n";
    out.close();
    // Checked after close() so that a failed final write is caught too.
    if (!out)
        throw std::runtime_error("cannot write the vsftpd configuration");
    // vsftpd is also started through ftp_server.py, which receives the configuration path and the
    // home.
    std::vector<std::string> arguments{"--home", homeOnServer(), "--vsftpd", linuxPath(config)};
    if (m_options.port > 0)
        arguments.insert(arguments.end(), {"--port", std::to_string(m_options.port)});
    launch(arguments);
}

#ifdef _WIN32
// The request is "start" followed by the tab-separated arguments; the reply must begin with two
// positive numbers, the pid and the port, so "4711 2121" sets m_pid to 4711 and m_port to 2121.
void FtpServer::launch(const std::vector<std::string>& arguments)
{
    std::string request = "start";
    for (const auto& argument : arguments)
        request += "\t" + argument;
    const std::string reply = askHost(request);
    int pid = 0;
    int port = 0;
    if (std::sscanf(reply.c_str(), "%d %d", &pid, &port) != 2 || pid <= 0 || port <= 0)
        throw std::runtime_error("the FTP test server did not start: " + reply);
    m_pid = pid;
    m_port = port;
}
#else
void FtpServer::launch(const std::vector<std::string>& arguments)
{
    // A fixed interpreter path rather than a PATH search, matching the PYTHON variables removed
    // from its environment.
    std::vector<std::string> command{"/usr/bin/python3", serverScript().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int out = -1;
    auto errorLog = m_dir / "server.err";
    // m_pid is set before the port is read, so the stop() below can end the process group when the
    // read fails.
    m_pid = spawnServer(command, errorLog, out);
    try {
        m_port = readPort(out, errorLog);
    } catch (...) {
        ::close(out);
        // A throwing constructor runs no destructor, so the server must be ended here before
        // rethrowing.
        stop();
        throw;
    }
    ::close(out);
}
#endif

void FtpServer::waitUntilAnswering()
{
    // A fresh deadline, separate from the one used while reading the port.
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const Socket fd = connectLoopback(m_port);
        bool answered = false;
        if (fd != kNoSocket) {
            // A silent server or an implicit-TLS server sends no clear-text greeting, so an
            // accepted connection is taken as the answer.
            if (m_options.silent || m_options.tls == FtpServerOptions::Tls::Implicit) {
                // Nothing to read in clear text: the connection is enough.
                answered = true;
            } else {
                // Waits up to 5 seconds for the greeting, and only a reply starting with 220
                // counts; any other reply or none means another try.
                const std::string greeting = receiveSome(fd, 5000);
                answered = greeting.starts_with("220");
                if (answered)
                    sendAll(fd, "QUIT\r\n");
            }
            closeSocket(fd);
        }
        if (answered)
            return;
        // Pauses 50 ms between attempts so the polling does not spin while the server starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Ended here because the exception leaves the constructor and the destructor will not run.
    stop();
    throw std::runtime_error("the FTP test server does not answer");
}

std::string FtpServer::host() const
{
    // The server always listens on loopback, so only the port varies.
    return "127.0.0.1:" + std::to_string(m_port);
}
std::string FtpServer::user() const
{
    return m_user;
}
std::string FtpServer::password() const
{
    return m_password;
}
std::filesystem::path FtpServer::home() const
{
    return m_home;
}
std::string FtpServer::homeOnServer() const
{
    return linuxPath(m_home);
}

#ifdef _WIN32
void FtpServer::freeze()
{
    // Asks the host helper to stop the server's processes; no signal is sent from here.
    if (m_pid > 0)
        askHost("freeze\t" + std::to_string(m_pid));
}

void FtpServer::stop()
{
    if (m_pid <= 0)
        return;
    try {
        // Errors from the request are swallowed, so stop() can run from the destructor without
        // throwing.
        askHost("stop\t" + std::to_string(m_pid));
    } catch (const std::exception&) {
        // The launcher ends every server it still has when the run ends.
    }
    m_pid = -1;
}
#else
void FtpServer::freeze()
{
    // SIGSTOP to the whole group leaves every socket open while no process answers.
    if (m_pid > 0)
        ::kill(-m_pid, SIGSTOP);
}

void FtpServer::stop()
{
    if (m_pid <= 0)
        return;
    // SIGTERM first: the vsftpd launcher then ends the sessions that left its group.
    ::kill(-m_pid, SIGTERM);
    ::kill(-m_pid, SIGCONT);
    int status = 0;
    // Gives the leader up to 2 seconds to exit after SIGTERM, checking every 5 ms; SIGKILL then
    // goes to the group and to the leader in case it is already outside it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::waitpid(m_pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // Reaps the leader so no zombie remains; it retries only on EINTR, and if the loop above
    // already reaped it, waitpid fails with ECHILD and the loop ends.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Later calls to stop() or freeze() then do nothing.
    m_pid = -1;
}
#endif

std::filesystem::path FtpServer::hostPath(const std::string& utf8Name) const
{
    // A GBK vsftpd keeps the bytes it received, so its file on disk carries the GBK form of the
    // name.
    if (m_options.kind == FtpServerOptions::Kind::Vsftpd && !m_options.utf8)
        return home() / platform::utf8ToGbk(utf8Name);
    // Building the path from a u8string makes its bytes be read as UTF-8 regardless of the locale.
    return home() / std::filesystem::path(std::u8string(utf8Name.begin(), utf8Name.end()));
}

} // namespace lumora::test
