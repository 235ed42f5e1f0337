/*
 * Tests how ftpReason turns a libcurl code, the server's last reply line and a lost-connection
 * flag into the words shown to the user. It also tests the certificate helpers that hash,
 * base64-encode and read a certificate from a TLS library's fields. The reply line can outweigh
 * the code: a 421 reads as a lost connection even under a timeout code, and some 530 and 550 texts
 * ask for TLS. A refusal with no specific reason shows the server's own line, and an unmapped code
 * without a line falls back to libcurl's text.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>
#include <vector>

#include "ftp/ftp_certificate.h"
#include "ftp/ftp_reason.h"

namespace lumora::ftp {
namespace {

TEST(FtpReason, CommonCausesHaveTheirOwnWords)
{
    // Plain pointers, not FtpFailure and std::string: mingw's g++ 12 warns
    // falsely about a table of strings at -O3.
    struct Case {
        const char* what;
        // The anonymous struct holds the same three values, in the same order, as the braced
        // failure that ftpReason receives below.
        struct {
            int curlCode;
            const char* reply;
            bool connectionLost;
        } failure;
        const char* reason;
    };
    const Case cases[] = {
        {"wrong password", {CURLE_LOGIN_DENIED, "530 Authentication failed.", true}, kReasonLogin},
        {"refused login without a line", {CURLE_LOGIN_DENIED, "", true}, kReasonLogin},
        {"unknown host", {CURLE_COULDNT_RESOLVE_HOST, "", true}, kReasonUnknownHost},
        {"nobody listening", {CURLE_COULDNT_CONNECT, "", false}, kReasonRefused},
        {"server gone during the session", {CURLE_COULDNT_CONNECT, "", true}, kReasonLost},
        {"silent server", {CURLE_OPERATION_TIMEDOUT, "", true}, kReasonTimeout},
        {"vsftpd wants TLS",
         {CURLE_LOGIN_DENIED, "530 Non-anonymous sessions must use encryption.", true},
         kReasonTlsRequired},
        {"pyftpdlib wants TLS",
         {CURLE_LOGIN_DENIED, "550 SSL/TLS required on the control channel.", true},
         kReasonTlsRequired},
        {"policy", {CURLE_FTP_COULDNT_RETR_FILE, "534 Request denied for policy reasons.", false}, kReasonTlsRequired},
        {"ftpes:// to a clear server", {CURLE_USE_SSL_FAILED, "", true}, kReasonTlsRefused},
        {"self-signed", {CURLE_PEER_FAILED_VERIFICATION, "", true}, kReasonCertificate},
        {"changed key", {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "", true}, kReasonCertificateChanged},
        {"handshake", {CURLE_SSL_CONNECT_ERROR, "", true}, kReasonTls},
        {"idle timeout", {CURLE_FTP_COULDNT_RETR_FILE, "421 Timeout.", true}, kReasonLost},
        {"idle timeout read as silence", {CURLE_OPERATION_TIMEDOUT, "421 Timeout.", true}, kReasonLost},
        {"dropped", {CURLE_RECV_ERROR, "", true}, kReasonLost},
        {"lost after a plain refusal", {CURLE_QUOTE_ERROR, "", true}, kReasonLost},
        {"quota", {CURLE_UPLOAD_FAILED, "552 Disk quota exceeded.", false}, kReasonFull},
        {"disk full", {CURLE_UPLOAD_FAILED, "452 Insufficient storage space.", false}, kReasonFull},
        {"local disk", {CURLE_WRITE_ERROR, "", false}, kReasonLocalWrite},
        {"cancelled", {CURLE_ABORTED_BY_CALLBACK, "", true}, kReasonStopped},
        {"no such file", {CURLE_REMOTE_FILE_NOT_FOUND, "", false}, kReasonNoSuchFile},
        {"refused STOR says what the server said",
         {CURLE_UPLOAD_FAILED, "550 Not allowed to store this name.", false},
         "服务器回答: 550 Not allowed to store this name."},
        {"refused folder",
         {CURLE_REMOTE_ACCESS_DENIED, "550 Permission denied.", false},
         "服务器回答: 550 Permission denied."},
        {"refused without a line", {CURLE_REMOTE_ACCESS_DENIED, "", false}, kReasonDenied},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ftpReason({c.failure.curlCode, c.failure.reply, c.failure.connectionLost}), c.reason) << c.what;
}

TEST(FtpReason, UnmappedCodeWithoutALineGivesLibcurlsWords)
{
    // curl_easy_strerror gives libcurl's own text for a code, which is the fallback when nothing
    // else applies.
    EXPECT_EQ(ftpReason({CURLE_TOO_MANY_REDIRECTS, "", false}), curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
}

TEST(FtpCertificateMath, Sha256AndBase64MatchTheirStandards)
{
    EXPECT_EQ(base64Encode(sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(base64Encode(sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    // 56 bytes: the padding spills into a second block.
    EXPECT_EQ(base64Encode(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE=");
    // Lengths from 0 to 6 cover every remainder modulo 3, so each padding case is encoded and
    // decoded.
    for (std::string_view text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
        EXPECT_EQ(base64Decode(base64Encode(text)), text);
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    // The decoder skips the CR LF inside its input and accepts a trailing '=' as padding.
    EXPECT_EQ(base64Decode("Zm9v\r\nYmE="), "fooba");
}

// A certificate made with `openssl req -x509 -newkey ec`; its fingerprint and key
// pin are what `openssl x509 -fingerprint -sha256` and the pin recipe of libcurl's
// documentation give for it.
const char* const kFixturePem = "-----BEGIN CERTIFICATE-----\n"
                                "MIIBhDCCASmgAwIBAgIUGd874Ss+5XDWfmBNh/T9/XlaC9AwCgYIKoZIzj0EAwIw\n"
                                "FzEVMBMGA1UEAwwMZml4dHVyZS50ZXN0MB4XDTI2MTIxMzA1MTgyOVoXDTM2MTIx\n"
                                "MDA1MTgyOVowFzEVMBMGA1UEAwwMZml4dHVyZS50ZXN0MFkwEwYHKoZIzj0CAQYI\n"
                                "KoZIzj0DAQcDQgAENAEt3UNpYigOl0QQ+dYQWDFDLjLIyi48GgSNDYB/6YCixM3M\n"
                                "iJtmkQiLzT4pMuT+CATtdJeePKUGjb5iWU3DJqNTMFEwHQYDVR0OBBYEFFscY5NO\n"
                                "wNiQGwc7Iqf7wKY/H7O3MB8GA1UdIwQYMBaAFFscY5NOwNiQGwc7Iqf7wKY/H7O3\n"
                                "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAJc+4LjMCALGNAKS\n"
                                "0LUx+ohqSTVE7e3cTe6Fe7jGlMU7AiEAr6nlqJD1GhNHOaDUa5p6xjIuYr7bHTuy\n"
                                "Vc8Nd4v9A6Y=\n"
                                "-----END CERTIFICATE-----\n";

// Both spellings hold the same PEM, so each must give the same fingerprint and key pin. The fields
// differ in spacing around '=', in date format and key case, and in an extra Version field.
TEST(FtpCertificateMath, FieldsOfEitherTlsLibraryGiveTheCertificate)
{
    const std::vector<std::vector<std::string>> spellings = {
        // OpenSSL
        {"Subject:CN = fixture.test", "Issuer:CN = fixture.test", "Start date:Dec 13 05:18:29 2026 GMT",
         "Expire date:Dec 10 05:18:29 2036 GMT", std::string("Cert:") + kFixturePem},
        // Schannel
        {"Subject:CN=fixture.test", "Issuer:CN=fixture.test", "Version:2", "Start Date:2026-12-13 05:18:29 GMT",
         "Expire Date:2036-12-10 05:18:29 GMT", std::string("Cert:") + kFixturePem},
    };
    for (const auto& fields : spellings) {
        const auto certificate = certificateFromFields(fields);
        ASSERT_TRUE(certificate);
        // The fingerprint is 32 colon-separated upper-case hex pairs, one per byte of a SHA-256
        // digest of the certificate.
        EXPECT_EQ(certificate->fingerprint, "75:3F:EC:76:58:1E:8E:80:7A:20:8C:E1:43:53:2B:AF:0E:36:C7:80:6F:F6:0A:6D:"
                                            "18:E0:B9:6A:F2:80:1A:76");
        // The pin is "sha256//" followed by base64 of a SHA-256 digest, the form libcurl takes for
        // a pinned public key.
        EXPECT_EQ(certificate->keyPin, "sha256//+cJzB5Acze5+yGGy22wULGgC/BWFlEDcPDPYPy50ffg=");
        EXPECT_NE(certificate->subject.find("fixture.test"), std::string::npos);
        EXPECT_NE(certificate->validFrom.find("2026"), std::string::npos) << fields[3];
        EXPECT_NE(certificate->validUntil.find("2036"), std::string::npos) << fields[4];
    }
}

TEST(FtpCertificateMath, FieldsWithoutACertificateGiveNothing)
{
    EXPECT_FALSE(certificateFromFields({"Subject:CN=x", "Issuer:CN=x"}));
    // A PEM whose body is too short to hold a certificate gives nothing, just as a missing Cert
    // field does.
    EXPECT_FALSE(certificateFromFields({"Cert:-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----"}));
    // Input cut short must give an empty result rather than a partial one.
    EXPECT_TRUE(publicKeyInfo("\x30\x03\x02\x01").empty()) << "cut short";
}

} // namespace
} // namespace lumora::ftp
