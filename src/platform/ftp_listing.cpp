// Listing lines come in three shapes:
//
//   MLSD (RFC 3659): "fact=value;fact=value; name". Facts end at the first
//     "; " and the name is everything after that one space. type=cdir and
//     type=pdir name the folder itself and its parent.
//   Unix "ls -l": "drwxr-xr-x 2 owner group 4096 Dec 12 17:47 name", with or
//     without the group, the year in place of the time for old files, or an ISO
//     date ("2001-12-25 22:30"); links read "name -> target". The size is the
//     number just before the date, and the name is everything after the one
//     space that follows the date.
//   DOS/IIS: "12-25-01  10:30PM       <DIR>          name" or with a size in
//     place of <DIR>; years of two or four digits.
//
// Names may hold spaces. A line that fits none of them is skipped.
#include "platform/ftp_listing.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lumora::platform {
namespace {

// A half-open byte range [begin, end) in the line, so a name can later be cut from the raw line
// with its inner spaces intact.
struct Token {
    std::size_t begin;
    std::size_t end;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Splits on runs of spaces and tabs: "  a  b" gives {2,3} and {5,6}.
std::vector<Token> tokens(std::string_view line)
{
    std::vector<Token> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::size_t begin = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        result.push_back({begin, i});
    }
    return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool allDigits(std::string_view text, std::size_t minimum = 1, std::size_t maximum = 20)
{
    return text.size() >= minimum && text.size() <= maximum && std::all_of(text.begin(), text.end(), isDigit);
}

// Digits, possibly grouped with commas ("1,234") as some DOS servers write them.
std::optional<std::uint64_t> number(std::string_view text)
{
    // The first character must be a digit, so ",12" is refused. Later commas are skipped anywhere,
    // so "1,,2" gives 12.
    if (text.empty() || !isDigit(text.front()))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c == ',')
            continue;
        if (!isDigit(c))
            return std::nullopt;
        // Returns empty once one more digit could pass UINT64_MAX, before the multiplication is
        // done.
        if (value > (UINT64_MAX - 9) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool isMonth(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    return std::any_of(months.begin(), months.end(), [&](std::string_view m) { return equalsIgnoringCase(m, text); });
}

bool isDay(std::string_view text)
{
    // One or two digits with a value from 1 to 31, so "0", "32" and "007" fail.
    auto value = allDigits(text, 1, 2) ? number(text) : std::nullopt;
    return value && *value >= 1 && *value <= 31;
}

// "17:47" or "7:05", optionally with seconds.
bool isClock(std::string_view text)
{
    // Only the shape is checked: hours take one or two digits, minutes and seconds exactly two.
    // "7:05" and "17:47:09" pass, "17:5" fails, and "99:99" passes.
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !allDigits(text.substr(0, colon), 1, 2))
        return false;
    auto rest = text.substr(colon + 1);
    auto second = rest.find(':');
    if (second != std::string_view::npos)
        return allDigits(rest.substr(0, second), 2, 2) && allDigits(rest.substr(second + 1), 2, 2);
    return allDigits(rest, 2, 2);
}

bool isIsoDate(std::string_view text)
{
    return text.size() == 10 && allDigits(text.substr(0, 4)) && text[4] == '-' && allDigits(text.substr(5, 2)) &&
           text[7] == '-' && allDigits(text.substr(8, 2));
}

bool isSkippedName(std::string_view name)
{
    return name.empty() || name == "." || name == "..";
}

std::optional<FtpEntry> parseMlsd(std::string_view line)
{
    std::string_view facts;
    std::string_view name;
    // A line that starts with a space has no facts, and the whole rest of the line is the name.
    if (!line.empty() && line.front() == ' ') {
        name = line.substr(1);
    } else {
        auto end = line.find("; ");
        if (end == std::string_view::npos)
            return std::nullopt;
        // The facts keep their final ';', so the loop below splits each fact off.
        // "type=dir;size=0; my docs" gives the facts "type=dir;size=0;" and the name "my docs".
        facts = line.substr(0, end + 1);
        name = line.substr(end + 2);
    }
    if (isSkippedName(name))
        return std::nullopt;

    FtpEntry entry;
    entry.name = std::string(name);
    entry.attributes = kFtpFile;
    while (!facts.empty()) {
        auto semicolon = facts.find(';');
        auto fact = facts.substr(0, semicolon);
        facts = semicolon == std::string_view::npos ? std::string_view() : facts.substr(semicolon + 1);
        auto equals = fact.find('=');
        // A piece without '=' is skipped, including the empty piece after the last ';'.
        if (equals == std::string_view::npos)
            continue;
        auto key = fact.substr(0, equals);
        auto value = fact.substr(equals + 1);
        if (equalsIgnoringCase(key, "type")) {
            if (equalsIgnoringCase(value, "cdir") || equalsIgnoringCase(value, "pdir"))
                return std::nullopt;
            if (equalsIgnoringCase(value, "dir"))
                entry.attributes = kFtpFolder;
        } else if (equalsIgnoringCase(key, "size") || equalsIgnoringCase(key, "sizd")) {
            // A size value that is not all digits leaves the entry's default size.
            if (auto size = allDigits(value) ? number(value) : std::nullopt)
                entry.size = *size;
        }
    }
    return entry;
}

bool isPermissions(std::string_view text)
{
    // Only the first ten characters are checked, so a trailing marker such as "drwxr-xr-x+" still
    // passes.
    if (text.size() < 10 || std::string_view("-dlbcpsD").find(text[0]) == std::string_view::npos)
        return false;
    return std::all_of(text.begin() + 1, text.begin() + 10,
                       [](char c) { return std::string_view("rwxsStTlL-").find(c) != std::string_view::npos; });
}

std::optional<FtpEntry> parseUnix(std::string_view line, const std::vector<Token>& parts)
{
    auto text = [&](std::size_t i) { return line.substr(parts[i].begin, parts[i].end - parts[i].begin); };
    if (parts.empty() || !isPermissions(text(0)))
        return std::nullopt;

    // Find the date; the size is the number just before it.
    std::optional<std::size_t> nameStart;
    std::optional<std::uint64_t> size;
    // Each token from the third on is tried as the start of a date, and the token before it must
    // be a number, the size. In "drwxr-xr-x 2 owner group 4096 Dec 12 17:47 my dir", i=5 finds
    // "Dec 12 17:47" with size 4096. Without the group column the token before the month is still
    // the size.
    for (std::size_t i = 2; i < parts.size() && !nameStart; ++i) {
        auto before = allDigits(text(i - 1)) ? number(text(i - 1)) : std::nullopt;
        if (!before)
            continue;
        if (i + 2 < parts.size() && isMonth(text(i)) && isDay(text(i + 1)) &&
            (isClock(text(i + 2)) || allDigits(text(i + 2), 4, 4))) {
            // The name starts exactly one byte after the date, so any further leading spaces
            // belong to the name.
            nameStart = parts[i + 2].end + 1;
            size = before;
        } else if (i + 1 < parts.size() && isIsoDate(text(i)) && isClock(text(i + 1))) {
            nameStart = parts[i + 1].end + 1;
            size = before;
        }
    }
    // A line that ends right after its date has no name and is skipped.
    if (!nameStart || *nameStart >= line.size())
        return std::nullopt;

    std::string_view name = line.substr(*nameStart);
    char kind = line.front();
    if (kind == 'l') {
        auto arrow = name.find(" -> ");
        // A link's name is cut at the first " -> ", so a link whose own name holds " -> " keeps
        // only the part before it.
        if (arrow != std::string_view::npos)
            name = name.substr(0, arrow);
    }
    if (isSkippedName(name))
        return std::nullopt;
    FtpEntry entry;
    entry.name = std::string(name);
    entry.attributes = kind == 'd' || kind == 'D' ? kFtpFolder : kFtpFile;
    entry.size = *size;
    return entry;
}

// "12-25-01" or "12-25-2001" (also with '/' or '.').
bool isDosDate(std::string_view text)
{
    // Only the shape is checked: eight or ten characters, the same separator at positions 2 and 5,
    // and digits elsewhere, the year taking the last two or four.
    if (text.size() != 8 && text.size() != 10)
        return false;
    char separator = text[2];
    if ((separator != '-' && separator != '/' && separator != '.') || text[5] != separator)
        return false;
    return allDigits(text.substr(0, 2)) && allDigits(text.substr(3, 2)) && allDigits(text.substr(6));
}

// "10:30PM", "10:30AM" or a 24-hour "22:30".
bool isDosTime(std::string_view text)
{
    // "AM" or "PM" must follow the time directly, as in "10:30PM". What is left must be a clock.
    if (text.size() > 2) {
        auto suffix = text.substr(text.size() - 2);
        if (equalsIgnoringCase(suffix, "AM") || equalsIgnoringCase(suffix, "PM"))
            text = text.substr(0, text.size() - 2);
    }
    return isClock(text);
}

std::optional<FtpEntry> parseDos(std::string_view line, const std::vector<Token>& parts)
{
    auto text = [&](std::size_t i) { return line.substr(parts[i].begin, parts[i].end - parts[i].begin); };
    // Four tokens are needed: the date, the time, "<DIR>" or a size, and the start of the name.
    if (parts.size() < 4 || !isDosDate(text(0)) || !isDosTime(text(1)))
        return std::nullopt;
    FtpEntry entry;
    if (equalsIgnoringCase(text(2), "<DIR>")) {
        entry.attributes = kFtpFolder;
    } else if (auto size = number(text(2))) {
        entry.attributes = kFtpFile;
        entry.size = *size;
    } else {
        return std::nullopt;
    }
    // The name runs from its first token to the end of the line, inner and trailing spaces
    // included.
    std::string_view name = line.substr(parts[3].begin);
    if (isSkippedName(name))
        return std::nullopt;
    entry.name = std::string(name);
    return entry;
}

} // namespace

std::optional<FtpEntry> parseListingLine(std::string_view line, FtpListingFormat format)
{
    // Removing CR and LF lets CRLF listings parse and keeps the line break out of the last name.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.empty())
        return std::nullopt;
    // MLSD text is only read as MLSD. Any other format tries Unix first, then DOS.
    if (format == FtpListingFormat::Mlsd)
        return parseMlsd(line);
    auto parts = tokens(line);
    if (auto entry = parseUnix(line, parts))
        return entry;
    return parseDos(line, parts);
}

std::vector<FtpEntry> parseListing(std::string_view text, FtpListingFormat format)
{
    std::vector<FtpEntry> entries;
    // A last line with no '\n' is still parsed, and empty lines fall out in parseListingLine.
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (auto entry = parseListingLine(line, format))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace lumora::platform
