#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The login wizard's number list in the OICQ client's configuration file
// OICQ2000.CFG, which lies in the folder dat below the client's installation
// folder. Paths here are Windows paths ("C:\Program Files\OICQ"); entries are the
// digit runs of the file's first line.
namespace lumora::loginlist {

// The most slots a first line may yield (0..100).
constexpr std::size_t kMaxSlots = 101;

// The longest entry a record's one-byte length field can describe.
constexpr std::size_t kMaxEntryLength = 255;

// The bytes before the first carriage return (13), or all of them when there is
// none. A lone line feed does not end the line: the rewritten file stores lengths
// and the entry count as single bytes, and a ten-digit number (length 10) or a list
// of ten entries would otherwise cut the line short.
std::string_view firstLine(std::string_view bytes);

// The first line of a file in the layout savedat writes, when the count and length
// bytes describe the bytes consistently: 8 NUL bytes, the count N, 3 NUL bytes, N
// records of a length L, 3 NUL bytes and L digit characters, then CR LF. The line
// runs up to that CR LF, and the count and length bytes are turned into NUL
// bytes, so that a count or length of 13 (a carriage return) or of 48..58 (a
// digit) neither ends the line nor joins a number. Empty for any other bytes.
std::optional<std::string> laidOutLine(std::string_view bytes);

// The line a reading takes its numbers from: laidOutLine when the bytes are in
// savedat's layout, the first line otherwise.
std::string numberLine(std::string_view bytes);

// The number slots of a first line (GBK bytes). A lead byte 0x81..0xFE takes the
// following byte with it as one character. The first two characters are skipped;
// after them every run of the characters '0'..'9' and ':' fills one slot, and every
// other character (NUL included) closes the current slot and opens the next, so n
// separators in a row leave n - 1 empty slots. Empty when the line would need more
// than kMaxSlots slots.
std::optional<std::vector<std::string>> numberSlots(std::string_view line);

// n NUL bytes; none for n < 1.
std::string nulstr(int n);

// The file content that holds the given entries (UTF-8): 8 NUL bytes, the entry
// count, 3 NUL bytes, then per entry its length in characters, 3 NUL bytes and the
// entry's GBK bytes; carriage return and line feed at the end. Empty entries are
// left out, so that rewriting a file never adds slots to it. Empty when an entry
// is longer than kMaxEntryLength characters, when there are more entries than a
// count byte can hold, or when an entry does not fit the code page: such a list is
// never written.
std::optional<std::string> savedat(const std::vector<std::string>& entries);

// The part of a full file path before its last backslash. The path's last
// character is never examined, so "C:\" has no folder. Empty when there is no
// backslash.
std::optional<std::string> getpath(std::string_view path);

// The installation folder of the folder the search found the configuration file in
// ("...\DAT\"): its path without the last 5 characters (not bytes). Empty when it
// is shorter than that.
std::optional<std::string> installationFolderOf(std::string_view foundFolder);

// Windows path of the configuration file of an installation folder.
std::string configFileOf(const std::string& oicqpath);

// What reading a folder's configuration file gave.
struct Reading {
    bool fileRead = false; // the file was opened and read
    std::string line;      // its first line as numberLine gives it, GBK bytes
    // The slots, when the file was read and its first line fits kMaxSlots.
    std::optional<std::vector<std::string>> slots;
};

// Reads "oicq2000.cfg" (any letter case) in a folder given by its Windows path. An
// empty file has no first line to read and counts as not read.
Reading readNumberList(const std::string& folder);

// Rewrites the configuration file of an installation folder with the entries, by
// writing beside it and renaming, so that a failure leaves the old file as it was.
// False when nothing was written.
bool writeNumberList(const std::string& oicqpath, const std::vector<std::string>& entries);

// Deletes the configuration file of an installation folder. True when the file is
// gone afterwards (also when it was gone already); false when it is still there or
// the folder cannot be reached.
bool deleteNumberList(const std::string& oicqpath);

} // namespace lumora::loginlist
