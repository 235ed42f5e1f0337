/*
 * Converts file names between the program's UTF-8 and the bytes sent over an FTP connection, and
 * builds ftp URLs from a host and folder segments. nameOnWire encodes and nameFromWire decodes,
 * and roundTrips checks a name by running it through both. settledNameEncoding keeps one map for
 * the whole process, guarded by a mutex, from account to whether names are UTF-8; the first
 * session with a FEAT answer fills it, and forgetNameEncodings empties it. rootUrl and folderUrl
 * rest on hostScheme, hostWithoutScheme and percentEncoded.
 */
#include "ftp/ftp_names.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/gbk.h"

namespace lumora::ftp {

using platform::gbkToUtf8;
using platform::utf8ToGbk;

bool hasLineBreakOrNul(std::string_view text)
{
    // The set is built with length 3 so that it holds the NUL; a plain literal would end before
    // it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. A continuation byte or 0xF8 and above as a lead gives 0, so the text
        // fails. Only the shape of each sequence is checked.
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::optional<std::string> nameOnWire(const std::string& name, bool utf8Names, std::string& problem)
{
    if (hasLineBreakOrNul(name)) {
        // Cuts the name at its first break so that the log message stays on one line.
        problem = "The name \"" + name.substr(0, name.find_first_of(std::string_view("\r\n\0", 3))) +
                  "...\" holds a line break, which FTP cannot carry.";
        return std::nullopt;
    }
    if (utf8Names)
        return name;
    bool exact = false;
    std::string wire = utf8ToGbk(name, &exact);
    if (!exact) {
        problem = "The name \"" + name + "\" cannot be written in the server's character set (GBK).";
        return std::nullopt;
    }
    return wire;
}

std::string nameFromWire(std::string_view wire, bool utf8Names)
{
    // Even for a UTF-8 server, bytes that are not valid UTF-8 are read as GBK.
    if (utf8Names && isValidUtf8(wire))
        return std::string(wire);
    return gbkToUtf8(wire);
}

namespace {

// What the servers of this run said of their names, for the run's length
// only: a cache of the servers' own word, like libcurl's connection cache.
struct LearnedEncodings {
    std::mutex mutex;
    std::map<std::string, bool> utf8;
};

LearnedEncodings& learnedEncodings()
{
    static LearnedEncodings learned;
    return learned;
}

} // namespace

void forgetNameEncodings()
{
    auto& learned = learnedEncodings();
    std::lock_guard lock(learned.mutex);
    learned.utf8.clear();
}

bool settledNameEncoding(const std::string& account, std::optional<bool> announced)
{
    auto& memory = learnedEncodings();
    std::lock_guard lock(memory.mutex);
    auto& learned = memory.utf8;
    // A remembered answer wins over this session's FEAT. With none and no FEAT answer, the name is
    // taken as GBK and nothing is stored, so a later session can still learn the answer.
    if (const auto known = learned.find(account); known != learned.end())
        return known->second;
    if (!announced)
        return false;
    learned.emplace(account, *announced);
    return *announced;
}

bool roundTrips(std::string_view wire, bool utf8Names)
{
    std::string ignored;
    // With utf8Names true, invalid UTF-8 bytes come back as GBK decoded to UTF-8 and then stay
    // UTF-8, so they differ from `wire` and the check fails.
    const auto back = nameOnWire(nameFromWire(wire, utf8Names), utf8Names, ignored);
    return back && *back == wire;
}

bool isPlainRemoteName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string percentEncoded(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // isalnum may accept bytes of 0x80 and above in some locales; the second test keeps them
        // encoded.
        if (std::isalnum(byte) && byte < 0x80) {
            encoded += c;
        } else if (c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            // The high nibble comes first, so a space (0x20) becomes "%20".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string hostScheme(std::string_view host)
{
    for (std::string_view known : {"ftp://", "ftpes://", "ftps://"})
        if (host.size() >= known.size() && std::equal(known.begin(), known.end(), host.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            return std::string(known);
    return {};
}

std::string hostWithoutScheme(std::string_view host)
{
    host.remove_prefix(hostScheme(host).size());
    // Trailing slashes go so that rootUrl adds exactly one.
    while (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    return std::string(host);
}

std::string rootUrl(std::string_view host)
{
    return (hostScheme(host) == "ftps://" ? "ftps://" : "ftp://") + hostWithoutScheme(host) + "/";
}

std::string folderUrl(std::string_view host, const std::vector<std::string>& segments, bool absolute)
{
    std::string url = rootUrl(host);
    if (absolute)
        url += "%2F";
    for (const auto& segment : segments)
        url += percentEncoded(segment) + "/";
    return url;
}

} // namespace lumora::ftp
