// Logging in and out: the first connection with its TLS and its features,
// a fresh session after a lost one, and the goodbye.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "ftp/ftp_names.h"
#include "ftp/ftp_reason.h"
#include "ftp/ftp_reply.h"
#include "ftp/ftp_session.h"

namespace lumora::ftp {

bool FtpClient::logIn()
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    if (!operation)
        return false;
    d.closeHandles();

    auto hostPart = d.hostPart();
    d.m_rejected.reset();
    d.m_dataRefused = false;
    d.m_security = {};
    if (hostPart.empty() || hostPart.find_first_of(std::string_view("/?#@ \t\r\n\0", 10)) != std::string::npos) {
        d.m_lastCode = CURLE_URL_MALFORMAT;
        d.m_error = "\"" + d.m_host + "\" is not a host name.";
        return false;
    }
    if (hasLineBreakOrNul(d.m_user) || hasLineBreakOrNul(d.m_password)) {
        d.m_error = "The user name or password holds a line break.";
        return false;
    }
    // The system's word first: a trusted key counts only where the system
    // would not vouch for the certificate, and a server that speaks TLS 1.3
    // only is met there.
    bool usePin = false;
    std::string systemRefusal; // why the system would not vouch
    for (;;) {
        d.m_usePin = usePin;
        if (!d.openHandles())
            return false;
        // Log in without a transfer; FEAT's answer arrives through the reply callback.
        if (d.finish(d.logIn(true), "Cannot log in to " + d.m_host))
            break;
        const std::string words = d.m_errorBuffer[0] ? std::string(d.m_errorBuffer) : d.m_error;
        const int code = d.m_lastCode;
        // A required TLS that failed after AUTH was taken: PROT P refused.
        d.m_dataRefused = code == CURLE_USE_SSL_FAILED && acceptedAuth(d.m_replies);
        d.closeHandles();
        if (code == CURLE_SSL_CONNECT_ERROR && !d.m_allowTls13 && protocolVersionRefused(words)) {
            d.m_allowTls13 = true;
            continue;
        }
        // Schannel reports an untrusted root as a failed handshake.
        const bool untrusted = code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                               (code == CURLE_SSL_CONNECT_ERROR && isTrustFailure(words));
        if (untrusted && !usePin && !d.m_trustedKey.empty()) {
            systemRefusal = words;
            usePin = true;
            continue;
        }
        if (untrusted) {
            d.readRejectedCertificate();
            if (d.m_rejected) {
                d.m_rejected->problem = certificateProblem(usePin ? systemRefusal : words, *d.m_rejected);
                d.m_rejected->keyChanged = code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
            }
        }
        return false;
    }
    // Under an encrypted login, records in clear would be no better than a
    // clear login: the session is refused.
    if (d.scheme() != "ftps://" && dataProtectionRefused(d.m_replies)) {
        d.closeHandles();
        d.m_lastCode = CURLE_USE_SSL_FAILED;
        d.m_dataRefused = true;
        d.m_error = "Cannot log in to " + d.m_host + ": the server refused to protect the data connections (PROT P).";
        return false;
    }
    d.m_security.encrypted = d.scheme() == "ftps://" || acceptedAuth(d.m_replies);
    d.m_security.systemVerified = d.m_security.encrypted && !d.m_pinInForce;
    if (d.m_security.encrypted) {
        curl_certinfo* chain = nullptr;
        if (curl_easy_getinfo(d.m_easy, CURLINFO_CERTINFO, &chain) == CURLE_OK && chain && chain->num_of_certs > 0) {
            std::vector<std::string> fields;
            for (curl_slist* field = chain->certinfo[0]; field; field = field->next)
                fields.emplace_back(field->data);
            if (const auto certificate = certificateFromFields(fields))
                d.m_security.fingerprint = certificate->fingerprint;
        }
    }
    d.readFeatures();
    // Our own commands only where nobody but the server reads them: no TLS.
    d.m_path.setPlain((d.scheme().empty() || d.scheme() == "ftp://") &&
                      std::none_of(d.m_replies.begin(), d.m_replies.end(),
                                   [](const std::string& line) { return line.starts_with("234"); }));

    const char* entry = nullptr;
    curl_easy_getinfo(d.m_easy, CURLINFO_FTP_ENTRY_PATH, &entry);
    d.m_entryPath = entry ? entry : "";
    d.m_absolutePaths = d.m_entryPath.empty() || d.m_entryPath.front() == '/';
    d.m_folder.clear();
    if (d.m_absolutePaths) {
        std::string_view rest = d.m_entryPath;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            auto part = rest.substr(0, slash);
            if (!part.empty())
                d.m_folder.emplace_back(part);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
    }

    // Some servers switch to UTF-8 only when asked; a refusal changes nothing.
    if (d.m_utf8Names && !d.finish(d.logIn(false), "Cannot log in to " + d.m_host)) {
        d.closeHandles();
        return false;
    }
    d.m_folderText = d.describeFolder(d.m_folder);
    d.m_connected = true;
    d.m_sessionLost = false;
    d.m_sizeRefused = false;
    return true;
}

bool FtpClient::connected() const
{
    return m_impl->m_connected;
}

bool FtpClient::sessionLost() const
{
    return m_impl->m_sessionLost;
}

void FtpClient::disconnect()
{
    auto& d = *m_impl;
    d.m_sessionLost = false;
    if (d.m_busy) {
        // Called from inside an operation: stop it, and close once it has unwound.
        d.m_aborting = true;
        d.m_closeWhenDone = true;
        return;
    }
    d.closeHandles();
}

bool FtpClient::logIn(const std::atomic<bool>& cancel)
{
    auto& d = *m_impl;
    auto windowCallback = std::exchange(d.m_progress, [&d, &cancel](std::uint64_t, std::uint64_t) {
        if (cancel.load())
            d.m_aborting = true;
    });
    const bool connected = !cancel.load() && logIn();
    if (cancel.load() && !connected)
        d.m_lastCode = CURLE_ABORTED_BY_CALLBACK;
    d.m_progress = std::move(windowCallback);
    return connected;
}

bool FtpClient::logInAgain()
{
    auto& d = *m_impl;
    if (d.m_busy) {
        d.m_error = "Another FTP operation is still running.";
        return false;
    }
    const auto folder = d.m_folder;
    const bool absolute = d.m_absolutePaths;
    const auto entry = d.m_entryPath;
    if (!logIn())
        return false;
    if (d.m_absolutePaths != absolute || d.m_entryPath != entry || folder == d.m_folder)
        return true;
    // Back to the folder the session was in, as one visit from the login folder.
    Impl::Operation operation(d);
    if (!d.visit(folder, {}, "Cannot change to folder \"" + d.describeFolder(folder) + "\""))
        return false;
    d.m_folder = folder;
    d.m_folderText = d.describeFolder(folder);
    return true;
}

Result<void> FtpClient::connect()
{
    return m_impl->outcome(logIn());
}

Result<void> FtpClient::connect(const std::atomic<bool>& cancel)
{
    return m_impl->outcome(logIn(cancel));
}

Result<void> FtpClient::reconnect()
{
    return m_impl->outcome(logInAgain());
}

} // namespace lumora::ftp
