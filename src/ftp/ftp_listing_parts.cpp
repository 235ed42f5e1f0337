// Tokens, numbers and dates as listing lines write them.
#include "ftp/ftp_listing_parts.h"

#include <algorithm>
#include <cctype>

namespace lumora::ftp::listing {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Splits at runs of spaces and tabs and returns byte offsets into `line` rather than copies. A
// caller can then take everything from one token's begin to the line's end, which keeps names with
// spaces whole. An empty or all-blank line gives no tokens.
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

// Folds case with tolower on unsigned char, so only the letters the current C locale knows are
// folded. Lengths that differ fail before any byte is compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool allDigits(std::string_view text, std::size_t minimum, std::size_t maximum)
{
    return text.size() >= minimum && text.size() <= maximum && std::all_of(text.begin(), text.end(), isDigit);
}

// A comma may appear anywhere after the first digit and is skipped, so "1,234" gives 1234. Text
// that is empty or starts with a comma is refused.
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
        // Refuses the digit before value * 10 + 9 could pass UINT64_MAX, so the arithmetic never
        // wraps.
        if (value > (UINT64_MAX - 9) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<int> smallNumber(std::string_view text, int low, int high, std::span<const std::string_view> marks)
{
    // Only the first mark that matches is removed, and only when something stands before it, so a
    // bare mark is never read as a number.
    for (auto mark : marks)
        if (text.size() > mark.size() && text.ends_with(mark)) {
            text.remove_suffix(mark.size());
            break;
        }
    // Only one or two digits pass: with low 1 and high 31, "07" gives 7, while "007" and "32" give
    // nothing.
    auto value = allDigits(text, 1, 2) ? number(text) : std::nullopt;
    if (!value || *value < static_cast<std::uint64_t>(low) || *value > static_cast<std::uint64_t>(high))
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<int> monthOf(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < months.size(); ++i)
        if (equalsIgnoringCase(months[i], text))
            return static_cast<int>(i + 1);
    // A month in digits counts only with a mark after it. A bare "12", such as a link count or a
    // day, is never taken for a month.
    if (std::none_of(kMonthMarks.begin(), kMonthMarks.end(), [&](auto mark) { return text.ends_with(mark); }))
        return std::nullopt;
    return smallNumber(text, 1, 12, kMonthMarks);
}

std::optional<int> dayOf(std::string_view text)
{
    return smallNumber(text, 1, 31, kDayMarks);
}

// Counts from March so that a leap day falls at the year's end. era is a 400-year cycle of 146097
// days, and year - 399 makes the division round down for negative years. Traced for 1970-01-01:
// year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 584388 + 135080 - 719468 =
// 0.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t secondsOf(std::int64_t year, int month, int day, int hour, int minute, int second)
{
    // Nothing is range-checked here: day 31 of April gives the same value as May 1.
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t yearOf(std::int64_t seconds)
{
    // Close enough to pick a year; the caller checks the result.
    std::int64_t year = 1970 + seconds / 31556952;
    // Starts from the mean Gregorian year in seconds. These loops then move one year at a time
    // until Jan 1 of the year is not after `seconds` and Jan 1 of the next year is; for example, 0
    // gives 1970.
    while (secondsOf(year, 1, 1) > seconds)
        --year;
    while (secondsOf(year + 1, 1, 1) <= seconds)
        ++year;
    return year;
}

std::optional<Clock> clockOf(std::string_view text)
{
    auto colon = text.find(':');
    // The hour takes one or two digits; the minute and the seconds must have exactly two.
    if (colon == std::string_view::npos || !allDigits(text.substr(0, colon), 1, 2))
        return std::nullopt;
    auto rest = text.substr(colon + 1);
    auto second = rest.find(':');
    // The hour digits were checked just above, so number() has a value here.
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
    // A second of 60 is let through, as at a leap second.
    if (clock.hour > 23 || clock.minute > 59 || clock.second > 60)
        return std::nullopt;
    return clock;
}

std::optional<Date> isoDateOf(std::string_view text)
{
    // Positions are fixed: four digits, a separator, two digits, the same separator, two digits.
    // Day 31 passes for every month.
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

Parsed noEntry()
{
    return {Parsed::NoEntry, {}};
}

// A default Parsed has the kind Unknown.
Parsed unknown()
{
    return {};
}

Parsed found(FtpEntry entry)
{
    return {Parsed::Entry, std::move(entry)};
}

} // namespace lumora::ftp::listing
