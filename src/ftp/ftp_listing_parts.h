#pragma once

// The pieces the listing's parsers share: tokens, numbers, dates and what a
// line gave. The FTP library's own; nothing outside src/ftp includes it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ftp/ftp_listing.h"

namespace lumora::ftp::listing {

struct Token {
    std::size_t begin;
    std::size_t end;
};

bool isBlank(char c);
bool isDigit(char c);
std::vector<Token> tokens(std::string_view line);

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool allDigits(std::string_view text, std::size_t minimum = 1, std::size_t maximum = 20);

// Digits, possibly grouped with commas ("1,234") as some DOS servers write them.
std::optional<std::uint64_t> number(std::string_view text);

// "月" and "日" in UTF-8 and in GBK, as Chinese servers write them.
inline constexpr std::array<std::string_view, 2> kMonthMarks{"\xE6\x9C\x88", "\xD4\xC2"};
inline constexpr std::array<std::string_view, 2> kDayMarks{"\xE6\x97\xA5", "\xC8\xD5"};

// A number of 1 or 2 digits between low and high, perhaps followed by one of the marks.
std::optional<int> smallNumber(std::string_view text, int low, int high, std::span<const std::string_view> marks);

// "Dec" in any letter case, or "12月": the month 1..12.
std::optional<int> monthOf(std::string_view text);

std::optional<int> dayOf(std::string_view text);

// Days since 1970-01-01 of a date in the Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
std::int64_t secondsOf(std::int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0);
std::int64_t yearOf(std::int64_t seconds);

struct Clock {
    int hour;
    int minute;
    int second = 0;
};

// "17:47" or "7:05", optionally with seconds.
std::optional<Clock> clockOf(std::string_view text);

struct Date {
    std::int64_t year;
    int month;
    int day;
};

// "2001-12-25", also with '/' or '.'.
std::optional<Date> isoDateOf(std::string_view text);

bool isSkippedName(std::string_view name);

// What one line gave: an entry, nothing to say (the folder itself, "total"), or
// a line this parser does not understand.
struct Parsed {
    enum Kind { Entry, NoEntry, Unknown } kind = Unknown;
    FtpEntry entry;
};

Parsed noEntry();
Parsed unknown();
Parsed found(FtpEntry entry);

// Each listing shape's lines; the caller has split the line into its tokens.
Parsed parseMlsd(std::string_view line);
Parsed parseUnix(std::string_view line, const std::vector<Token>& parts, std::int64_t now);
Parsed parseDos(std::string_view line, const std::vector<Token>& parts);

} // namespace lumora::ftp::listing
