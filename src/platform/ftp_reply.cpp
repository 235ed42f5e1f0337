/*
 * Splits the control connection's byte stream into FTP replies and judges them.
 * FtpReplyReader::add joins bytes into lines and takeLine groups them into whole replies, which
 * next() hands out in arrival order. The free functions check that a reply's code suits the
 * command sent and read the port of an EPSV reply and the size of a SIZE reply.
 */
#include "platform/ftp_reply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumora::platform {
namespace {

// The code of a line that starts with three digits and then " " or "-" (or
// ends there); 0 otherwise.
int lineCode(std::string_view line, bool& more)
{
    more = false;
    // Examples: "250-Start" gives 250 with more set; "250 Done" and a bare "250" give 250 with
    // more clear; "25x ok" or "250:" give 0.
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
    m_partial.append(bytes);
    std::size_t start = 0;
    // Once m_broken is set no further line is taken, so no reply after a codeless opening line is
    // ever queued.
    while (!m_broken) {
        const auto end = m_partial.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string line = m_partial.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        takeLine(std::move(line));
    }
    // Bytes after the last line feed stay in m_partial, so a line split across two reads is joined
    // on the next call.
    m_partial.erase(0, start);
}

void FtpReplyReader::takeLine(std::string line)
{
    bool more = false;
    const int code = lineCode(line, more);
    if (m_lines.empty()) {
        if (code == 0) {
            m_broken = true;
            return;
        }
        m_lines.push_back(std::move(line));
        if (more) {
            m_code = code;
            return;
        }
    } else {
        // Lines inside a multi-line reply need no code; only the opening code followed by a space
        // (or nothing) ends it, so "250-a", "x", "250 b" make one reply with code 250.
        const bool ends = code == m_code && !more;
        m_lines.push_back(std::move(line));
        if (!ends)
            return;
    }
    FtpReply reply;
    reply.code = code;
    reply.lines = std::move(m_lines);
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
    std::string verb(command.substr(0, command.find(' ')));
    std::transform(verb.begin(), verb.end(), verb.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return verb;
}

bool replyFits(std::string_view command, int code)
{
    // Any 4xx or 5xx code is accepted as the answer to every command; other codes must match the
    // verb, and unlisted verbs accept any 2xx.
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
    // At least "(|||" plus two more characters must follow the parenthesis before the indexed
    // reads below.
    if (open == std::string_view::npos || reply.size() < open + 6)
        return std::nullopt;
    const char mark = reply[open + 1];
    if (reply[open + 2] != mark || reply[open + 3] != mark)
        return std::nullopt;
    int port = 0;
    std::size_t i = open + 4;
    std::size_t digits = 0;
    // At most six digits are read, so port cannot overflow int before the range check;
    // "(|||6446|)" gives 6446, while "(|||0|)" or "(|||70000|)" give nothing.
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && digits < 6; ++i, ++digits)
        port = port * 10 + (reply[i] - '0');
    if (digits == 0 || i >= reply.size() || reply[i] != mark || port <= 0 || port > 65535)
        return std::nullopt;
    return port;
}

std::optional<std::uint64_t> sizeInReply(std::string_view reply)
{
    if (!reply.starts_with("213 "))
        return std::nullopt;
    std::string_view digits = reply.substr(4);
    // Only trailing spaces are dropped: "213 1024  " gives 1024, while a leading space, other text
    // or a value beyond 64 bits yields nothing.
    while (!digits.empty() && digits.back() == ' ')
        digits.remove_suffix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace lumora::platform
