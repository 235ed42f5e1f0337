#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A small FTP server inside the test process, for what no packaged server
// does: answers that are legal but unusual, ports that cannot be reached,
// replies that come late or never end. It serves one user and one home folder
// on 127.0.0.1 with a free port, speaks passive mode only (EPSV and PASV), and
// takes the commands an upload and its checks need (USER, PASS, PWD, CWD,
// FEAT, OPTS, TYPE, NOOP, SYST, EPSV, PASV, LIST, STOR, SIZE, RNFR, RNTO, DELE, MKD,
// QUIT). Each control connection has a thread of its own.
namespace lumora::test {

struct FtpScript {
    // Where the port named in the answer to EPSV leads: a listener, a port
    // that refuses connections, or one whose connection attempts are never
    // answered (its queue is full). PASV always leads to a listener.
    enum class Port { Open, Refused, Blackholed } epsvPort = Port::Open;
    // The first STOR of a name containing this is answered 421 and its session
    // closed.
    std::string answer421ToStorOf;
    // RNFR closes a passive connection the server holds for the next transfer,
    // as some servers close one that a command other than a transfer follows.
    bool closePassiveOnRnfr = false;
    // A bare line break after every reply from the login on (before it, a
    // client rightly takes bytes after the answer to AUTH for an attack).
    bool blankLineAfterReplies = false;
    // How long the server takes, once the data of a STOR has ended, to say 226.
    std::chrono::milliseconds finalReplyDelay{0};
    // How long the server takes with the reply to a command that came in the
    // same read as another before it (a slow server, not a wrong one).
    std::chrono::milliseconds laterReplyDelay{0};
    // SIZE is answered with a line that never ends (until the client leaves
    // or kEndlessLimit bytes have gone).
    bool endlessSizeReply = false;
};

class ScriptedFtpServer {
public:
    static constexpr std::uint64_t kEndlessLimit = 16ull << 20;

    explicit ScriptedFtpServer(FtpScript script = {});
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    std::string host() const; // "127.0.0.1:<port>"
    std::string user() const { return "lumora"; }
    std::string password() const { return "secret"; }
    const std::filesystem::path& home() const;

    // Every command received, over all sessions, as sent (the password hidden).
    std::vector<std::string> commands() const;
    // How many commands of this verb arrived.
    int count(const std::string& verb) const;
    // Successful logins.
    int logins() const;
    // How many reads held several commands: commands sent together.
    int readsWithSeveralCommands() const;
    // The bytes of the endless reply that the server managed to send.
    std::uint64_t endlessBytesSent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumora::test
