// TLS on the session: the key the user trusts, what the session's security
// is, and the certificate of a server that failed verification, read by an
// anonymous probe.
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

// The certificate of a server that failed verification, read on a
// connection of its own that checks nothing and logs in anonymously, so
// that the user's password never goes to a server not yet trusted.
void FtpClient::Impl::readRejectedCertificate()
{
    CURL* probe = curl_easy_init();
    if (!probe)
        return;
    curl_easy_setopt(probe, CURLOPT_URL, rootUrl().c_str());
    curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(probe, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(probe, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(probe, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(probe, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(probe, CURLOPT_USERNAME, "anonymous");
    curl_easy_setopt(probe, CURLOPT_PASSWORD, "lumora@");
    auto ms = std::max<long>(1, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(probe, CURLOPT_TIMEOUT_MS, ms);
    // Window events and a cancel reach the probe as they reach any request.
    curl_easy_setopt(probe, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(probe, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(
        probe, CURLOPT_XFERINFOFUNCTION, +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            auto* self = static_cast<Impl*>(user);
            if (self->m_progress && !self->m_aborting)
                self->m_progress(0, 0);
            return self->m_aborting ? 1 : 0;
        });
    curl_easy_perform(probe);
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CERTINFO, &chain) == CURLE_OK && chain && chain->num_of_certs > 0) {
        std::vector<std::string> fields;
        for (curl_slist* field = chain->certinfo[0]; field; field = field->next)
            fields.emplace_back(field->data);
        m_rejected = certificateFromFields(fields);
    }
    curl_easy_cleanup(probe);
}

void FtpClient::setTrustedKey(const std::string& pin)
{
    m_impl->m_trustedKey = pin;
}

const std::string& FtpClient::trustedKey() const
{
    return m_impl->m_trustedKey;
}

void FtpClient::setTlsRequired(bool required)
{
    m_impl->m_tlsRequired = required;
}

bool FtpClient::tlsRequired() const
{
    return m_impl->m_tlsRequired;
}

const FtpSecurity& FtpClient::security() const
{
    return m_impl->m_security;
}

} // namespace lumora::ftp
