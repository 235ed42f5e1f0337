// FEAT's extras, digest replies and FTP's times (see ftp_features.h).
#include "ftp/ftp_features.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ftp/ftp_hash.h"

namespace lumora::ftp {
namespace {

// Uppercases byte by byte through unsigned char, so bytes above 127 never reach toupper as
// negative values. The copy keeps the input's length, which timeInMlstReply relies on when it
// reads offsets found in the copy back out of the original line.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Order used wherever a choice among offered digests is made: the first algorithm in this list
// that the server offers wins.
constexpr HashAlgorithm kStrongestFirst[] = {HashAlgorithm::Sha256, HashAlgorithm::Sha1, HashAlgorithm::Md5,
                                             HashAlgorithm::Crc32};

// Matches a name from FEAT's HASH list in any letter case against hashName, so "sha-1" gives Sha1;
// a name outside the four gives nothing.
std::optional<HashAlgorithm> algorithmNamed(std::string_view name)
{
    for (auto algorithm : kStrongestFirst)
        if (upper(name) == hashName(algorithm))
            return algorithm;
    return std::nullopt;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, so the leap day ends the counted year: January and February belong
    // to the year before, and doy is 0 on March 1.
    y -= m <= 2;
    // Years are grouped into 400-year eras of 146097 days; for negative years the subtraction
    // makes the division round down instead of toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 is exactly 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Inverse of daysFromCivil: it moves day 0 back onto the March-based count, splits it into an
    // era and a day of era, then recovers the year of era, the day of year and the month.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Adding (m <= 2) undoes the March shift, putting January and February into the following
    // calendar year.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isHex(std::string_view token)
{
    // An empty token is refused explicitly, since all_of over an empty range would be true.
    return !token.empty() &&
           std::all_of(token.begin(), token.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

FeatureReading readFeatReply(const std::vector<std::string>& lines)
{
    FeatureReading reading;
    bool hashListed[4] = {};
    bool commandOffered[4] = {};
    bool inFeatures = false;
    for (const auto& line : lines) {
        // Any line starting with 211 counts as an answer, so a one-line "211 No features" sets
        // answered while reading no feature at all.
        reading.answered = reading.answered || line.starts_with("211");
        if (line.starts_with("211-")) {
            inFeatures = true;
            continue;
        }
        if (!inFeatures)
            continue;
        if (line.starts_with("211 "))
            break;
        // Splits a line such as " REST STREAM" into the uppercased first word "REST" and the rest
        // "STREAM"; a blank line gives an empty feature that matches nothing.
        const auto begin = std::min(line.find_first_not_of(' '), line.size());
        const auto end = std::min(line.find(' ', begin), line.size());
        const std::string feature = upper(std::string_view(line).substr(begin, end - begin));
        const auto rest = std::string_view(line).substr(std::min(line.find_first_not_of(' ', end), line.size()));
        if (feature == "MFMT") {
            reading.mfmt = true;
        } else if (feature == "UTF8") {
            reading.utf8 = true;
        } else if (feature == "MLST" || feature == "MLSD") {
            reading.mlsd = true;
        } else if (feature == "REST") {
            reading.features.restarts = upper(rest).starts_with("STREAM");
        } else if (feature == "HASH") {
            // "SHA-256*;SHA-1;MD5": the star marks the current one.
            std::string_view list = rest;
            while (!list.empty()) {
                const auto semicolon = list.find(';');
                auto name = list.substr(0, semicolon);
                list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
                // Trailing spaces are dropped before the star test, so "SHA-1* " is read as the
                // current SHA-1.
                while (!name.empty() && name.back() == ' ')
                    name.remove_suffix(1);
                const bool current = !name.empty() && name.back() == '*';
                if (current)
                    name.remove_suffix(1);
                // Unrecognised names are skipped, and a starred unknown name leaves hashSelected
                // unset.
                if (auto algorithm = algorithmNamed(name)) {
                    hashListed[static_cast<int>(*algorithm)] = true;
                    if (current)
                        reading.hashSelected = algorithm;
                }
            }
        } else {
            // Any other feature word is checked against the X commands, so a line "XMD5" marks MD5
            // as offered.
            for (auto algorithm : kStrongestFirst)
                if (feature == hashCommand(algorithm))
                    commandOffered[static_cast<int>(algorithm)] = true;
        }
    }
    // Example: FEAT lists "HASH MD5" and "XSHA1". SHA-1 comes before MD5 in kStrongestFirst, so
    // features.hash becomes Sha1 and hashByHash false, meaning XSHA1 will ask for it. When nothing
    // is offered, features.hash keeps its default.
    for (auto algorithm : kStrongestFirst) {
        const int index = static_cast<int>(algorithm);
        if (hashListed[index] || commandOffered[index]) {
            reading.features.hash = algorithm;
            reading.hashByHash = hashListed[index];
            break;
        }
    }
    reading.features.setsTimes = reading.mfmt;
    return reading;
}

std::optional<std::string> digestInReply(std::string_view reply, HashAlgorithm algorithm)
{
    // A digest reply needs a 2xx code; the first four characters, the code and its separator, are
    // skipped unchecked.
    if (reply.size() < 4 || reply[0] != '2')
        return std::nullopt;
    std::string_view rest = reply.substr(4);
    while (!rest.empty()) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            break;
        rest = rest.substr(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        const auto token = rest.substr(0, end);
        rest = rest.substr(end);
        // Only a token of exactly the algorithm's digit count and all hex is taken, so in "213
        // SHA-256 0-49 <hex> name" the name and the byte range are passed over; the first such
        // token wins.
        if (token.size() == hashDigits(algorithm) && isHex(token)) {
            std::string hex(token);
            std::transform(hex.begin(), hex.end(), hex.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return hex;
        }
    }
    return std::nullopt;
}

std::string ftpTime(std::int64_t seconds)
{
    // C++ division truncates toward zero, so negative times are corrected: -1 gives days 0 and
    // rest -1, adjusted to days -1 and rest 86399, which is 23:59:59 on the day before the epoch.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld%02u%02u%02d%02d%02d", static_cast<long long>(year), month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

std::optional<std::int64_t> parseFtpTime(std::string_view text)
{
    // The first 14 characters must all be digits. A 15th digit would make a longer number and is
    // refused, while anything else after, such as a ".123" fraction, is ignored.
    if (text.size() < 14 ||
        !std::all_of(text.begin(), text.begin() + 14, [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    if (text.size() > 14 && std::isdigit(static_cast<unsigned char>(text[14])))
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4);
    const int month = number(4, 2);
    const int day = number(6, 2);
    const int hour = number(8, 2);
    const int minute = number(10, 2);
    const int second = number(12, 2);
    // Each field is tested against its own range only, and a second of 60 is let through;
    // "19700101000100" yields 60.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

std::optional<std::int64_t> timeInMdtmReply(std::string_view reply)
{
    if (!reply.starts_with("213 "))
        return std::nullopt;
    auto text = reply.substr(4);
    // Extra spaces after the "213 " prefix are dropped before the time is read.
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    return parseFtpTime(text);
}

std::optional<std::int64_t> timeInMlstReply(const std::vector<std::string>& lines)
{
    // The entry is the line that starts with a space, between the "250-" and "250 " lines.
    for (const auto& line : lines) {
        // Only lines starting with a space are entry lines, so the "250-" and "250 " lines are
        // skipped.
        if (line.empty() || line.front() != ' ')
            continue;
        const std::string facts = upper(line);
        // The search runs in an uppercased copy so the fact matches in any case. A hit counts only
        // at position 1, right after the leading space, or just after a ';', so a fact whose name
        // merely ends in "modify=" is not taken. The value is then parsed from the original line
        // at the same offset.
        for (std::size_t at = 0; (at = facts.find("MODIFY=", at)) != std::string::npos; at += 7)
            if (at == 1 || facts[at - 1] == ';')
                return parseFtpTime(std::string_view(line).substr(at + 7));
    }
    return std::nullopt;
}

} // namespace lumora::ftp
