#include "ftp/ftp_command_path.h"

#include <algorithm>
#include <utility>

namespace lumora::ftp {
namespace {

using platform::closeSocket;
using platform::connectResult;
using platform::connectToPeerPort;
using platform::receiveSome;
using platform::sendSome;
using platform::stopBothWays;
using platform::stopSending;
using platform::unacknowledged;
using platform::waitSockets;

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
    m_probing = false;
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
    m_probing = false;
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

bool FtpCommandPath::fail(CURLcode code, std::string text)
{
    m_failure = code;
    m_failureText = std::move(text);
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

// The next reply already read, if any (`answer` empty otherwise); false when
// the connection cannot go on: the stream broke, or the server said it ends
// the session (421), which libcurl reports as a timeout.
bool FtpCommandPath::take(std::optional<FtpReply>& answer)
{
    answer = m_reader.next();
    if (answer) {
        keep(*answer);
        if (answer->code == 421)
            return fail(CURLE_OPERATION_TIMEDOUT, "The server ended the session.");
        return true;
    }
    if (m_reader.broken())
        return fail(CURLE_WEIRD_SERVER_REPLY, m_reader.tooLong() ? "The server's reply is too long." : std::string());
    return true;
}

// The next reply on the control connection, waited for as long as things
// move (the stall rule). `within`, when given, is how long the answers to
// commands sent together may take after the first came: past it, a lone PWD
// goes after them. A server that takes such commands answers it after them;
// one that dropped some answers it in their place, where it fits no command.
std::optional<FtpReply> FtpCommandPath::reply(std::optional<std::chrono::steady_clock::time_point> within)
{
    Readiness ready;
    while (true) {
        std::optional<FtpReply> answer;
        if (!take(answer))
            return std::nullopt;
        if (answer)
            return answer;
        if (within && !m_probing && std::chrono::steady_clock::now() > *within) {
            m_probing = true;
            if (!send("PWD\r\n"))
                return std::nullopt;
        }
        if (!turn(kNoSocket, ready))
            return std::nullopt;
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
    if (std::exchange(m_probing, false)) {
        // Every command was answered, only late: the PWD's answer follows.
        auto answer = reply();
        if (!answer)
            return false;
        if (!replyFits("PWD", answer->code))
            return fail(CURLE_WEIRD_SERVER_REPLY);
    }
    return true;
}

// The passive port, asked now unless one is waiting already; TYPE I goes
// with it when the server may be elsewhere.
FtpCommandPath::Outcome FtpCommandPath::passive()
{
    if (m_passivePort)
        return Outcome::Done;
    std::vector<std::string> asked;
    if (!m_binary)
        asked.emplace_back("TYPE I");
    asked.emplace_back(passiveVerb());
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
        // No passive mode here that we can use: libcurl's path does it.
        m_off = true;
        return Outcome::NotHere;
    }
    return Outcome::Done;
}

// Takes the port of an answer to EPSV or PASV and starts the data connection
// to it at once: it is made while the commands before the transfer run.
void FtpCommandPath::passiveAhead(const FtpReply& answer)
{
    forgetPassive();
    if (answer.code == 229)
        m_passivePort = extendedPassivePort(answer.last());
    else if (answer.code == 227)
        m_passivePort = passivePort(answer.last());
    if (m_passivePort) {
        m_dataAhead = connectToPeerPort(m_control, *m_passivePort);
        m_dataStarted = std::chrono::steady_clock::now();
    }
}

void FtpCommandPath::forgetPassive()
{
    m_passivePort.reset();
    m_dataCrossed = false;
    if (m_dataAhead != kNoSocket)
        closeSocket(m_dataAhead);
    m_dataAhead = kNoSocket;
}

// Waits for the data connection made ahead to be made; the server has been
// told nothing of the transfer yet.
FtpCommandPath::Connecting FtpCommandPath::waitConnected(Socket data)
{
    // A port that has not answered in half the stall limit drops what is sent
    // to it (a firewall): given up before the session would count as stalled.
    const auto limit = m_dataStarted + m_session.stallLimit() / 2;
    Readiness ready = waitSockets(kNoSocket, data, 0);
    while (!ready.writable && !ready.failed) {
        if (std::chrono::steady_clock::now() > limit)
            return Connecting::Refused;
        if (!turn(data, ready))
            return Connecting::Stopped;
    }
    switch (connectResult(data)) {
    case ConnectResult::Connected: return Connecting::Done;
    case ConnectResult::Reset: return Connecting::Broken;
    default: return Connecting::Refused;
    }
}

// The transfer's data connection, made. A port from EPSV that cannot be
// reached is a firewall's or a wrong address's doing, as libcurl knows: PASV
// is asked instead, for the rest of the client's sessions. A connection the
// server closed again after other commands went shows a server that keeps a
// data connection only for the transfer that follows its passive command.
FtpCommandPath::Outcome FtpCommandPath::connectData(Socket& data)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Outcome ask = passive();
        if (ask != Outcome::Done)
            return ask;
        data = std::exchange(m_dataAhead, kNoSocket);
        m_passivePort.reset();
        const bool crossed = std::exchange(m_dataCrossed, false);
        if (data == kNoSocket)
            break;
        const Connecting made = waitConnected(data);
        if (made == Connecting::Done)
            return Outcome::Done;
        closeSocket(data);
        data = kNoSocket;
        if (made == Connecting::Stopped)
            return Outcome::Failed;
        if (made == Connecting::Broken) {
            if (crossed)
                m_aheadOverCommands = false;
            continue;
        }
        if (!m_epsv)
            break;
        m_epsv = false;
    }
    // The server is told nothing yet: libcurl's path can still do it.
    m_off = true;
    return Outcome::NotHere;
}

FtpCommandPath::Outcome FtpCommandPath::store(const std::string& wire, std::FILE* file,
                                              std::optional<std::uint64_t>& stored)
{
    m_failure = CURLE_OK;
    m_failureText.clear();
    stored.reset();
    Outcome outcome = Outcome::Failed;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Socket data = kNoSocket;
        const bool crossed = m_dataCrossed;
        const Outcome ask = connectData(data);
        if (ask != Outcome::Done)
            return ask;
        m_session.dataConnection(data, true);
        int refusal = 0;
        outcome = send(command("STOR", wire) + "\r\n") ? sendFile(data, file, refusal) : Outcome::Failed;
        m_session.dataConnection(data, false);
        closeSocket(data);
        // 425: the server no longer had the data connection, and nothing of
        // the file went. A connection made ahead over other commands is the
        // likely cause: from now on it is made only after them.
        if (outcome != Outcome::Refused || refusal != 425 || attempt > 0)
            break;
        if (crossed)
            m_aheadOverCommands = false;
        std::rewind(file);
    }
    if (outcome != Outcome::Done)
        return outcome;

    // The server's own count, once it has said the file is complete, and the
    // next upload's passive port with it where a data connection made now
    // outlives the rename: it is then made while this file is renamed.
    std::vector<std::string> asked{command("SIZE", wire)};
    if (m_together && m_aheadOverCommands)
        asked.emplace_back(passiveVerb());
    std::vector<FtpReply> replies;
    if (!commands(asked, replies))
        return Outcome::Failed;
    if (replies.front().code == 213)
        stored = sizeInReply(replies.front().last());
    if (replies.size() > 1)
        passiveAhead(replies[1]);
    return Outcome::Done;
}

// STOR is on its way and the data connection made: the file goes once the
// server is ready, then the wait for its final word, for as long as things
// move. `refusal` is the server's code when it refused.
FtpCommandPath::Outcome FtpCommandPath::sendFile(Socket data, std::FILE* file, int& refusal)
{
    bool going = false; // the server's 150 came
    bool sentAll = false;
    bool delivered = false;
    std::vector<char> buffer(64 * 1024);
    std::size_t have = 0, at = 0;
    Readiness ready;
    while (true) {
        std::optional<FtpReply> answer;
        while (true) {
            if (!take(answer))
                return Outcome::Failed;
            if (!answer)
                break;
            if (!replyFits("STOR", answer->code)) {
                fail(CURLE_WEIRD_SERVER_REPLY);
                return Outcome::Failed;
            }
            if (answer->code < 200) {
                going = true;
                continue;
            }
            if (answer->code >= 400) {
                refusal = answer->code;
                return Outcome::Refused;
            }
            // Complete: the size check tells whether all of it arrived.
            return Outcome::Done;
        }
        const bool wantWrite = going && !sentAll;
        if (!turn(wantWrite ? data : kNoSocket, ready))
            return Outcome::Failed;
        if (sentAll && !delivered) {
            // The server closes the data connection once it has read all of
            // it; the wait for its final word then follows the stall limit
            // alone, on any host.
            char ignored[512];
            if (receiveSome(data, ignored, sizeof ignored) < 0) {
                delivered = true;
                m_session.delivered();
            }
        }
        if (!going || sentAll || !ready.writable)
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

// With the next upload's passive command when uploads run and none is
// waiting.
FtpCommandPath::Outcome FtpCommandPath::ask(const std::vector<std::string>& asked, std::vector<FtpReply>& replies)
{
    m_failure = CURLE_OK;
    m_failureText.clear();
    if (m_passivePort)
        m_dataCrossed = true;
    return commands(asked, replies) ? Outcome::Done : Outcome::Failed;
}

FtpCommandPath::Outcome FtpCommandPath::rename(const std::string& from, const std::string& to, const std::string& first)
{
    m_failure = CURLE_OK;
    m_failureText.clear();
    std::vector<std::string> asked{command("RNFR", from), command("RNTO", to)};
    if (!first.empty())
        asked.insert(asked.begin(), first);
    const std::size_t at = first.empty() ? 0 : 1; // where RNFR's reply lies
    const bool ahead = m_binary && !m_passivePort;
    if (ahead)
        asked.emplace_back(passiveVerb());
    else if (m_passivePort)
        m_dataCrossed = true;
    std::vector<FtpReply> replies;
    if (!commands(asked, replies))
        return Outcome::Failed;
    if (ahead)
        passiveAhead(replies[at + 2]);
    return replies[at].code == 350 && replies[at + 1].code == 250 ? Outcome::Done : Outcome::Refused;
}

} // namespace lumora::ftp
