#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A server certificate as the user is asked about it, and what the program
// remembers of a trusted one. Built from the fields libcurl reports for the
// certificate chain (the same with OpenSSL and with Schannel).
namespace lumora::ftp {

// Why the system would not vouch for a certificate.
enum class CertificateProblem {
    Unknown,       // the system said no without saying why
    NameMismatch,  // issued for another name than the host's
    Expired,       // past its end date
    NotYetValid,   // before its start date
    SelfSigned,    // signed by its own key: nobody vouches for it
    UnknownIssuer, // signed by an authority the system does not know
};

struct FtpCertificate {
    std::string fingerprint; // SHA-256 of the certificate, "AB:CD:..." (32 pairs)
    std::string subject;
    std::string issuer;
    std::string validFrom;
    std::string validUntil;
    // Pin of the certificate's public key in libcurl's form: "sha256//" and the
    // Base64 of the SHA-256 of the DER subjectPublicKeyInfo.
    std::string keyPin;
    // Why it was refused, when it was.
    CertificateProblem problem = CertificateProblem::Unknown;
    // The host had a trusted key, and this certificate's key is another one.
    bool keyChanged = false;
};

// Why the TLS library refused a certificate, from its words (OpenSSL's
// verification messages, Schannel's status names); a certificate whose issuer
// is its subject counts as self-signed when the words say nothing more.
CertificateProblem certificateProblem(std::string_view tlsError, const FtpCertificate& certificate);

// Whether a TLS failure is the certificate's (its trust, name or dates) rather
// than the connection's (a protocol version, a cipher, a broken handshake): only
// the former is the user's to judge.
bool isTrustFailure(std::string_view tlsError);

// A handshake that failed over the TLS version, not over trust.
bool protocolVersionRefused(std::string_view tlsError);

// Whether the server took AUTH TLS, from the replies of a login.
bool acceptedAuth(const std::vector<std::string>& replies);
// Whether the server refused to protect the data connections after it took
// AUTH TLS. libcurl logs in, then says PBSZ and PROT P: after the 234 come the
// login's replies (3xx to USER, then the 2xx that lets the user in), then
// PBSZ's and PROT's. Where TLS is only wished for, libcurl would go on with the
// records in clear.
bool dataProtectionRefused(const std::vector<std::string>& replies);

// A certificate field for one line of text: every control character (line
// breaks included) and every byte that is no UTF-8 become U+FFFD, so that a
// field cannot pose as another.
std::string oneLine(std::string_view field);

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

} // namespace lumora::ftp
