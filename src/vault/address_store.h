#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"

// The FTP address the chat-record vault connects to: the built-in default, the copy
// saved in "ftp.txt" beside the program, and the rules that pick the remote base
// folder from the host. Strings are UTF-8; the file is GBK.
namespace lumora::vault {

// The free homepage-space provider whose account the program uses when the user
// has none of their own. All names lie under the reserved ".test" domain, so the
// program never reaches a real host by default. Tests hand their own provider to
// the windows to reach a local server through the same rules.
struct FtpProvider {
    std::string host;     // default host; ends with `suffix`
    std::string user;     // the default account, never shown in the login dialog
    std::string password; // 7 characters
    std::string suffix;   // 7 characters: a dot and the provider's domain
};
const FtpProvider& defaultProvider();

// What the login dialog shows instead of the default account, and maps back to it
// when connecting.
inline constexpr std::string_view kPlaceholderUser = "7710732";
inline constexpr std::string_view kPlaceholderPassword = "482915";

// Sites that give away homepage space, shown by the login dialog's 浏览.
const std::vector<std::string>& freeSpaceSites();

// Width of each of the three fields of "ftp.txt", in characters.
inline constexpr std::size_t kFieldWidth = 30;

// How many logged-in connections a run may use, when the user chose nothing else.
// Hosts cap connections per address, and everyone in an internet café shares one.
inline constexpr int kDefaultConnections = 3;
inline constexpr int kMostConnections = 4;

struct FtpAddress {
    std::string host;
    std::string user;
    std::string password;                  // plain text
    int connections = kDefaultConnections; // 1 to kMostConnections
    bool encrypt = false;                  // records are kept encrypted on the server
};

// The password scrambling of "ftp.txt": the character at position i (from 1) is
// replaced by the character whose GBK code is its own code plus i (a two-byte
// character's code is lead * 256 + trail). Empty when the scrambled form does not
// fit the code page: a character GBK lacks, a control character, an ASCII
// character pushed past 0x7F, or a two-byte code that lands on no GBK character.
std::optional<std::string> codepass(std::string_view plain);
// The inverse. Never fails: a character that does not unscramble to a printable
// one (a damaged or hand-edited file) becomes U+FFFD.
std::string decodepass(std::string_view scrambled);

// Why an address cannot be saved.
enum class SaveProblem {
    None,
    ControlCharacter,   // a CR, LF, tab or other control character in any field
    FieldTooLong,       // more than 30 characters in host, user name or password
    NotInCodePage,      // host or user name holds a character GBK lacks
    PasswordDoesNotFit, // codepass refuses the password
    CannotWrite,        // "ftp.txt" could not be written
};

// Whether the text holds a control character (below U+0020, DEL, or C1), which
// no field of an address may carry: a CR or LF would end the file's line.
bool hasControlCharacter(std::string_view text);

// Checks an address against the file's format without writing anything.
SaveProblem checkAddress(const FtpAddress& address);

// The GBK bytes of the file for an address that passes checkAddress: three fields
// padded with spaces to 30 characters, then CR LF. A number of connections other
// than the default follows on a line of its own, "connections=N" and CR LF, and
// records kept encrypted on another, "encrypt=1": a reader of the first line
// alone never sees them. Empty for any other address.
std::optional<std::string> ftpFileBytes(const FtpAddress& address);

// Reads the first line of the file's bytes (GBK; broken bytes become U+FFFD), the
// number of connections from a second line "connections=N" (N from 1 to 4;
// anything else leaves the default), and "encrypt=1" from the second or third
// line (anything else leaves it off). Empty when there is no line at all.
std::optional<FtpAddress> parseFtpFile(std::string_view bytes);

// The file beside the program.
std::filesystem::path ftpFile(const State& state);

// Loads the current address into state.ftphost/ftpuser/ftppass,
// state.ftpconnections and state.ftpencrypt from "ftp.txt", or,
// when the file is missing, unreadable or empty, the default host, the default
// account's user name and the placeholder password. Never reports anything.
void Lo1(State& state);

// Saves the address to "ftp.txt" (replacing the file whole, or not at all;
// readable and writable by the user alone: mode 0600, or an access list naming
// the user alone on Windows). The password goes into the file only when
// `keepPassword` says so, or when it is the placeholder of the default account,
// which is no secret of the user's; otherwise its field stays empty. The state
// is left alone; the caller makes it current once this succeeds.
SaveProblem saveAddress(const State& state, const FtpAddress& address, bool keepPassword);

// The folders to enter, in order, below the login folder after a connection to
// `host`: "public_html" for the provider's hosts (exact, case-sensitive suffix),
// then "UserOicq" for the default host itself.
std::vector<std::string> baseFolders(std::string_view host, const FtpProvider& provider);

// The boxes of the login dialog as they go to the FTP client: the placeholders
// become the default account. The host plays no part.
FtpAddress substitutePlaceholders(FtpAddress boxes, const FtpProvider& provider);

} // namespace lumora::vault
