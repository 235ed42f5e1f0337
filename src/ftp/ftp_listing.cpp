// Listing lines come in three shapes:
//
//   MLSD (RFC 3659): "fact=value;fact=value; name". Facts end at the first
//     "; " and the name is everything after that one space. type=cdir and
//     type=pdir name the folder itself and its parent.
//   Unix "ls -l": "drwxr-xr-x 2 owner group 4096 Dec 12 17:47 name", with or
//     without the group, the year in place of the time for old files, or an ISO
//     date ("2001-12-25 22:30"); links read "name -> target". Servers in a
//     Chinese locale write the month as "12月" (UTF-8 or GBK), the day perhaps
//     as "13日". The size is the number just before the date, and the name is
//     everything after the one space that follows the date.
//   DOS/IIS: "12-25-01  10:30PM       <DIR>          name" or with a size in
//     place of <DIR>; years of two or four digits, or an ISO date first
//     ("2025-12-13  10:00  <DIR>  name").
//
// Names may hold spaces. A line that fits none of them is no entry; the reader
// keeps it apart so that the caller can tell the user.
#include "ftp/ftp_listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <span>

namespace lumora::ftp {
namespace {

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
    if (text.empty() || !isDigit(text.front()))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c == ',')
            continue;
        if (!isDigit(c))
            return std::nullopt;
        if (value > (UINT64_MAX - 9) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// "月" and "日" in UTF-8 and in GBK, as Chinese servers write them.
constexpr std::array<std::string_view, 2> kMonthMarks{"\xE6\x9C\x88", "\xD4\xC2"};
constexpr std::array<std::string_view, 2> kDayMarks{"\xE6\x97\xA5", "\xC8\xD5"};

// A number of 1 or 2 digits between low and high, perhaps followed by one of the marks.
std::optional<int> smallNumber(std::string_view text, int low, int high, std::span<const std::string_view> marks)
{
    for (auto mark : marks)
        if (text.size() > mark.size() && text.ends_with(mark)) {
            text.remove_suffix(mark.size());
            break;
        }
    auto value = allDigits(text, 1, 2) ? number(text) : std::nullopt;
    if (!value || *value < static_cast<std::uint64_t>(low) || *value > static_cast<std::uint64_t>(high))
        return std::nullopt;
    return static_cast<int>(*value);
}

// "Dec" in any letter case, or "12月": the month 1..12.
std::optional<int> monthOf(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < months.size(); ++i)
        if (equalsIgnoringCase(months[i], text))
            return static_cast<int>(i + 1);
    if (std::none_of(kMonthMarks.begin(), kMonthMarks.end(), [&](auto mark) { return text.ends_with(mark); }))
        return std::nullopt;
    return smallNumber(text, 1, 12, kMonthMarks);
}

std::optional<int> dayOf(std::string_view text)
{
    return smallNumber(text, 1, 31, kDayMarks);
}

// Days since 1970-01-01 of a date in the Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t secondsOf(std::int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t yearOf(std::int64_t seconds)
{
    // Close enough to pick a year; the caller checks the result.
    std::int64_t year = 1970 + seconds / 31556952;
    while (secondsOf(year, 1, 1) > seconds)
        --year;
    while (secondsOf(year + 1, 1, 1) <= seconds)
        ++year;
    return year;
}

struct Clock {
    int hour;
    int minute;
    int second = 0;
};

// "17:47" or "7:05", optionally with seconds.
std::optional<Clock> clockOf(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !allDigits(text.substr(0, colon), 1, 2))
        return std::nullopt;
    auto rest = text.substr(colon + 1);
    auto second = rest.find(':');
    Clock clock{static_cast<int>(*number(text.substr(0, colon))), 0};
    if (second != std::string_view::npos) {
        if (!allDigits(rest.substr(0, second), 2, 2) || !allDigits(rest.substr(second + 1), 2, 2))
            return std::nullopt;
        clock.second = static_cast<int>(*number(rest.substr(second + 1)));
        rest = rest.substr(0, second);
    } else if (!allDigits(rest, 2, 2)) {
        return std::nullopt;
    }
    clock.minute = static_cast<int>(*number(rest));
    if (clock.hour > 23 || clock.minute > 59 || clock.second > 60)
        return std::nullopt;
    return clock;
}

struct Date {
    std::int64_t year;
    int month;
    int day;
};

// "2001-12-25", also with '/' or '.'.
std::optional<Date> isoDateOf(std::string_view text)
{
    if (text.size() != 10 || !allDigits(text.substr(0, 4)) || !allDigits(text.substr(5, 2)) ||
        !allDigits(text.substr(8, 2)))
        return std::nullopt;
    const char separator = text[4];
    if ((separator != '-' && separator != '/' && separator != '.') || text[7] != separator)
        return std::nullopt;
    Date date{static_cast<std::int64_t>(*number(text.substr(0, 4))), static_cast<int>(*number(text.substr(5, 2))),
              static_cast<int>(*number(text.substr(8, 2)))};
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31)
        return std::nullopt;
    return date;
}

bool isSkippedName(std::string_view name)
{
    return name.empty() || name == "." || name == "..";
}

// What one line gave: an entry, nothing to say (the folder itself, "total"), or
// a line this parser does not understand.
struct Parsed {
    enum Kind { Entry, NoEntry, Unknown } kind = Unknown;
    FtpEntry entry;
};

Parsed noEntry()
{
    return {Parsed::NoEntry, {}};
}
Parsed unknown()
{
    return {};
}
Parsed found(FtpEntry entry)
{
    return {Parsed::Entry, std::move(entry)};
}

// MLSD's modify fact: "YYYYMMDDHHMMSS", perhaps with a fraction, in UTC.
std::optional<std::int64_t> mlsdTime(std::string_view value)
{
    value = value.substr(0, value.find('.'));
    if (value.size() != 14 || !allDigits(value))
        return std::nullopt;
    const auto part = [&](std::size_t at, std::size_t size) {
        return static_cast<int>(*number(value.substr(at, size)));
    };
    const int month = part(4, 2);
    const int day = part(6, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || part(8, 2) > 23 || part(10, 2) > 59 || part(12, 2) > 60)
        return std::nullopt;
    return secondsOf(part(0, 4), month, day, part(8, 2), part(10, 2), part(12, 2));
}

Parsed parseMlsd(std::string_view line)
{
    std::string_view facts;
    std::string_view name;
    if (!line.empty() && line.front() == ' ') {
        name = line.substr(1);
    } else {
        auto end = line.find("; ");
        if (end == std::string_view::npos)
            return unknown();
        facts = line.substr(0, end + 1);
        name = line.substr(end + 2);
    }
    if (name.empty())
        return unknown();
    if (isSkippedName(name))
        return noEntry();

    FtpEntry entry;
    entry.name = std::string(name);
    entry.attributes = kFtpFile;
    while (!facts.empty()) {
        auto semicolon = facts.find(';');
        auto fact = facts.substr(0, semicolon);
        facts = semicolon == std::string_view::npos ? std::string_view() : facts.substr(semicolon + 1);
        auto equals = fact.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto key = fact.substr(0, equals);
        auto value = fact.substr(equals + 1);
        if (equalsIgnoringCase(key, "type")) {
            if (equalsIgnoringCase(value, "cdir") || equalsIgnoringCase(value, "pdir"))
                return noEntry();
            if (equalsIgnoringCase(value, "dir"))
                entry.attributes = kFtpFolder;
        } else if (equalsIgnoringCase(key, "size") || equalsIgnoringCase(key, "sizd")) {
            if (auto size = allDigits(value) ? number(value) : std::nullopt)
                entry.size = *size;
        } else if (equalsIgnoringCase(key, "modify")) {
            entry.modified = mlsdTime(value);
            entry.modifiedExact = entry.modified.has_value();
        }
    }
    return found(std::move(entry));
}

bool isPermissions(std::string_view text)
{
    if (text.size() < 10 || std::string_view("-dlbcpsD").find(text[0]) == std::string_view::npos)
        return false;
    return std::all_of(text.begin() + 1, text.begin() + 10,
                       [](char c) { return std::string_view("rwxsStTlL-").find(c) != std::string_view::npos; });
}

// A month and day without a year: the latest such date not more than a day after
// now (the server's clock may run ahead of ours by its zone).
std::int64_t withoutYear(int month, int day, const Clock& clock, std::int64_t now)
{
    std::int64_t year = yearOf(now);
    std::int64_t when = secondsOf(year, month, day, clock.hour, clock.minute);
    if (when > now + 86400)
        when = secondsOf(year - 1, month, day, clock.hour, clock.minute);
    return when;
}

Parsed parseUnix(std::string_view line, const std::vector<Token>& parts, std::int64_t now)
{
    auto text = [&](std::size_t i) { return line.substr(parts[i].begin, parts[i].end - parts[i].begin); };
    if (parts.empty() || !isPermissions(text(0)))
        return unknown();

    // Find the date; the size is the number just before it.
    std::optional<std::size_t> nameStart;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified;
    for (std::size_t i = 2; i < parts.size() && !nameStart; ++i) {
        auto before = allDigits(text(i - 1)) ? number(text(i - 1)) : std::nullopt;
        if (!before)
            continue;
        const int month = i + 2 < parts.size() ? monthOf(text(i)).value_or(0) : 0;
        const int day = month ? dayOf(text(i + 1)).value_or(0) : 0;
        const auto iso = i + 1 < parts.size() ? isoDateOf(text(i)) : std::nullopt;
        if (month && day) {
            if (auto clock = clockOf(text(i + 2))) {
                modified = withoutYear(month, day, *clock, now);
            } else if (allDigits(text(i + 2), 4, 4)) {
                modified = secondsOf(static_cast<std::int64_t>(*number(text(i + 2))), month, day);
            } else {
                continue;
            }
            nameStart = parts[i + 2].end + 1;
            size = before;
        } else if (iso) {
            if (auto clock = clockOf(text(i + 1))) {
                modified = secondsOf(iso->year, iso->month, iso->day, clock->hour, clock->minute, clock->second);
                nameStart = parts[i + 1].end + 1;
                size = before;
            }
        }
    }
    if (!nameStart || *nameStart >= line.size())
        return unknown();

    std::string_view name = line.substr(*nameStart);
    char kind = line.front();
    if (kind == 'l') {
        auto arrow = name.find(" -> ");
        if (arrow != std::string_view::npos)
            name = name.substr(0, arrow);
    }
    if (name.empty())
        return unknown();
    if (isSkippedName(name))
        return noEntry();
    FtpEntry entry;
    entry.name = std::string(name);
    entry.attributes = kind == 'd' || kind == 'D' ? kFtpFolder : kFtpFile;
    entry.size = *size;
    entry.modified = modified;
    return found(std::move(entry));
}

// "12-25-01" or "12-25-2001" (also with '/' or '.'), or an ISO "2001-12-25".
std::optional<Date> dosDateOf(std::string_view text)
{
    if (auto iso = isoDateOf(text))
        return iso;
    if (text.size() != 8 && text.size() != 10)
        return std::nullopt;
    char separator = text[2];
    if ((separator != '-' && separator != '/' && separator != '.') || text[5] != separator)
        return std::nullopt;
    if (!allDigits(text.substr(0, 2)) || !allDigits(text.substr(3, 2)) || !allDigits(text.substr(6)))
        return std::nullopt;
    auto year = static_cast<std::int64_t>(*number(text.substr(6)));
    if (text.size() == 8)
        year += year < 70 ? 2000 : 1900;
    Date date{year, static_cast<int>(*number(text.substr(0, 2))), static_cast<int>(*number(text.substr(3, 2)))};
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31)
        return std::nullopt;
    return date;
}

// "10:30PM", "10:30AM" or a 24-hour "22:30".
std::optional<Clock> dosTimeOf(std::string_view text)
{
    int shift = -1;
    if (text.size() > 2) {
        auto suffix = text.substr(text.size() - 2);
        if (equalsIgnoringCase(suffix, "AM") || equalsIgnoringCase(suffix, "PM")) {
            shift = equalsIgnoringCase(suffix, "PM") ? 12 : 0;
            text = text.substr(0, text.size() - 2);
        }
    }
    auto clock = clockOf(text);
    if (clock && shift >= 0) {
        if (clock->hour < 1 || clock->hour > 12)
            return std::nullopt;
        clock->hour = clock->hour % 12 + shift;
    }
    return clock;
}

Parsed parseDos(std::string_view line, const std::vector<Token>& parts)
{
    auto text = [&](std::size_t i) { return line.substr(parts[i].begin, parts[i].end - parts[i].begin); };
    const auto date = parts.size() >= 2 ? dosDateOf(text(0)) : std::nullopt;
    const auto clock = date ? dosTimeOf(text(1)) : std::nullopt;
    if (parts.size() < 4 || !clock)
        return unknown();
    FtpEntry entry;
    if (equalsIgnoringCase(text(2), "<DIR>")) {
        entry.attributes = kFtpFolder;
    } else if (auto size = number(text(2))) {
        entry.attributes = kFtpFile;
        entry.size = *size;
    } else {
        return unknown();
    }
    std::string_view name = line.substr(parts[3].begin);
    if (isSkippedName(name))
        return noEntry();
    entry.name = std::string(name);
    entry.modified = secondsOf(date->year, date->month, date->day, clock->hour, clock->minute);
    return found(std::move(entry));
}

// "total 12", as ls starts its listing (in any letter case, as some servers write it).
bool isTotalLine(const std::vector<Token>& parts, std::string_view line)
{
    return parts.size() == 2 &&
           equalsIgnoringCase(line.substr(parts[0].begin, parts[0].end - parts[0].begin), "total") &&
           number(line.substr(parts[1].begin, parts[1].end - parts[1].begin)).has_value();
}

std::int64_t currentTime()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view withoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

Parsed parseLine(std::string_view line, FtpListingFormat format, std::int64_t now)
{
    line = withoutLineEnd(line);
    if (line.empty())
        return noEntry();
    if (format == FtpListingFormat::Mlsd)
        return parseMlsd(line);
    auto parts = tokens(line);
    if (parts.empty() || isTotalLine(parts, line))
        return noEntry();
    if (auto parsed = parseUnix(line, parts, now); parsed.kind != Parsed::Unknown)
        return parsed;
    return parseDos(line, parts);
}

} // namespace

std::optional<FtpEntry> parseListingLine(std::string_view line, FtpListingFormat format)
{
    return parseListingLine(line, format, currentTime());
}

std::optional<FtpEntry> parseListingLine(std::string_view line, FtpListingFormat format, std::int64_t now)
{
    auto parsed = parseLine(line, format, now);
    if (parsed.kind != Parsed::Entry)
        return std::nullopt;
    return std::move(parsed.entry);
}

bool carriesNoEntry(std::string_view line, FtpListingFormat format)
{
    return parseLine(line, format, 0).kind == Parsed::NoEntry;
}

ListingReader::ListingReader(FtpListingFormat format, std::size_t limit) : ListingReader(format, limit, currentTime())
{
}

ListingReader::ListingReader(FtpListingFormat format, std::size_t limit, std::int64_t now)
    : m_format(format), m_limit(limit), m_now(now)
{
}

bool ListingReader::grow(std::size_t bytes)
{
    if (bytes > m_limit - m_held) {
        m_overLimit = true;
        m_pending.clear();
        m_pending.shrink_to_fit();
        return false;
    }
    m_held += bytes;
    return true;
}

void ListingReader::take(std::string_view line)
{
    auto parsed = parseLine(line, m_format, m_now);
    if (parsed.kind == Parsed::Entry) {
        if (grow(sizeof(FtpEntry) + parsed.entry.name.size()))
            m_entries.push_back(std::move(parsed.entry));
    } else if (parsed.kind == Parsed::Unknown) {
        line = withoutLineEnd(line);
        if (grow(sizeof(std::string) + line.size()))
            m_unknown.emplace_back(line);
    }
}

bool ListingReader::add(std::string_view bytes)
{
    while (!m_overLimit && !bytes.empty()) {
        const auto end = bytes.find('\n');
        const auto piece = bytes.substr(0, end);
        // The line still arriving counts against the limit too.
        if (piece.size() > m_limit - std::min(m_limit, m_held + m_pending.size())) {
            m_overLimit = true;
            break;
        }
        if (end == std::string_view::npos) {
            m_pending += piece;
            break;
        }
        if (m_pending.empty()) {
            take(piece);
        } else {
            m_pending += piece;
            take(m_pending);
            m_pending.clear();
        }
        bytes.remove_prefix(end + 1);
    }
    return !m_overLimit;
}

bool ListingReader::finish()
{
    if (!m_overLimit && !m_pending.empty()) {
        take(m_pending);
        m_pending.clear();
    }
    return !m_overLimit;
}

std::vector<FtpEntry> parseListing(std::string_view text, FtpListingFormat format)
{
    ListingReader reader(format, SIZE_MAX);
    reader.add(text);
    reader.finish();
    return std::move(reader.entries());
}

std::optional<std::uint64_t> fileSizeInMlstReply(const std::vector<std::string>& lines)
{
    // The facts line is the one that starts with a space, inside the reply.
    for (const auto& line : lines) {
        if (line.empty() || line.front() != ' ')
            continue;
        std::string facts = line.substr(0, line.find(' ', 1));
        std::transform(facts.begin(), facts.end(), facts.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool sized = facts.find("size=") != std::string::npos || facts.find("sizd=") != std::string::npos;
        const auto entry = parseListingLine(std::string_view(line).substr(1), FtpListingFormat::Mlsd);
        if (sized && entry && entry->attributes == kFtpFile)
            return entry->size;
    }
    return std::nullopt;
}

} // namespace lumora::ftp
