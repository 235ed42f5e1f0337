// The listing as it arrives: lines split, each read by its shape's parser
// (ftp_listing_shapes.cpp), the entries kept up to a limit and the lines no
// parser understood kept apart.
#include "ftp/ftp_listing.h"

#include <algorithm>
#include <chrono>

#include "ftp/ftp_listing_parts.h"

namespace lumora::ftp {
namespace {

using namespace listing;

// "total 12", as ls starts its listing (in any letter case, as some servers write it).
bool isTotalLine(const std::vector<Token>& parts, std::string_view line)
{
    // Exactly two tokens, the first "total" in any case and the second a number, as in "TOTAL 12";
    // any other line is parsed as a listing line.
    return parts.size() == 2 &&
           equalsIgnoringCase(line.substr(parts[0].begin, parts[0].end - parts[0].begin), "total") &&
           number(line.substr(parts[1].begin, parts[1].end - parts[1].begin)).has_value();
}

std::int64_t currentTime()
{
    // Seconds since the epoch from the system clock, handed on to the Unix parser; the overloads
    // that take now let a caller fix the time instead.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view withoutLineEnd(std::string_view line)
{
    // Strips any run of trailing CR and LF, so lines ending in "\r\n" and bare "\n" reach the
    // parsers alike.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// Gives NoEntry for blank and "total" lines and hands MLSD lines whole to parseMlsd. Otherwise the
// Unix shape is tried first; only when it yields Unknown does the DOS shape get its turn, and its
// result, Unknown included, is final.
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
    // Passes 0 as the time and keeps only the kind of the result.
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
    // The test subtracts from the limit so that a SIZE_MAX limit cannot overflow; m_held never
    // exceeds m_limit because it grows only after passing. Example: limit 100, held 90, 20 more
    // bytes gives 20 > 10 and the reader stops, dropping the partial line and freeing its memory.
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
    // An entry costs its struct size plus its name's length, and an unknown line its string size
    // plus its length without line end; NoEntry lines such as "total" cost nothing.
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
    // Splits at '\n'. A piece with no newline is the start of a line still arriving and waits in
    // m_pending until a later call completes it.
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
    // Once over the limit, this call and every later one return false and read nothing more.
    return !m_overLimit;
}

bool ListingReader::finish()
{
    // A last line without a newline is read only here, so finish must follow the last add for that
    // line to count.
    if (!m_overLimit && !m_pending.empty()) {
        take(m_pending);
        m_pending.clear();
    }
    return !m_overLimit;
}

std::vector<FtpEntry> parseListing(std::string_view text, FtpListingFormat format)
{
    // With a SIZE_MAX limit the reader never stops on size, which is why the results of add and
    // finish go unchecked.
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
        // The facts are the text up to the space that ends them, lowercased: " type=file;size=12;
        // a.txt" gives " type=file;size=12;".
        std::string facts = line.substr(0, line.find(' ', 1));
        std::transform(facts.begin(), facts.end(), facts.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool sized = facts.find("size=") != std::string::npos || facts.find("sizd=") != std::string::npos;
        // The line without its leading space is parsed as an MLSD line. A size is returned only
        // when a size or sizd fact is present and the entry's attributes equal kFtpFile; any other
        // entry, or a missing fact, moves on to the next line.
        const auto entry = parseListingLine(std::string_view(line).substr(1), FtpListingFormat::Mlsd);
        if (sized && entry && entry->attributes == kFtpFile)
            return entry->size;
    }
    return std::nullopt;
}

} // namespace lumora::ftp
