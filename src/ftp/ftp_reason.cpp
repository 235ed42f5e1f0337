#include "ftp/ftp_reason.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace lumora::ftp {
namespace {

// The reply's three-digit code, 0 when the line does not start with one.
int replyCode(std::string_view reply)
{
    if (reply.size() < 3 || !std::all_of(reply.begin(), reply.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

// Servers that refuse clear text say so in their own words: vsftpd "Non-anonymous
// sessions must use encryption.", pyftpdlib "SSL/TLS required on the control
// channel.", others "534 Policy requires SSL.".
bool asksForTls(std::string_view reply)
{
    const int code = replyCode(reply);
    if (code == 534)
        return true;
    if (code / 100 != 5 && code / 100 != 4)
        return false;
    std::string lower(reply);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : {"ssl", "tls", "encrypt", "secure"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

std::string ftpReason(const FtpFailure& failure)
{
    const auto code = static_cast<CURLcode>(failure.curlCode);
    if (asksForTls(failure.reply))
        return kReasonTlsRequired;
    // The server said it is closing the session (an idle timeout, a restart),
    // whatever libcurl made of the silence that followed.
    if (replyCode(failure.reply) == 421)
        return kReasonLost;
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK: return kReasonStopped;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kReasonBadHost;
    case CURLE_COULDNT_RESOLVE_HOST: return kReasonUnknownHost;
    // Refused at the first connect; refused when a lost session tried again.
    case CURLE_COULDNT_CONNECT: return failure.connectionLost ? kReasonLost : kReasonRefused;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT: return kReasonTimeout;
    case CURLE_USE_SSL_FAILED: return kReasonTlsRefused;
    case CURLE_PEER_FAILED_VERIFICATION: return kReasonCertificate;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return kReasonCertificateChanged;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED: return kReasonTls;
    case CURLE_WRITE_ERROR: return kReasonLocalWrite;
    case CURLE_READ_ERROR: return kReasonLocalRead;
    default: break;
    }
    switch (replyCode(failure.reply)) {
    case 452:
    case 552: return kReasonFull;
    case 530: return kReasonLogin;
    default: break;
    }
    switch (code) {
    case CURLE_LOGIN_DENIED: return kReasonLogin;
    case CURLE_REMOTE_FILE_NOT_FOUND: return kReasonNoSuchFile;
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED: return kReasonDataConnection;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return kReasonLost;
    default: break;
    }
    if (failure.connectionLost)
        return kReasonLost;
    if (!failure.reply.empty())
        return "服务器回答: " + failure.reply;
    if (code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_UPLOAD_FAILED || code == CURLE_QUOTE_ERROR)
        return kReasonDenied;
    return code == CURLE_OK ? std::string(kReasonDenied) : std::string(curl_easy_strerror(code));
}

} // namespace lumora::ftp
