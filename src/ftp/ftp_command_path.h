#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "ftp/ftp_reply.h"
#include "platform/ftp_socket.h"

// The upload's own commands on libcurl's control connection.
//
// On a plain control connection the upload's steps go out as our own commands
// on libcurl's connection, between libcurl's requests, with every reply read
// before libcurl has it again. Per file, in steady state:
//   STOR (its data connection already made)  -> 150, data, 226
//   SIZE + the next file's EPSV, one write    -> 213, 229; the next data
//                                                connection starts now
//   RNFR + RNTO, one write, only once the server's size matched
// (the first upload of a session asks TYPE I and EPSV first). Each reply is
// checked against the command it answers; a server that answers commands sent
// together wrongly, or drops them, loses its session (the file is tried again
// on a new one) and gets libcurl's one command at a time from then on. libcurl
// never learns of these commands: none of them changes the folder, and a
// listing after them sets TYPE A itself.
namespace lumora::ftp {

// The host's sockets, which the client passes between libcurl and platform/.
using platform::ConnectResult;
using platform::kNoSocket;
using platform::Readiness;
using platform::Socket;

// The longest a loop of the client waits for its sockets before the caller's
// callback runs again.
inline constexpr int kTurnMs = 10;

class FtpCommandPath {
public:
    enum class Outcome {
        Done,
        Refused, // the server said no; the session goes on
        Failed,  // the connection cannot go on: drop() it (failure() says why)
        NotHere, // the server was told nothing that matters: libcurl's path does it
    };

    // What the path needs of the client session whose connection it uses.
    class Session {
    public:
        // Bytes that moved on the control or a data connection, for progress
        // and the stall limit.
        virtual void moved(std::uint64_t received, std::uint64_t sent) = 0;
        // Runs the caller's callback; false once the operation must stop
        // (aborted or stalled), with libcurl's code for it in `code`.
        virtual bool turn(CURLcode& code) = 0;
        // A reply line, kept for the reasons shown to the user.
        virtual void replyLine(const std::string& line) = 0;
        // A data connection of ours opened or about to close: its unsent
        // bytes count as in flight.
        virtual void dataConnection(Socket socket, bool open) = 0;
        // The other end closed our data connection after reading its end:
        // nothing sent is in flight any more.
        virtual void delivered() = 0;
        // How long nothing may move before the session counts as stalled.
        virtual std::chrono::milliseconds stallLimit() const = 0;

    protected:
        ~Session() = default;
    };

    explicit FtpCommandPath(Session& session) : m_session(session) {}
    ~FtpCommandPath() { forgetPassive(); }
    FtpCommandPath(const FtpCommandPath&) = delete;
    FtpCommandPath& operator=(const FtpCommandPath&) = delete;

    // --- libcurl's connection ------------------------------------------------

    // After each of libcurl's requests: the control connection, idle with
    // every reply read, and the folder libcurl believes it in; kNoSocket when
    // the request did not leave a usable connection.
    void connectionIdle(Socket control, const std::string& folderUrl);
    // libcurl takes the connection for a request: what we said of the type no
    // longer holds, and a data connection made ahead goes.
    void libcurlRequestStarts();
    // The connection is gone (the session ended, or libcurl closes `socket`).
    void connectionClosed();
    void socketClosing(Socket socket);

    // Whether the connection carries no TLS; set at each login.
    void setPlain(bool plain) { m_plain = plain; }
    // Whether the server takes commands sent together (learnt, and carried
    // over to the other connections of the same run).
    bool together() const { return m_together; }
    void setTogether(bool together) { m_together = together; }
    // Takes what another connection to the same server learnt of it: whether
    // it takes commands sent together, whether EPSV's ports can be reached,
    // whether a data connection made ahead survives other commands.
    void learnFrom(const FtpCommandPath& other)
    {
        m_together = other.m_together;
        m_epsv = other.m_epsv;
        m_aheadOverCommands = other.m_aheadOverCommands;
    }
    // Whether our commands left the server in TYPE I behind libcurl's back,
    // so that a listing must say TYPE A itself; listingTypeSet() once it has.
    bool typeChanged() const { return m_typeChanged; }
    void listingTypeSet() { m_typeChanged = false; }

    // Whether the next binary upload or rename in `folderUrl` can go this way.
    bool usable(bool binary, const std::string& folderUrl) const;

    // --- operations ------------------------------------------------------------

    // Uploads `file` as `wire` (the name's bytes on the wire) and asks its size
    // once the server has it, in `stored` (empty when the server did not say).
    Outcome store(const std::string& wire, std::FILE* file, std::optional<std::uint64_t>& stored);
    // Commands that move no data, in one write where the server takes that;
    // their replies in order.
    Outcome ask(const std::vector<std::string>& asked, std::vector<FtpReply>& replies);
    // RNFR and RNTO in one write; `first`, when given, goes in front of them
    // (a command giving `from` its time), and its refusal changes nothing.
    Outcome rename(const std::string& from, const std::string& to, const std::string& first = {});

    // After a failed operation the connection's state is unknown: it goes.
    void drop();
    // Why the last operation failed, as libcurl would say it, and in words
    // where libcurl has none for it (empty then).
    CURLcode failure() const { return m_failure; }
    const std::string& failureText() const { return m_failureText; }

private:
    enum class Connecting { Done, Refused, Broken, Stopped };

    bool turn(Socket writing, Readiness& ready);
    bool take(std::optional<FtpReply>& answer);
    std::optional<FtpReply> reply(std::optional<std::chrono::steady_clock::time_point> within = std::nullopt);
    void keep(const FtpReply& reply);
    bool send(const std::string& bytes);
    bool commands(const std::vector<std::string>& commands, std::vector<FtpReply>& replies);
    const char* passiveVerb() const { return m_epsv ? "EPSV" : "PASV"; }
    Outcome passive();
    Outcome connectData(Socket& data);
    Connecting waitConnected(Socket data);
    void passiveAhead(const FtpReply& reply);
    void forgetPassive();
    Outcome sendFile(Socket data, std::FILE* file, int& refusal);
    bool fail(CURLcode code, std::string text = {});

    Session& m_session;
    Socket m_control = kNoSocket;     // libcurl's, idle since its last request
    std::string m_folderUrl;          // the folder libcurl's connection is in
    bool m_plain = false;             // no TLS on the control connection
    bool m_together = true;           // the server takes commands sent together
    bool m_off = false;               // the server lacks what this path needs
    bool m_binary = false;            // we said TYPE I since libcurl's last request
    bool m_typeChanged = false;       // ...so a listing must say TYPE A itself
    bool m_epsv = true;               // EPSV's ports can be reached; PASV otherwise
    bool m_aheadOverCommands = true;  // a data connection made ahead survives other commands
    bool m_probing = false;           // a PWD went after late replies; its answer is due
    std::optional<int> m_passivePort; // a passive port answered ahead of its transfer
    Socket m_dataAhead = kNoSocket;   // the data connection to it, on its way
    std::chrono::steady_clock::time_point m_dataStarted;
    bool m_dataCrossed = false; // other commands went since it was asked
    FtpReplyReader m_reader;
    CURLcode m_failure = CURLE_OK;
    std::string m_failureText;
};

} // namespace lumora::ftp
