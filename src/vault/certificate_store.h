#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ftp_certificate.h"
#include "state/state.h"

// The server certificates the user has chosen to trust, one per host, kept in
// "ftpcert.txt" beside "ftp.txt". A host is asked about again only when its
// server shows a different key.
namespace lumora::vault {

// The file beside the program.
std::filesystem::path certificateFile(const State& state);

// The key under which a host is remembered: the host text without its scheme
// and trailing slashes, in lower case ("ftpes://FTP.Example.test:21/" ->
// "ftp.example.test:21").
std::string certificateHostKey(std::string_view host);

// The trusted key pin of the host, if the user trusted one.
std::optional<std::string> trustedKey(const State& state, std::string_view host);

// Remembers the certificate for the host, replacing an earlier one. False when
// the file cannot be written.
bool trustCertificate(const State& state, std::string_view host, const platform::FtpCertificate& certificate);

} // namespace lumora::vault
