#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/ftp_certificate.h"
#include "ftp/ftp_client.h"

// What the user trusts, per host: that the host speaks TLS (once seen with it,
// it must always), and the server key the user chose to trust where the system
// could not vouch for the certificate. Kept in "ftpcert.txt" in the user's own
// folder, which no one else can write: a key written down by someone else must
// never let a server in. Where there is no such folder nothing is remembered,
// and the user is asked each time.
namespace lumora::vault {

// The file in the user's own folder; empty when there is no such folder.
std::optional<std::filesystem::path> certificateFile();

// The key under which a host is remembered: the host text without its scheme
// and trailing slashes, in lower case ("ftpes://FTP.Example.test:21/" ->
// "ftp.example.test:21").
std::string certificateHostKey(std::string_view host);

struct HostTrust {
    bool tlsSeen = false; // the host spoke TLS before: a connection without it is an attack
    std::string keyPin;   // the key the user trusted; empty when none
};
HostTrust hostTrust(std::string_view host);

// The trusted key pin of the host, if the user trusted one.
std::optional<std::string> trustedKey(std::string_view host);

// Remembers that the host spoke TLS, keeping a key trusted for it. False when
// nothing could be written.
bool rememberTls(std::string_view host);

// Remembers the certificate's key for the host, replacing an earlier one.
// False when the file cannot be written (or there is no place for it).
bool trustCertificate(std::string_view host, const ftp::FtpCertificate& certificate);

// How the transfer window says a session is protected: encrypted or not, and
// by whose word the server is the right one (the system's, or the key the user
// trusted, by the start of its fingerprint).
std::string securityText(const ftp::FtpSecurity& security);

} // namespace lumora::vault
