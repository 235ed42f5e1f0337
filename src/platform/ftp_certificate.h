#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A server certificate as the user is asked about it, and what the program
// remembers of a trusted one. Built from the fields libcurl reports for the
// certificate chain (the same with OpenSSL and with Schannel).
namespace lumora::platform {

struct FtpCertificate {
    std::string fingerprint; // SHA-256 of the certificate, "AB:CD:..." (32 pairs)
    std::string subject;
    std::string issuer;
    std::string validFrom;
    std::string validUntil;
    // Pin of the certificate's public key in libcurl's form: "sha256//" and the
    // Base64 of the SHA-256 of the DER subjectPublicKeyInfo.
    std::string keyPin;
};

// The certificate of the first entry in libcurl's chain, whose fields are
// "Name:value" strings ("Subject:...", "Issuer:...", "Start date:...",
// "Expire date:...", "Cert:-----BEGIN CERTIFICATE-----..."). Empty when there is
// no PEM certificate to read.
std::optional<FtpCertificate> certificateFromFields(const std::vector<std::string>& fields);

// SHA-256 of bytes, 32 raw bytes.
std::string sha256(std::string_view bytes);
std::string base64Encode(std::string_view bytes);
// Skips line breaks and anything outside the alphabet; stops at '='.
std::string base64Decode(std::string_view text);
// The DER subjectPublicKeyInfo inside a DER certificate; empty when the bytes are
// no certificate.
std::string publicKeyInfo(std::string_view der);

} // namespace lumora::platform
