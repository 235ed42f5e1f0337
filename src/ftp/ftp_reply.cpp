/*
 * Turns control-connection bytes into whole FTP replies, and checks and parses single reply lines.
 * add appends each chunk, scans only the unscanned bytes for line ends, strips a trailing CR and
 * passes each line to takeLine. takeLine groups lines into replies by code and the "-"
 * continuation mark, and queues finished ones for next. Once the stream is broken, later bytes are
 * ignored. The free functions match a reply code to a command's verb and pull the port or size out
 * of EPSV, PASV and SIZE answers.
 */
#include "ftp/ftp_reply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumora::ftp {
namespace {

// The code of a line that starts with three digits and then " " or "-" (or
// ends there); 0 otherwise.
int lineCode(std::string_view line, bool& more)
{
    more = false;
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return 0;
    more = line.size() > 3 && line[3] == '-';
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

void FtpReplyReader::add(std::string_view bytes)
{
    if (m_broken)
        return;
    m_partial.append(bytes);
    // Only the bytes not yet looked at: a long line arriving in many pieces
    // costs its length once.
    std::size_t start = 0;
    // m_partial always begins at an unconsumed line, so start stays 0, but the search for '\n'
    // resumes past bytes already known to hold none.
    std::size_t from = m_scanned;
    while (!m_broken) {
        const auto end = m_partial.find('\n', from);
        if (end == std::string::npos)
            break;
        std::string line = m_partial.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = from = end + 1;
        takeLine(std::move(line));
    }
    // What remains has no line end, so all of it counts as scanned for the next call.
    m_partial.erase(0, start);
    m_scanned = m_partial.size();
    // Checking the unfinished tail too means a line that never ends still trips the limit, e.g.
    // 8193 bytes without '\n'.
    if (m_partial.size() > kReplyLineLimit || m_replySize + m_partial.size() > kReplyLimit)
        m_broken = m_tooLong = true;
}

void FtpReplyReader::takeLine(std::string line)
{
    // m_replySize counts only the lines already stored for this reply, without their line ends.
    if (line.size() > kReplyLineLimit || m_replySize + line.size() > kReplyLimit) {
        m_broken = m_tooLong = true;
        return;
    }
    bool more = false;
    const int code = lineCode(line, more);
    // Blank lines are skipped only between replies; inside a multi-line reply they are kept as
    // text.
    if (m_lines.empty()) {
        if (line.empty())
            return;
        if (code == 0) {
            m_broken = true;
            return;
        }
        m_replySize += line.size();
        m_lines.push_back(std::move(line));
        // "220-Welcome" opens a multi-line reply under code 220, while "200 OK" falls through and
        // completes at once.
        if (more) {
            m_code = code;
            return;
        }
    } else {
        // Only the same code followed by a space ends the reply: after "220-Hi", the lines "230 x"
        // and "220-more" stay text and "220 ready" ends it.
        const bool ends = code == m_code && !more;
        m_replySize += line.size();
        m_lines.push_back(std::move(line));
        if (!ends)
            return;
    }
    m_replySize = 0;
    FtpReply reply;
    reply.code = code;
    reply.lines = std::move(m_lines);
    // Clearing after the move leaves the vector in a known empty state for the next reply.
    m_lines.clear();
    m_code = 0;
    m_replies.push_back(std::move(reply));
}

std::optional<FtpReply> FtpReplyReader::next()
{
    if (m_replies.empty())
        return std::nullopt;
    FtpReply reply = std::move(m_replies.front());
    m_replies.pop_front();
    return reply;
}

std::string ftpVerb(std::string_view command)
{
    // With no space, find gives npos and the whole command is the verb.
    std::string verb(command.substr(0, command.find(' ')));
    std::transform(verb.begin(), verb.end(), verb.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return verb;
}

bool replyFits(std::string_view command, int code)
{
    // A refusal can answer any command, so 4xx and 5xx always fit.
    if (code >= 400 && code < 600)
        return true;
    const std::string verb = ftpVerb(command);
    if (verb == "RNFR")
        return code == 350;
    if (verb == "RNTO" || verb == "DELE" || verb == "CWD")
        return code == 250;
    if (verb == "EPSV")
        return code == 229;
    if (verb == "PASV")
        return code == 227;
    if (verb == "PWD")
        return code == 257;
    if (verb == "TYPE" || verb == "NOOP")
        return code == 200;
    if (verb == "SIZE")
        return code == 213;
    if (verb == "STOR" || verb == "RETR" || verb == "APPE")
        return code == 125 || code == 150 || code == 226 || code == 250;
    return code >= 200 && code < 300;
}

std::optional<int> extendedPassivePort(std::string_view reply)
{
    // "(|||port|)": the delimiter may be any character, three times, then digits.
    const auto open = reply.find('(');
    // open+6 guarantees the three marks, at least one digit and the closing mark can all be
    // indexed.
    if (open == std::string_view::npos || reply.size() < open + 6)
        return std::nullopt;
    const char mark = reply[open + 1];
    if (reply[open + 2] != mark || reply[open + 3] != mark)
        return std::nullopt;
    int port = 0;
    std::size_t i = open + 4;
    std::size_t digits = 0;
    // At most six digits keep the value from overflowing before the 65535 check.
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && digits < 6; ++i, ++digits)
        port = port * 10 + (reply[i] - '0');
    if (digits == 0 || i >= reply.size() || reply[i] != mark || port <= 0 || port > 65535)
        return std::nullopt;
    return port;
}

std::optional<int> passivePort(std::string_view reply)
{
    // "h1,h2,h3,h4,p1,p2", in brackets or not: the last two numbers of the
    // six make the port.
    const auto start = reply.find_first_of("0123456789", reply.size() >= 4 ? 4 : reply.size());
    if (start == std::string_view::npos)
        return std::nullopt;
    int numbers[6] = {};
    std::size_t count = 0;
    std::size_t i = start;
    while (count < 6) {
        std::size_t digits = 0;
        int value = 0;
        for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && digits < 4; ++i, ++digits)
            value = value * 10 + (reply[i] - '0');
        if (digits == 0 || value > 255)
            return std::nullopt;
        numbers[count++] = value;
        if (count < 6) {
            if (i >= reply.size() || reply[i] != ',')
                return std::nullopt;
            ++i;
        }
    }
    // For "(127,0,0,1,25,30)" the port is 25*256+30 = 6430.
    const int port = numbers[4] * 256 + numbers[5];
    if (port == 0)
        return std::nullopt;
    return port;
}

std::optional<std::uint64_t> sizeInReply(std::string_view reply)
{
    if (!reply.starts_with("213 "))
        return std::nullopt;
    std::string_view digits = reply.substr(4);
    while (!digits.empty() && digits.back() == ' ')
        digits.remove_suffix(1);
    std::uint64_t value = 0;
    // from_chars must use every byte; a number too large for 64 bits gives an error and so no
    // value.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace lumora::ftp
