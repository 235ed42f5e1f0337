#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Directory listings as FTP servers send them, turned into entries.
namespace lumora::ftp {

struct FtpEntry {
    std::string name;
    std::uint32_t attributes = 0; // 16: folder; 32: ordinary file
    std::uint64_t size = 0;
    // Last change as the line gives it, in seconds since 1970; empty when the line
    // has no date. MLSD gives UTC to the second (exact). LIST gives the server's
    // own clock in an unknown zone, to the minute or only to the day; a date
    // without a year is taken as the latest such date not after the reader's now.
    std::optional<std::int64_t> modified;
    bool modifiedExact = false;
};

inline constexpr std::uint32_t kFtpFolder = 16;
inline constexpr std::uint32_t kFtpFile = 32;

enum class FtpListingFormat {
    Mlsd, // machine-readable facts ("type=file;size=12; name")
    List, // whatever LIST gives: Unix "ls -l" lines or DOS/IIS lines, told apart per line
};

// One line without its line end. Nothing for lines that carry no entry of
// their own ("total 12", ".", "..", the folder itself) and for lines in a form
// this parser does not know. Names stay in the bytes the server sent. `now`
// (seconds since 1970) places dates that come without a year.
std::optional<FtpEntry> parseListingLine(std::string_view line, FtpListingFormat format);
std::optional<FtpEntry> parseListingLine(std::string_view line, FtpListingFormat format, std::int64_t now);

// Whether a line says nothing about any entry: empty, "total 12", ".", "..", the
// folder itself or its parent. Every other line that parseListingLine turns down
// is one this parser does not understand.
bool carriesNoEntry(std::string_view line, FtpListingFormat format);

// The most one listing may hold in memory, in bytes: its entries (names and
// bookkeeping), the lines not understood and the line still arriving. A record
// folder needs a tiny part of it; a server that sends without end is stopped here.
inline constexpr std::size_t kListingLimit = std::size_t{16} << 20;

// Reads a listing as it arrives, line by line (lines end at LF or CR LF), so
// that only what it holds counts, never the whole text.
class ListingReader {
public:
    explicit ListingReader(FtpListingFormat format, std::size_t limit = kListingLimit);
    ListingReader(FtpListingFormat format, std::size_t limit, std::int64_t now);

    // Takes the next bytes. False once the listing holds more than the limit;
    // later bytes are ignored then.
    bool add(std::string_view bytes);
    // The listing has ended: a last line without a line end counts too.
    bool finish();
    bool overLimit() const { return m_overLimit; }

    std::vector<FtpEntry>& entries() { return m_entries; }
    // Lines that name no entry this parser understands, in the server's bytes:
    // files may be missing from entries() because of them.
    const std::vector<std::string>& unknownLines() const { return m_unknown; }

private:
    void take(std::string_view line);
    bool grow(std::size_t bytes);

    FtpListingFormat m_format;
    std::size_t m_limit;
    std::int64_t m_now;
    std::size_t m_held = 0;
    bool m_overLimit = false;
    std::string m_pending;
    std::vector<FtpEntry> m_entries;
    std::vector<std::string> m_unknown;
};

// The size of a file in the lines of a reply to MLST ("250-...", " type=file;
// size=12; name", "250 End"); empty when they name no file or give no size.
std::optional<std::uint64_t> fileSizeInMlstReply(const std::vector<std::string>& lines);

// A whole listing, lines ended by LF or CR LF; no limit, lines not understood
// left out.
std::vector<FtpEntry> parseListing(std::string_view text, FtpListingFormat format);

} // namespace lumora::ftp
