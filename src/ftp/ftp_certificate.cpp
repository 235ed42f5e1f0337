/*
 * Turns the certificate fields that libcurl reports into an FtpCertificate, and reads TLS error
 * text and FTP replies for the FTP verbs. certificateFromFields takes the PEM out of the "Cert"
 * field and decodes it with base64Decode. It finds the subjectPublicKeyInfo with publicKeyInfo,
 * which walks the DER through readElement. It then hashes both with sha256: the whole certificate
 * for the colon-separated fingerprint, and the key for the pin. The classifiers match lowercased
 * substrings through contains, the reply checks look only at final reply lines, and no function
 * keeps state between calls.
 */
#include "ftp/ftp_certificate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace lumora::ftp {
namespace {

// The 64 round constants, one per round, added into t1 as kRound[i] in the compression loop.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotates right; the shift by 32 - bits is defined only for counts 1 to 31, and every caller here
// uses 2 to 25.
constexpr std::uint32_t rotate(std::uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}

// A character's index is its 6-bit value, so indexing encodes and find() decodes.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One DER element: its tag, and where its contents and the whole element lie.
struct Element {
    unsigned char tag = 0;
    std::string_view contents;
    std::string_view whole;
};

// Reads one element from the front of der and advances der past it; der is left untouched on any
// failure. A length byte below 0x80 is the length itself, and 0x81 to 0x84 give the count of
// big-endian length bytes that follow; 0x80 and longer length fields are refused. Example: 30 82
// 01 0A gives tag 0x30, two length bytes, length 266 and a header of 4, so the element spans 270
// bytes.
std::optional<Element> readElement(std::string_view& der)
{
    if (der.size() < 2)
        return std::nullopt;
    Element element;
    element.tag = static_cast<unsigned char>(der[0]);
    std::size_t length = static_cast<unsigned char>(der[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = length << 8 | static_cast<unsigned char>(der[2 + i]);
        header += bytes;
    }
    // The check above guarantees header <= der.size(), so this subtraction cannot wrap; it rejects
    // a length that runs past the input.
    if (der.size() - header < length)
        return std::nullopt;
    element.contents = der.substr(header, length);
    element.whole = der.substr(0, header + length);
    der.remove_prefix(header + length);
    return element;
}

// Strips leading spaces and tabs, and trailing spaces, CR and LF, around the value of a "Name:
// value" field.
std::string trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

std::string sha256(std::string_view bytes)
{
    std::array<std::uint32_t, 8> hash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string message(bytes);
    // The bit count comes from the input before any padding is added.
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    // Padding is one 0x80 byte, then zeros until the length is 56 modulo 64, then the 8-byte
    // big-endian bit count, so the message fills whole 64-byte blocks. Example: 3 bytes become 4,
    // then 56, then 64, which is one block; 56 bytes become 57, then 120, then 128, which is two
    // blocks.
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56)
        message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>((bits >> shift) & 0xFF);
    for (std::size_t block = 0; block < message.size(); block += 64) {
        // The message schedule takes 16 big-endian words from the block, then derives 48 more,
        // each from four earlier words.
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 4; ++k)
                w[i] = w[i] << 8 | static_cast<unsigned char>(message[block + i * 4 + k]);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // Each block's rounds work on a copy. Each round shifts the eight working words along by
        // one and feeds t1 into the first and fifth words, and the result is then added back into
        // hash.
        auto v = hash;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
            const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choice + kRound[i] + w[i];
            const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i)
            hash[i] += v[i];
    }
    // The eight words are written out big-endian, giving the 32-byte raw digest.
    std::string digest;
    for (std::uint32_t word : hash)
        for (int shift = 24; shift >= 0; shift -= 8)
            digest += static_cast<char>((word >> shift) & 0xFF);
    return digest;
}

// Encodes each 3-byte group as 4 characters, and pads a final group of 1 or 2 bytes with '='.
// Example: "M" (0x4D) gives group 0x4D0000, then indexes 19 and 16, so the output is "TQ==".
std::string base64Encode(std::string_view bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// Collects 6 bits per character and emits a byte whenever 8 are waiting; bits left over at the end
// are dropped. Example: "TQ==" gives 19 and then 16, so group is 1232 with 12 bits; one byte 1232
// >> 4 = 77 ('M') comes out, and decoding stops at '='.
std::string base64Decode(std::string_view text)
{
    std::string bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const auto value = kAlphabet.find(c);
        if (value == std::string_view::npos)
            continue;
        // Bits shifted past 32 are lost, which is harmless because at most 13 low bits are ever
        // waiting to be read.
        group = group << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// Returns the whole element, tag and length included, because the pin hashes the encoded
// subjectPublicKeyInfo. The result is empty whenever an element is short or malformed, or is not a
// SEQUENCE where one is expected.
std::string publicKeyInfo(std::string_view der)
{
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL,
    // serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo, ... } ... }
    auto certificate = readElement(der);
    if (!certificate || certificate->tag != 0x30)
        return {};
    std::string_view inside = certificate->contents;
    auto tbs = readElement(inside);
    if (!tbs || tbs->tag != 0x30)
        return {};
    std::string_view fields = tbs->contents;
    auto field = readElement(fields);
    // A leading [0] element (tag 0xA0) is the explicit version; it is skipped, so field holds the
    // serial number either way.
    if (field && field->tag == 0xA0)
        field = readElement(fields);
    // serial number read; signature, issuer, validity, subject follow.
    for (int skip = 0; field && skip < 4; ++skip)
        field = readElement(fields);
    // After the four skips the next element is subjectPublicKeyInfo; a failed read earlier has
    // left field empty, which stops here.
    field = field ? readElement(fields) : std::nullopt;
    if (!field || field->tag != 0x30)
        return {};
    return std::string(field->whole);
}

// Matches field names case-insensitively. Entries without a colon and unknown names are ignored,
// and a repeated name keeps its last value. problem and keyChanged stay at their defaults for the
// caller to set.
std::optional<FtpCertificate> certificateFromFields(const std::vector<std::string>& fields)
{
    FtpCertificate certificate;
    std::string pem;
    for (const std::string& entry : fields) {
        const auto colon = entry.find(':');
        if (colon == std::string::npos)
            continue;
        // OpenSSL says "Start date", Schannel "Start Date".
        std::string name = entry.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string value = trimmed(std::string_view(entry).substr(colon + 1));
        if (name == "subject")
            certificate.subject = value;
        else if (name == "issuer")
            certificate.issuer = value;
        else if (name == "start date")
            certificate.validFrom = value;
        else if (name == "expire date")
            certificate.validUntil = value;
        else if (name == "cert")
            pem = value;
    }
    const auto begin = pem.find("-----BEGIN CERTIFICATE-----");
    const auto end = pem.find("-----END CERTIFICATE-----");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return std::nullopt;
    // 27 is the length of the BEGIN marker, so the Base64 text runs from just after it to the END
    // marker; base64Decode skips the line breaks inside.
    const std::string der = base64Decode(std::string_view(pem).substr(begin + 27, end - begin - 27));
    const std::string key = publicKeyInfo(der);
    // A PEM whose bytes do not parse as a certificate gives no certificate at all, rather than one
    // without a pin.
    if (key.empty())
        return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each of the 32 digest bytes becomes two uppercase hex digits, joined by ':'. For example,
    // 0xAB followed by 0x01 gives "AB:01", and the whole fingerprint is 95 characters long.
    for (unsigned char byte : sha256(der)) {
        if (!certificate.fingerprint.empty())
            certificate.fingerprint += ':';
        certificate.fingerprint += kHex[byte >> 4];
        certificate.fingerprint += kHex[byte & 15];
    }
    // The 32-byte digest encodes to 44 Base64 characters, the last of which is '='.
    certificate.keyPin = "sha256//" + base64Encode(sha256(key));
    return certificate;
}

namespace {

// Lowercases both the text and each word, so the uppercase status names match however the library
// cases them.
bool contains(std::string_view text, std::initializer_list<std::string_view> words)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        std::string wanted(word);
        std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.find(wanted) != std::string::npos;
    });
}

// The last line of each reply ("234 AUTH TLS OK."): a code and a space.
std::vector<std::string_view> finalLines(const std::vector<std::string>& replies)
{
    // Continuation lines ("234-...") fail the space test and are dropped; only the first character
    // is checked for a digit, and the order of the lines is kept.
    std::vector<std::string_view> lines;
    for (const std::string& line : replies)
        if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ')
            lines.emplace_back(line);
    return lines;
}

} // namespace

bool acceptedAuth(const std::vector<std::string>& replies)
{
    const auto lines = finalLines(replies);
    return std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("234"); });
}

// Walks the final lines in order: the 234 to AUTH, any 3xx, the 2xx login reply, then the replies
// to PBSZ and PROT. Example: 234, 331, 230, 200, 534 gives true, while 234, 331, 230, 200, 200
// gives false. The PBSZ reply is stepped over unread, so only PROT's code decides.
bool dataProtectionRefused(const std::vector<std::string>& replies)
{
    const auto lines = finalLines(replies);
    auto it = std::find_if(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("234"); });
    if (it == lines.end())
        return false;
    // Skips every 3xx line; front() is safe here because finalLines keeps only lines of four or
    // more characters.
    while (++it != lines.end() && it->front() == '3') {
    }
    if (it == lines.end() || it->front() != '2')
        return false; // not logged in: that failure speaks for itself
    // The first increment reaches the PBSZ reply and the second reaches the PROT reply.
    if (++it == lines.end() || ++it == lines.end())
        return true; // PBSZ or PROT never answered
    return it->front() != '2';
}

bool protocolVersionRefused(std::string_view tlsError)
{
    return contains(tlsError, {"protocol version", "unsupported protocol", "no protocols available",
                               "SEC_E_UNSUPPORTED_FUNCTION", "SEC_E_ALGORITHM_MISMATCH"});
}

// The first matching group wins, so text that names both a wrong host and an expiry counts as
// NameMismatch. A certificate whose subject equals its issuer counts as SelfSigned before the
// unknown-issuer words are tried, even when the text says "unable to get local issuer".
CertificateProblem certificateProblem(std::string_view tlsError, const FtpCertificate& certificate)
{
    if (contains(tlsError, {"subject name", "does not match target host", "SEC_E_WRONG_PRINCIPAL", "CN_NO_MATCH",
                            "CERT_TRUST_IS_NOT_VALID_FOR_USAGE"}))
        return CertificateProblem::NameMismatch;
    if (contains(tlsError,
                 {"certificate has expired", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED", "CERT_TRUST_IS_NOT_TIME_VALID"}))
        return CertificateProblem::Expired;
    if (contains(tlsError, {"certificate is not yet valid"}))
        return CertificateProblem::NotYetValid;
    if (contains(tlsError, {"self-signed", "self signed"}))
        return CertificateProblem::SelfSigned;
    if (!certificate.subject.empty() && certificate.subject == certificate.issuer)
        return CertificateProblem::SelfSigned;
    if (contains(tlsError,
                 {"unable to get local issuer", "unable to get issuer", "SEC_E_UNTRUSTED_ROOT", "CERT_E_UNTRUSTEDROOT",
                  "CERT_TRUST_IS_UNTRUSTED_ROOT", "CERT_E_CHAINING", "CERT_TRUST_IS_PARTIAL_CHAIN"}))
        return CertificateProblem::UnknownIssuer;
    return CertificateProblem::Unknown;
}

// Any mention of "certificate" counts, unless the text also matches a protocol-version refusal;
// for example, "certificate ... unsupported protocol" is not a trust failure.
bool isTrustFailure(std::string_view tlsError)
{
    return contains(tlsError, {"certificate", "subject name", "does not match target host", "SEC_E_UNTRUSTED_ROOT",
                               "SEC_E_CERT_EXPIRED", "SEC_E_WRONG_PRINCIPAL", "CERT_E_", "CERT_TRUST_"}) &&
           !protocolVersionRefused(tlsError);
}

std::string oneLine(std::string_view field)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string line;
    for (std::size_t i = 0; i < field.size();) {
        const auto lead = static_cast<unsigned char>(field[i]);
        // The lead byte sets the length: below 0x80 gives one byte, 110xxxxx two, 1110xxxx three
        // and 11110xxx four. Any other lead, a truncated sequence or a continuation byte not of
        // the form 10xxxxxx is invalid.
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        bool valid = length > 0 && i + length <= field.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(field[i + k]) & 0xC0) == 0x80;
        // An invalid sequence becomes one U+FFFD and the scan resumes at the next byte, so a stray
        // 0xFF costs one replacement and the bytes after it are read afresh.
        if (!valid) {
            line += kReplacement;
            ++i;
            continue;
        }
        const std::string_view character = field.substr(i, length);
        i += length;
        // C0, DEL, C1, and the Unicode line and paragraph separators.
        const bool control = lead < 0x20 || lead == 0x7F ||
                             (length == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0) ||
                             character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9";
        // C1 characters are C2 followed by 80 to 9F. For example, "a\nb" comes back as "a",
        // U+FFFD, "b".
        line += control ? kReplacement : character;
    }
    return line;
}

} // namespace lumora::ftp
