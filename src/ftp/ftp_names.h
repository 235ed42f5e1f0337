#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the FTP client writes names and addresses: text only, no connection. Names
// are UTF-8 inside the program; on the wire they are UTF-8 when the server
// announced UTF8 in FEAT, GBK otherwise.
namespace lumora::ftp {

// Whether the text holds a CR, an LF or a NUL, which no FTP command can carry.
bool hasLineBreakOrNul(std::string_view text);
bool isValidUtf8(std::string_view text);

// The bytes a name travels as; empty, with `problem` saying why in English for
// the log, when it holds a line break or a character GBK lacks.
std::optional<std::string> nameOnWire(const std::string& name, bool utf8Names, std::string& problem);
// A name as the server sent it, in UTF-8: taken as UTF-8 when the server speaks
// it and the bytes are valid UTF-8, read as GBK otherwise.
std::string nameFromWire(std::string_view wire, bool utf8Names);
// Whether names travel in UTF-8 for the account `account` (host and user):
// the answer learned first in this program run, so that the names of one
// folder keep one encoding whatever a later session's FEAT says (a server farm
// of mixed versions, a FEAT refused once). `announced` is what this session's
// FEAT said of UTF8, empty when FEAT was not answered; an answer is remembered
// only when there was one to learn from. Safe from several threads.
bool settledNameEncoding(const std::string& account, std::optional<bool> announced);
// Forgets what this run learned, for an address that now serves another
// server (the tests' servers come and go on reused ports).
void forgetNameEncodings();

// Whether a name came over the wire in a form that goes back to the same
// bytes: a name that does not would be written garbled or not found again.
bool roundTrips(std::string_view wire, bool utf8Names);

// Whether a name names a file or folder inside the current folder: not empty,
// not "." or "..", no "/".
bool isPlainRemoteName(std::string_view name);

// The bytes with everything but letters, digits and "-._~" written %XX, as a
// URL's path carries them.
std::string percentEncoded(std::string_view bytes);

// The scheme the user wrote before the host ("ftp://", "ftpes://", "ftps://"),
// in lower case; empty when there is none.
std::string hostScheme(std::string_view host);
// The host without its scheme and without slashes at its end ("a.test:2121").
std::string hostWithoutScheme(std::string_view host);
// The URL of the login folder: implicit TLS keeps "ftps://", every other
// host is "ftp://" (TLS on request is asked for separately).
std::string rootUrl(std::string_view host);
// The URL of a folder given by its segments (bytes as on the wire) below the
// login folder, or below the root ("%2F") when the server's paths are absolute.
std::string folderUrl(std::string_view host, const std::vector<std::string>& segments, bool absolute);

} // namespace lumora::ftp
