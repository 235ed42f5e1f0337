#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Replies on an FTP control connection, read from the bytes as they arrive, and
// what a reply may be for the command it answers: the client checks each
// reply of commands sent together against the command it stands for.
namespace lumora::ftp {

struct FtpReply {
    int code = 0;                   // the three digits of the final line
    std::vector<std::string> lines; // every line, without line ends
    // The last line, which carries the code and the text.
    const std::string& last() const { return lines.back(); }
};

// The longest line of a reply, and the longest reply, that the reader takes: a
// server's name for a file or folder, or a feature list, fits many times over.
inline constexpr std::size_t kReplyLineLimit = 8 * 1024;
inline constexpr std::size_t kReplyLimit = 64 * 1024;

// Splits the byte stream into replies. A reply of several lines starts with
// "123-" and ends at the line starting "123 " with the same code; lines in
// between may say anything. A blank line between replies is passed over, as
// servers send stray ones.
class FtpReplyReader {
public:
    void add(std::string_view bytes);
    // The next complete reply; empty while none is complete.
    std::optional<FtpReply> next();
    // True when the stream broke the rules (a line with no code where a reply
    // starts, or a line or reply past the limits above); nothing more can be
    // read from it then.
    bool broken() const { return m_broken; }
    // Whether it broke by a line or reply past the limits.
    bool tooLong() const { return m_tooLong; }
    // Bytes received that belong to no complete reply yet.
    bool pending() const { return !m_partial.empty() || !m_lines.empty() || !m_replies.empty(); }

private:
    void takeLine(std::string line);

    std::string m_partial;
    std::size_t m_scanned = 0;   // bytes of m_partial known to hold no line end
    std::size_t m_replySize = 0; // bytes of the reply being read
    bool m_tooLong = false;
    std::vector<std::string> m_lines; // the reply being read
    int m_code = 0;                   // its code, while it has several lines
    std::deque<FtpReply> m_replies;
    bool m_broken = false;
};

// The verb of a command line ("RNFR a.txt" -> "RNFR"), upper case.
std::string ftpVerb(std::string_view command);

// Whether `code` is a possible final answer to `command`: the success codes
// the command has, or any refusal (4xx, 5xx). A preliminary 1xx is accepted
// for transfers only, 3xx for the commands that wait for another. A reply that
// does not fit shows the server answered some other command.
bool replyFits(std::string_view command, int code);

// The port of an answer to EPSV ("229 Entering Extended Passive Mode
// (|||6446|)"); empty when the line holds none.
std::optional<int> extendedPassivePort(std::string_view reply);

// The port of an answer to PASV ("227 Entering Passive Mode
// (127,0,0,1,25,30)"): the last two numbers; empty when the line holds none.
// The address is not used: data connections go to the control connection's
// host.
std::optional<int> passivePort(std::string_view reply);

// The size in an answer to SIZE ("213 1024"); empty when the line is no such
// answer or its number is not one.
std::optional<std::uint64_t> sizeInReply(std::string_view reply);

} // namespace lumora::ftp
