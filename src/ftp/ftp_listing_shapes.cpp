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
#include "ftp/ftp_listing_parts.h"

#include <algorithm>
#include <cctype>

namespace lumora::ftp::listing {

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

} // namespace lumora::ftp::listing
