#include "platform/ftp_command_path.h"

#include <algorithm>
#include <utility>

namespace lumora::platform {
namespace {

// A command line of the client's own: the name's bytes go as they are, and the
// client's own names never hold a line break.
std::string command(const char* verb, const std::string& wire)
{
    return std::string(verb) + " " + wire;
}

} // namespace

void FtpCommandPath::connectionIdle(Socket control, const std::string& folderUrl)
{
    m_control = control;
    m_folderUrl = control == kNoSocket ? std::string() : folderUrl;
    m_reader = {};
}

void FtpCommandPath::libcurlRequestStarts()
{
    m_binary = false;
    forgetPassive();
}

void FtpCommandPath::connectionClosed()
{
    m_control = kNoSocket;
    m_folderUrl.clear();
    forgetPassive();
    m_reader = {};
}

void FtpCommandPath::socketClosing(Socket socket)
{
    // Never a connection libcurl has given up.
    if (socket == m_control)
        m_control = kNoSocket;
}

bool FtpCommandPath::usable(bool binary, const std::string& folderUrl) const
{
    return m_plain && m_together && !m_off && binary && m_control != kNoSocket && !m_folderUrl.empty() &&
           m_folderUrl == folderUrl;
}

void FtpCommandPath::drop()
{
    if (m_control != kNoSocket)
        stopBothWays(m_control);
    connectionClosed();
}

bool FtpCommandPath::fail(CURLcode code)
{
    m_failure = code;
    return false;
}

// One turn of the loop: waits a little for the sockets, lets the caller's
// callback run, and says false once the operation must stop (aborted, stalled,
// or the control connection failed).
bool FtpCommandPath::turn(Socket writing, Readiness& ready)
{
    ready = waitSockets(m_control, writing, kTurnMs);
    if (ready.readable) {
        char buffer[4096];
        const long got = receiveSome(m_control, buffer, sizeof buffer);
        if (got < 0)
            return fail(CURLE_RECV_ERROR);
        m_session.moved(static_cast<std::uint64_t>(got), 0);
        m_reader.add({buffer, static_cast<std::size_t>(got)});
    }
    return m_session.turn(m_failure);
}

void FtpCommandPath::keep(const FtpReply& reply)
{
    for (const auto& line : reply.lines)
        m_session.replyLine(line);
}

// The next reply on the control connection. `within`, when given, is the
// longest it may take (commands sent together whose first answer came: the
// rest follow at once from a server that takes them).
std::optional<FtpReply> FtpCommandPath::reply(std::optional<std::chrono::steady_clock::time_point> within)
{
    Readiness ready;
    bool late = false; // past `within`, having looked once more at what came
    while (true) {
        if (auto next = m_reader.next()) {
            keep(*next);
            return next;
        }
        if (m_reader.broken()) {
            fail(CURLE_WEIRD_SERVER_REPLY);
            return std::nullopt;
        }
        if (late) {
            m_together = false;
            fail(CURLE_WEIRD_SERVER_REPLY);
            return std::nullopt;
        }
        if (!turn(kNoSocket, ready))
            return std::nullopt;
        late = within && std::chrono::steady_clock::now() > *within;
    }
}

bool FtpCommandPath::send(const std::string& bytes)
{
    std::size_t at = 0;
    Readiness ready;
    while (at < bytes.size()) {
        const long sent = sendSome(m_control, bytes.data() + at, bytes.size() - at);
        if (sent < 0)
            return fail(CURLE_SEND_ERROR);
        at += static_cast<std::size_t>(sent);
        if (at < bytes.size() && !turn(m_control, ready))
            return false;
    }
    return true;
}

// Sends `asked`, in one write while the server takes commands sent together,
// one at a time otherwise, and reads one reply to each. False when the
// connection cannot go on; a reply that fits no command sent (or a missing
// one) shows a server that mishandles commands sent together.
bool FtpCommandPath::commands(const std::vector<std::string>& asked, std::vector<FtpReply>& replies)
{
    replies.clear();
    const bool together = m_together && asked.size() > 1;
    std::string batch;
    for (const auto& line : asked)
        batch += line + "\r\n";
    const auto sentAt = std::chrono::steady_clock::now();
    if (together && !send(batch))
        return false;
    std::optional<std::chrono::steady_clock::time_point> within;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (!together && !send(asked[i] + "\r\n"))
            return false;
        auto answer = reply(within);
        if (!answer)
            return false;
        if (together && !within) {
            const auto now = std::chrono::steady_clock::now();
            within = now + std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(1), 4 * (now - sentAt));
        }
        const bool previousWent = !replies.empty() && replies.back().code < 400;
        const bool notUnderstood = answer->code >= 500 && answer->code <= 503;
        if (!replyFits(asked[i], answer->code) || (together && previousWent && notUnderstood)) {
            if (together)
                m_together = false;
            return fail(CURLE_WEIRD_SERVER_REPLY);
        }
        replies.push_back(std::move(*answer));
    }
    return true;
}

// The EPSV answer's port, asked now unless one is waiting already; TYPE I goes
// with it when the server may be elsewhere.
FtpCommandPath::Outcome FtpCommandPath::passive()
{
    if (m_passivePort)
        return Outcome::Done;
    std::vector<std::string> asked;
    if (!m_binary)
        asked.emplace_back("TYPE I");
    asked.emplace_back("EPSV");
    std::vector<FtpReply> replies;
    if (!commands(asked, replies))
        return Outcome::Failed;
    if (!m_binary) {
        if (replies.front().code != 200)
            return Outcome::NotHere;
        m_binary = true;
        m_typeChanged = true;
    }
    passiveAhead(replies.back());
    if (!m_passivePort) {
        // No EPSV here: libcurl's path asks PASV.
        m_off = true;
        return Outcome::NotHere;
    }
    return Outcome::Done;
}

// Takes the port of an answer to EPSV and starts the data connection to it at
// once: it is made while the commands before the transfer run.
void FtpCommandPath::passiveAhead(const FtpReply& answer)
{
    forgetPassive();
    m_passivePort = answer.code == 229 ? extendedPassivePort(answer.last()) : std::nullopt;
    if (m_passivePort)
        m_dataAhead = connectToPeerPort(m_control, *m_passivePort);
}

void FtpCommandPath::forgetPassive()
{
    m_passivePort.reset();
    if (m_dataAhead != kNoSocket)
        closeSocket(m_dataAhead);
    m_dataAhead = kNoSocket;
}

FtpCommandPath::Outcome FtpCommandPath::store(const std::string& wire, std::FILE* file,
                                              std::optional<std::uint64_t>& stored)
{
    m_failure = CURLE_OK;
    stored.reset();
    const Outcome ask = passive();
    if (ask != Outcome::Done)
        return ask;
    const Socket data = std::exchange(m_dataAhead, kNoSocket);
    m_passivePort.reset();
    if (data == kNoSocket) {
        // The server is told nothing yet: libcurl's path can still do it.
        return Outcome::NotHere;
    }
    m_session.dataConnection(data, true);
    const Outcome outcome = send(command("STOR", wire) + "\r\n") ? sendFile(data, file) : Outcome::Failed;
    m_session.dataConnection(data, false);
    closeSocket(data);
    if (outcome != Outcome::Done)
        return outcome;

    // The server's own count, once it has said the file is complete, and the
    // next upload's EPSV with it: its data connection is then made while this
    // file is renamed.
    std::vector<std::string> asked{command("SIZE", wire)};
    if (m_together)
        asked.emplace_back("EPSV");
    std::vector<FtpReply> replies;
    if (!commands(asked, replies))
        return Outcome::Failed;
    if (replies.front().code == 213)
        stored = sizeInReply(replies.front().last());
    if (replies.size() > 1)
        passiveAhead(replies[1]);
    return Outcome::Done;
}

// STOR is on its way and the data connection being made: the file goes once
// both are ready, then the wait for the server's final word.
FtpCommandPath::Outcome FtpCommandPath::sendFile(Socket data, std::FILE* file)
{
    bool connected = false;
    bool going = false; // the server's 150 came
    bool sentAll = false;
    std::vector<char> buffer(64 * 1024);
    std::size_t have = 0, at = 0;
    Readiness ready;
    while (true) {
        while (auto answer = m_reader.next()) {
            keep(*answer);
            if (!replyFits("STOR", answer->code)) {
                fail(CURLE_WEIRD_SERVER_REPLY);
                return Outcome::Failed;
            }
            if (answer->code < 200) {
                going = true;
                continue;
            }
            if (answer->code >= 400)
                return Outcome::Refused;
            // Complete: the size check tells whether all of it arrived.
            return Outcome::Done;
        }
        if (m_reader.broken()) {
            fail(CURLE_WEIRD_SERVER_REPLY);
            return Outcome::Failed;
        }
        const bool wantWrite = !connected || (going && !sentAll);
        if (!turn(wantWrite ? data : kNoSocket, ready))
            return Outcome::Failed;
        if (!connected && (ready.writable || ready.failed)) {
            if (!connectedNow(data)) {
                fail(CURLE_COULDNT_CONNECT);
                return Outcome::Failed;
            }
            connected = true;
        }
        if (!connected || !going || sentAll || !ready.writable)
            continue;
        if (at == have) {
            have = std::fread(buffer.data(), 1, buffer.size(), file);
            at = 0;
            if (have == 0) {
                if (std::ferror(file)) {
                    fail(CURLE_READ_ERROR);
                    return Outcome::Failed;
                }
                // The end of the file: the server sees it when we stop sending.
                stopSending(data);
                sentAll = true;
                continue;
            }
        }
        const long sent = sendSome(data, buffer.data() + at, have - at);
        if (sent < 0) {
            fail(CURLE_SEND_ERROR);
            return Outcome::Failed;
        }
        at += static_cast<std::size_t>(sent);
        m_session.moved(0, static_cast<std::uint64_t>(sent));
    }
}

// With the next upload's EPSV when uploads run and none is waiting.
FtpCommandPath::Outcome FtpCommandPath::rename(const std::string& from, const std::string& to)
{
    m_failure = CURLE_OK;
    std::vector<std::string> asked{command("RNFR", from), command("RNTO", to)};
    const bool ahead = m_binary && !m_passivePort;
    if (ahead)
        asked.emplace_back("EPSV");
    std::vector<FtpReply> replies;
    if (!commands(asked, replies))
        return Outcome::Failed;
    if (ahead)
        passiveAhead(replies[2]);
    return replies[0].code == 350 && replies[1].code == 250 ? Outcome::Done : Outcome::Refused;
}

} // namespace lumora::platform
