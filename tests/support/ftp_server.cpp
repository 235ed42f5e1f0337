#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumora::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

std::filesystem::path serverScript()
{
    return std::filesystem::path(LUMORA_SOURCE_DIR) / "tests" / "support" / "ftp_server.py";
}

// The environment minus the Python variables of whatever interpreter is first
// on PATH, so that the system Python finds its own packages.
std::vector<std::string> serverEnvironment()
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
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
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    auto environment = serverEnvironment();
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
    }
    stdoutRead = fds[0];
    return pid;
}

// The first line the server prints: its port.
int readPort(int fd, const std::filesystem::path& errorLog)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (line.find('\n') == std::string::npos) {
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
    int port = std::atoi(line.c_str());
    if (port <= 0) {
        std::ifstream in(errorLog);
        std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        throw std::runtime_error("the FTP test server did not start: " + errors);
    }
    return port;
}

} // namespace

FtpServer::FtpServer(FtpServerOptions options)
    : m_options(std::move(options)), m_home(m_dir / "home"), m_user("lumora"), m_password("secret42")
{
    std::filesystem::create_directories(m_home);
    if (m_options.tls != FtpServerOptions::Tls::None)
        makeCertificate();
    if (m_options.kind == FtpServerOptions::Kind::Vsftpd)
        startVsftpd();
    else
        startPyftpdlib();
    waitUntilAnswering();
}

FtpServer::~FtpServer()
{
    stop();
}

void FtpServer::makeCertificate()
{
    if (!m_options.certificate.empty()) {
        m_certificate = m_options.certificate;
        return;
    }
    const auto key = m_dir / "key.pem";
    const auto certificate = m_dir / "certificate.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=lumora.test "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl cannot make a test certificate");
    m_certificate = m_dir / "server.pem";
    std::ofstream out(m_certificate, std::ios::binary);
    out << std::ifstream(certificate, std::ios::binary).rdbuf() << std::ifstream(key, std::ios::binary).rdbuf();
    if (!out.flush())
        throw std::runtime_error("cannot write the test certificate");
}

std::string FtpServer::clearText() const
{
    std::ifstream in(m_dir / "clear.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void FtpServer::startPyftpdlib()
{
    std::vector<std::string> arguments{
        "/usr/bin/python3", serverScript().string(), "--home", m_home.string(), "--user", m_user, "--password",
        m_password};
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
    if (m_options.tls == FtpServerOptions::Tls::Implicit)
        throw std::invalid_argument("implicit TLS needs the vsftpd test server");
    if (m_options.tls != FtpServerOptions::Tls::None && !m_options.silent)
        arguments.insert(arguments.end(), {"--tls-cert", m_certificate.string()});
    if (m_options.tls == FtpServerOptions::Tls::Required)
        arguments.push_back("--tls-required");
    if (m_options.recordClearText)
        arguments.insert(arguments.end(), {"--record-clear", (m_dir / "clear.log").string()});
    if (m_options.idleTimeout > 0)
        arguments.insert(arguments.end(), {"--idle-timeout", std::to_string(m_options.idleTimeout)});
    if (m_options.port > 0)
        arguments.insert(arguments.end(), {"--port", std::to_string(m_options.port)});
    if (m_options.maxLogins > 0)
        arguments.insert(arguments.end(), {"--max-logins", std::to_string(m_options.maxLogins)});
    if (!m_options.understateSizeContaining.empty())
        arguments.insert(arguments.end(), {"--understate-size", m_options.understateSizeContaining});
    if (std::getenv("LUMORA_FTP_SERVER_LOG"))
        arguments.insert(arguments.end(), {"--log", (m_dir / "server.log").string()});

    int out = -1;
    auto errorLog = m_dir / "server.err";
    m_pid = spawnServer(arguments, errorLog, out);
    try {
        m_port = readPort(out, errorLog);
    } catch (...) {
        ::close(out);
        stop();
        throw;
    }
    ::close(out);
}

void FtpServer::startVsftpd()
{
    if (!m_options.refuseStorContaining.empty() || !m_options.dropRetrContaining.empty() ||
        !m_options.truncateStorContaining.empty() || !m_options.refuseRenameOntoExisting.empty())
        throw std::invalid_argument("vsftpd test servers take no fault options");
    if (m_options.silent) {
        startPyftpdlib();
        return;
    }
    // Anonymous sessions that run as the launching user, without chroot: the
    // login folder is then the home's host path, a login folder other than "/".
    m_user = "anonymous";
    m_password = "lumora@example.com";
    auto config = m_dir / "vsftpd.conf";
    std::ofstream out(config);
    out << "listen=NO\nlisten_ipv6=NO\n"
           "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\n"
           "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
           "anon_other_write_enable=YES\nanon_umask=022\n"
           "anon_root="
        << m_home.string()
        << "\n"
           "run_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
           "pasv_enable=YES\npasv_address=127.0.0.1\nconnect_from_port_20=NO\n"
           "xferlog_enable=NO\nsyslog_enable=NO\ndual_log_enable=NO\nhide_ids=YES\n"
           "ascii_upload_enable=YES\nascii_download_enable=YES\n"
           "utf8_filesystem="
        << (m_options.utf8 ? "YES" : "NO") << "\n";
    if (m_options.idleTimeout > 0)
        out << "idle_session_timeout=" << m_options.idleTimeout << "\n";
    if (m_options.tls != FtpServerOptions::Tls::None) {
        const bool required = m_options.tls != FtpServerOptions::Tls::Offered;
        // Its defaults otherwise, session reuse on data connections included;
        // the default cipher list names one that OpenSSL no longer offers.
        out << "ssl_enable=YES\nallow_anon_ssl=YES\nssl_ciphers=HIGH\n"
               "rsa_cert_file="
            << m_certificate.string() << "\nrsa_private_key_file=" << m_certificate.string()
            << "\nforce_anon_logins_ssl=" << (required ? "YES" : "NO")
            << "\nforce_anon_data_ssl=" << (required ? "YES" : "NO")
            << "\nimplicit_ssl=" << (m_options.tls == FtpServerOptions::Tls::Implicit ? "YES" : "NO") << "\n";
    }
    if (!m_options.vsftpdDenied.empty())
        out << "cmds_denied=" << m_options.vsftpdDenied << "\n";
    out.close();
    if (!out)
        throw std::runtime_error("cannot write the vsftpd configuration");

    std::vector<std::string> arguments{"/usr/bin/python3", serverScript().string(), "--home", m_home.string(),
                                       "--vsftpd",         config.string()};
    if (m_options.port > 0)
        arguments.insert(arguments.end(), {"--port", std::to_string(m_options.port)});
    int fd = -1;
    auto errorLog = m_dir / "server.err";
    m_pid = spawnServer(arguments, errorLog, fd);
    try {
        m_port = readPort(fd, errorLog);
    } catch (...) {
        ::close(fd);
        stop();
        throw;
    }
    ::close(fd);
}

void FtpServer::waitUntilAnswering()
{
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool answered = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (m_options.silent || m_options.tls == FtpServerOptions::Tls::Implicit) {
                // Nothing to read in clear text: the connection is enough.
                answered = true;
            } else {
                pollfd descriptor{fd, POLLIN, 0};
                char buffer[256];
                if (::poll(&descriptor, 1, 5000) > 0) {
                    ssize_t got = ::read(fd, buffer, sizeof buffer);
                    answered = got >= 3 && std::memcmp(buffer, "220", 3) == 0;
                }
                if (answered) {
                    static const char quit[] = "QUIT\r\n";
                    [[maybe_unused]] auto sent = ::write(fd, quit, sizeof quit - 1);
                }
            }
        }
        ::close(fd);
        if (answered)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    throw std::runtime_error("the FTP test server does not answer");
}

std::string FtpServer::host() const
{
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

void FtpServer::freeze()
{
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::waitpid(m_pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

} // namespace lumora::test
