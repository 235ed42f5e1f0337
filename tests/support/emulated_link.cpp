/*
 * Builds a slow test line between two network namespaces by running the link script with a
 * per-process tag and a private temp folder, then runs vsftpd on the server side and counts client
 * commands from the emulator's control log. The constructor clears any leftover line before
 * bringing it up, and the destructor kills the server's process group before taking the line down.
 * startVsftpd probes the server from inside a ClientSide, which moves only the calling thread into
 * the client namespace and moves it back when destroyed. Under _WIN32, every entry point throws or
 * returns zero.
 */
#ifndef _WIN32
#include "support/emulated_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lumora::test {
namespace {

const char* const kServerAddress = "10.233.1.1";
constexpr int kPort = 2121;

std::filesystem::path linkScript()
{
    // The script is found from the source tree, so tests do not depend on the working directory.
    return std::filesystem::path(LUMORA_SOURCE_DIR) / "tests" / "support" / "link" / "netlink.sh";
}

bool onPath(const char* program)
{
    // Exit status 0 from "command -v" means the program was found, either on PATH or at the
    // absolute path given.
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string clientNamespace(const std::string& tag)
{
    // For example, tag 4321 gives lumcli4321, which ClientSide opens under /var/run/netns.
    return "lumcli" + tag;
}

} // namespace

std::string EmulatedLink::unavailable()
{
    // Checks run from cheapest to costliest, and the first one that fails gives the reason.
    if (::geteuid() != 0)
        return "the emulated line needs root (network namespaces and TUN devices)";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return "no /dev/net/tun on this machine";
    for (const char* program : {"ip", "cc", "/usr/sbin/vsftpd"})
        if (!onPath(program))
            return std::string("\"") + program + "\" is not installed";
    // Root may still be kept from using namespaces: in a chroot, whose root is no
    // mount point, or in a container without the right. Tried once, with a
    // namespace of its own.
    static const std::string refusal = [] {
        // The pid in the name keeps concurrent probes apart; because the lambda's result is
        // static, the probe runs once per process.
        const std::string name = "lumprobe" + std::to_string(::getpid());
        const std::string error = (std::filesystem::temp_directory_path() / (name + ".err")).string();
        const bool made = std::system(("ip netns add " + name + " 2>" + error).c_str()) == 0;
        // The namespace counts as usable only if it can be both created and entered; stderr from
        // either step becomes the reason.
        const bool usable = made && std::system(("ip netns exec " + name + " true 2>" + error).c_str()) == 0;
        std::ifstream in(error);
        std::string why(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(error);
        if (made) {
            // The probe namespace is deleted whenever it was created, whether or not entering it
            // worked.
            [[maybe_unused]] const int gone = std::system(("ip netns delete " + name + " 2>/dev/null").c_str());
        }
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();
        // An empty string means usable, which is the value unavailable() returns on success.
        return usable ? std::string() : "network namespaces cannot be used here: " + why;
    }();
    return refusal;
}

EmulatedLink::EmulatedLink(int oneWayDelayMs, double rateMbit) : m_tag(std::to_string(::getpid()))
{
    // Taking the line down first clears leftovers from an earlier run with the same tag; script
    // never throws for "down".
    script("down");
    // For example, (50, 2.0) passes "up 50 2.000000 <dir>/control.log", because to_string(double)
    // prints six decimals.
    script("up " + std::to_string(oneWayDelayMs) + " " + std::to_string(rateMbit) + " " + controlLog().string());
}

EmulatedLink::~EmulatedLink()
{
    // m_server is positive only in the parent after a successful fork; the group kill reaches the
    // children of ip netns exec, and waitpid reaps the child.
    if (m_server > 0) {
        ::kill(-m_server, SIGTERM);
        ::kill(m_server, SIGTERM);
        int status = 0;
        ::waitpid(m_server, &status, 0);
    }
    // Exceptions are swallowed so that the destructor never throws.
    try {
        script("down");
    } catch (...) {
    }
}

void EmulatedLink::script(const std::string& arguments) const
{
    // The tag and TMPDIR reach the script through its environment; stderr goes to netlink.err,
    // which each call overwrites.
    const std::string command = "LUMORA_LINK_TAG=" + m_tag + " TMPDIR=" + m_dir.path().string() + " " +
                                linkScript().string() + " " + arguments + " >/dev/null 2>" +
                                (m_dir / "netlink.err").string();
    // A failing "down" is ignored so that tearing down a line that does not exist is harmless.
    if (std::system(command.c_str()) != 0 && arguments != "down") {
        std::ifstream in(m_dir / "netlink.err");
        throw std::runtime_error("the emulated line did not come up: " +
                                 std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

std::string EmulatedLink::startVsftpd(const std::filesystem::path& home)
{
    const auto config = m_dir / "vsftpd.conf";
    {
        // The stream closes at the end of the block, so the file is complete before the fork.
        std::ofstream out(config);
        out << "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=" << kServerAddress
            << "\nlisten_port=" << kPort
            << "\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\n"
               "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
               "anon_other_write_enable=YES\nanon_umask=022\nanon_root="
            << home.string()
            << "\nrun_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
               "pasv_enable=YES\npasv_address="
            << kServerAddress
            << "\nconnect_from_port_20=NO\nxferlog_enable=NO\nsyslog_enable=NO\ndual_log_enable=NO\n"
               "hide_ids=YES\nmax_clients=50\nmax_per_ip=50\n";
    }
    // The child gets its own process group so the destructor's kill(-m_server) reaches the whole
    // tree; _exit runs only if exec fails.
    m_server = ::fork();
    if (m_server == 0) {
        ::setpgid(0, 0);
        const std::string ns = "lumsrv" + m_tag;
        ::execlp("ip", "ip", "netns", "exec", ns.c_str(), "/usr/sbin/vsftpd", config.c_str(), nullptr);
        ::_exit(127);
    }
    // Wait until it answers, from the client side.
    ClientSide client(*this);
    // The probe runs inside ClientSide, so it crosses the emulated line; it polls every 100 ms for
    // up to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
        // The server counts as answering only when connect succeeds and exactly three bytes, the
        // greeting's reply code, arrive.
        char greeting[3] = {};
        const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                              ::read(fd, greeting, sizeof greeting) == 3;
        ::close(fd);
        if (answered)
            return std::string(kServerAddress) + ":" + std::to_string(kPort);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // m_server stays set, so the destructor still stops the server.
    throw std::runtime_error("vsftpd does not answer on the emulated line");
}

namespace {

// Packets towards the server's control port that carry text, and the command
// lines in them.
std::pair<int, int> clientText(const std::filesystem::path& log)
{
    std::ifstream in(log);
    // With kPort 2121, ">2121 " matches only packets addressed to the server's control port.
    const std::string toServer = ">" + std::to_string(kPort) + " ";
    int packets = 0;
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(toServer);
        if (at == std::string::npos)
            continue;
        // "<time> <dir> <sport>><dport> <flags> <payload length> [text]", line
        // ends written as "\n"
        std::istringstream fields(line.substr(at + toServer.size()));
        std::string flags;
        int payload = 0;
        fields >> flags >> payload;
        // Packets with no payload, such as bare ACKs, are skipped.
        if (payload <= 0)
            continue;
        ++packets;
        int ends = 0;
        for (auto end = line.find("\\n", at); end != std::string::npos; end = line.find("\\n", end + 2))
            ++ends;
        // A packet without a "\n" still counts as one line; for example, "USER a\nPASS b\n" in one
        // packet gives 1 packet and 2 lines.
        lines += std::max(1, ends);
    }
    return {packets, lines};
}

} // namespace

int EmulatedLink::commandsSent() const
{
    // Each call rereads the whole log, so the count covers everything logged so far.
    return clientText(controlLog()).second;
}

int EmulatedLink::writesSent() const
{
    return clientText(controlLog()).first;
}

EmulatedLink::ClientSide::ClientSide(const EmulatedLink& link)
{
    // The thread's own namespace is saved here so the destructor can switch back to it.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/var/run/netns/" + clientNamespace(link.m_tag)).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_home < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        if (target >= 0)
            ::close(target);
        throw std::runtime_error("cannot enter the client side of the emulated line");
    }
    ::close(target);
}

EmulatedLink::ClientSide::~ClientSide()
{
    // The result of setns is not checked on the way back.
    if (m_home >= 0) {
        ::setns(m_home, CLONE_NEWNET);
        ::close(m_home);
    }
}

} // namespace lumora::test
#else
// Network namespaces are Linux's: the Windows build's tests skip the line.
#include "support/emulated_link.h"

#include <stdexcept>

namespace lumora::test {

std::string EmulatedLink::unavailable()
{
    return "the emulated line needs Linux network namespaces";
}

EmulatedLink::EmulatedLink(int, double)
{
    // Under _WIN32 every constructor throws, so tests should call unavailable() first.
    throw std::runtime_error(unavailable());
}

EmulatedLink::~EmulatedLink() = default;

std::string EmulatedLink::startVsftpd(const std::filesystem::path&)
{
    throw std::runtime_error(unavailable());
}

int EmulatedLink::commandsSent() const
{
    return 0;
}

int EmulatedLink::writesSent() const
{
    return 0;
}

EmulatedLink::ClientSide::ClientSide(const EmulatedLink&)
{
    throw std::runtime_error(unavailable());
}

EmulatedLink::ClientSide::~ClientSide() = default;

} // namespace lumora::test
#endif
