// The session behind FtpClient: names on the wire, libcurl's handles, one
// request driven through the multi interface under our stall limit, and the
// way a failure becomes ours (see ftp_session.h).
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

void initialiseCurl()
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
}

std::FILE* openFile(const std::filesystem::path& file, bool write)
{
#ifdef _WIN32
    return ::_wfopen(file.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(file.c_str(), write ? "wb" : "rb");
#endif
}

bool FtpClient::Impl::toWire(const std::string& name, std::string& wire)
{
    auto bytes = nameOnWire(name, m_utf8Names, m_error);
    if (!bytes)
        return false;
    wire = std::move(*bytes);
    return true;
}

// A name of a file or folder in the current folder.
bool FtpClient::Impl::plainName(const std::string& name, std::string& wire)
{
    if (!isPlainRemoteName(name)) {
        m_error = "\"" + name + "\" is not a name in the current remote folder.";
        return false;
    }
    return toWire(name, wire);
}

std::string FtpClient::Impl::describeFolder(const std::vector<std::string>& segments) const
{
    std::string text = m_absolutePaths ? "/" : fromWire(m_entryPath);
    for (const auto& segment : segments) {
        if (!text.empty() && text.back() != '/')
            text += '/';
        text += fromWire(segment);
    }
    return text.empty() ? "/" : text;
}

void FtpClient::Impl::closeHandles()
{
    if (m_easy && m_multi && m_connected && connectionAlive()) {
        // Say QUIT ourselves, briefly: libcurl's own QUIT at cleanup would
        // wait the full reply time on a hung server, with no window events.
        prepare(rootUrl());
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        CommandList quit{"QUIT"};
        curl_easy_setopt(m_easy, CURLOPT_QUOTE, quit.get());
        curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::min<std::int64_t>(m_timeout.count(), kQuitLimit.count())));
        run(false);
        curl_easy_setopt(m_easy, CURLOPT_QUOTE, nullptr);
    }
    // libcurl says QUIT itself when it closes a connection, waiting for
    // the reply as long as the reply limit of the handle last added to
    // the multi handle allows: keep that short.
    if (m_easy && m_multi) {
        curl_easy_setopt(m_easy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(kQuitLimit).count()));
        if (curl_multi_add_handle(m_multi, m_easy) == CURLM_OK)
            curl_multi_remove_handle(m_multi, m_easy);
    }
    if (m_multi)
        curl_multi_cleanup(m_multi);
    if (m_easy)
        curl_easy_cleanup(m_easy);
    m_multi = nullptr;
    m_easy = nullptr;
    m_connected = false;
    m_path.connectionClosed();
}

bool FtpClient::Impl::openHandles()
{
    initialiseCurl();
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_easy || !m_multi) {
        closeHandles();
        m_error = "The FTP library cannot start.";
        return false;
    }
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Impl::onReply);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Impl::onData);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &Impl::onRead);
    curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    // TLS whenever offered; required for ftpes:// and ftps://, and for a
    // host that spoke TLS before. A certificate the system does not vouch
    // for fails the connection (no clear-text retry); a key the user
    // trusted stands in for the system's word where the system said no.
    const bool plainHost = scheme().empty() || scheme() == "ftp://";
    curl_easy_setopt(
        m_easy, CURLOPT_USE_SSL,
        static_cast<long>(plainHost && !m_tlsRequired && m_trustedKey.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(m_easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // At most TLS 1.2 unless the server speaks nothing older: servers such
    // as vsftpd 3.0.3 require each data connection to resume the control
    // connection's session and cannot do so under 1.3 ("522 SSL connection
    // failed: session reuse required").
    curl_easy_setopt(m_easy, CURLOPT_SSLVERSION,
                     m_allowTls13
                         ? static_cast<long>(CURL_SSLVERSION_DEFAULT)
                         : static_cast<long>(CURL_SSLVERSION_DEFAULT) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(m_easy, CURLOPT_CERTINFO, 1L);
    // Schannel checks revocation too; a list it cannot fetch (an offline
    // café network) must not fail a certificate that is otherwise good.
    curl_easy_setopt(m_easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // Only where the pin is in force does it stand in for the system's word.
    m_pinInForce = m_usePin && !m_trustedKey.empty() &&
                   curl_easy_setopt(m_easy, CURLOPT_PINNEDPUBLICKEY, m_trustedKey.c_str()) == CURLE_OK;
    if (m_pinInForce) {
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(m_easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(m_easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(m_easy, CURLOPT_FTP_CREATE_MISSING_DIRS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_USERNAME, m_user.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PASSWORD, m_password.c_str());
    // Replies and slow transfers are timed by our own stall limit.
    curl_easy_setopt(m_easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, kCurlReplyLimitSeconds);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTFUNCTION, &Impl::onSocketOpened);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onSocketClosing);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETDATA, this);
    return true;
}

// Every request starts from the same plain settings; `name` is a file in
// `folder`, which libcurl enters first.
void FtpClient::Impl::prepare(const std::string& folder, const std::string& name)
{
    const std::string url = folder + name;
    m_requestFolderUrl = folder;
    m_path.libcurlRequestStarts();
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(m_easy, CURLOPT_QUOTE, m_serverInAscii ? m_typeBinary.get() : nullptr);
    curl_easy_setopt(m_easy, CURLOPT_PREQUOTE, nullptr);
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(m_easy, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(m_easy, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
    // libcurl's connect limit counts from the request's start. It times the
    // login; once logged in, a request's data connection is timed by the
    // stall limit, which waits while the other connections on the line
    // move: on a slow line, replies and a connect starve behind their bytes.
    const long connectLimit =
        m_connected ? kCurlReplyLimitSeconds * 1000L : std::max<long>(1, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);
    m_serverInAscii = false;
    m_errorBuffer[0] = '\0';
    m_replies.clear();
    m_request = {};
}

void FtpClient::Impl::useTransferType()
{
    if (m_binary)
        return;
    curl_easy_setopt(m_easy, CURLOPT_PREQUOTE, m_typeAscii.get());
    // The binary size would cut an ASCII download short, and some servers
    // refuse SIZE in ASCII mode: do without.
    curl_easy_setopt(m_easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    m_serverInAscii = true;
}

CURLcode FtpClient::Impl::run(bool callBack)
{
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    auto lastCall = std::chrono::steady_clock::time_point();
    m_stall.start(StallClock::now(), m_replies.size());
    while (true) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool finished = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished)
            break;
        auto now = std::chrono::steady_clock::now();
        if (callBack && m_progress && !m_aborting && now - lastCall >= std::chrono::milliseconds(kTurnMs / 2)) {
            lastCall = now;
            m_progress(m_request.done, m_request.total);
        }
        if (m_aborting) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (stalled()) {
            m_request.stalled = true;
            break;
        }
        curl_multi_poll(m_multi, nullptr, 0, kTurnMs, nullptr);
    }
    if (m_request.stalled)
        result = CURLE_OPERATION_TIMEDOUT;
    // Asked while the handle still belongs to the multi handle, whose cache
    // holds the connection; once removed, libcurl no longer knows.
    // A request cut short takes its connection with it.
    Socket socket = kNoSocket;
    m_connectionKept = result != CURLE_ABORTED_BY_CALLBACK && !m_request.stalled &&
                       curl_easy_getinfo(m_easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != kNoSocket;
    // Between requests the connection is idle, every reply read: our own
    // commands may use it while libcurl's idea of its folder holds.
    const bool reusable = m_connectionKept && result == CURLE_OK;
    m_path.connectionIdle(reusable ? socket : kNoSocket, m_requestFolderUrl);
    curl_multi_remove_handle(m_multi, m_easy);
    closeDrained(m_aborting || m_request.stalled);
    return result;
}

// Bytes sent on every socket that the other end has yet to acknowledge.
std::optional<std::uint64_t> FtpClient::Impl::inFlight() const
{
    std::uint64_t total = 0;
    for (auto list : {&m_sockets, &m_draining})
        for (Socket socket : *list) {
            auto pending = unacknowledged(socket);
            if (!pending)
                return std::nullopt;
            total += *pending;
        }
    return total;
}

// True once nothing has moved for the stall limit (see FtpStallWatch).
bool FtpClient::Impl::stalled()
{
    return m_stall.stalled(StallClock::now(),
                           {m_request.sentNow, m_request.sendTotal, m_request.receivedNow, m_replies.size(), inFlight(),
                            m_request.delivered},
                           m_timeout);
}

// Closes the sockets kept for their last bytes: those drained, or all.
void FtpClient::Impl::closeDrained(bool all)
{
    std::erase_if(m_draining, [all](Socket socket) {
        if (!all && unacknowledged(socket).value_or(0) > 0)
            return false;
        closeSocket(socket);
        return true;
    });
}

// Turns libcurl's answer into ours; a connection that libcurl had to give
// up makes the client disconnected.
bool FtpClient::Impl::finish(CURLcode result, const std::string& what)
{
    if (result == CURLE_OK)
        return true;
    const bool wasConnected = m_connected;
    m_lastCode = m_request.stalled ? CURLE_OPERATION_TIMEDOUT : m_aborting ? CURLE_ABORTED_BY_CALLBACK : result;
    m_lastReply = fromWire(lastErrorReply());
    if (m_request.stalled) {
        m_error = what + ": nothing moved for " + std::to_string((m_timeout.count() + 999) / 1000) +
                  " s; the server or the line is gone.";
    } else if (m_aborting || result == CURLE_ABORTED_BY_CALLBACK) {
        m_error = what + ": stopped.";
    } else {
        m_error = what + ": " + (m_errorBuffer[0] ? std::string(m_errorBuffer) : curl_easy_strerror(result));
        auto reply = lastErrorReply();
        if (!reply.empty() && m_error.find(reply) == std::string::npos)
            m_error += " (server: " + fromWire(reply) + ")";
    }
    if (m_connected && endedSession(result)) {
        // However the end showed itself, libcurl may still hold the
        // connection; the next request would log in behind our back and
        // the transfer would count as refused on a live session.
        m_connected = false;
        m_path.connectionClosed();
    } else if (m_connected && !connectionAlive()) {
        // libcurl also drops the control connection after some plain
        // refusals (a failed CWD or quoted command); the session goes on
        // then on a new connection. A lost or stalled connection ends it.
        if (m_aborting || lostConnection(result) || !logInAgain())
            m_connected = false;
    }
    m_lastLost = wasConnected && !m_connected;
    m_sessionLost = m_sessionLost || m_lastLost;
    return false;
}

bool FtpClient::Impl::lostConnection(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_FAILED_INIT: return true;
    default: return false;
    }
}

// Whether the server ended the session during the request, whichever
// way that surfaced: a reset or the end of the control connection's
// stream (also where a final reply never came), or the server's own word
// that it closes (421) or cut the transfer off (426).
bool FtpClient::Impl::endedSession(CURLcode result) const
{
    switch (result) {
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return true;
    default: break;
    }
    const std::string reply = lastErrorReply();
    return reply.starts_with("421") || reply.starts_with("426");
}

// A request that only logs in (or, on a live connection, does nothing):
// the first one reads FEAT, later ones ask for UTF-8 names when offered.
CURLcode FtpClient::Impl::logIn(bool askFeatures)
{
    prepare(rootUrl());
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    CommandList commands = askFeatures   ? CommandList{"*FEAT"}
                           : m_utf8Names ? CommandList{"*OPTS UTF8 ON"}
                                         : CommandList{};
    curl_easy_setopt(m_easy, CURLOPT_QUOTE, commands.get());
    auto result = run();
    curl_easy_setopt(m_easy, CURLOPT_QUOTE, nullptr);
    return result;
}

// Logs in on a new control connection, keeping the error that made it necessary.
bool FtpClient::Impl::logInAgain()
{
    auto reason = m_error;
    bool ok = logIn(false) == CURLE_OK;
    m_error = reason;
    if (!ok)
        m_error += " The connection was lost.";
    return ok;
}

std::string FtpClient::Impl::lastErrorReply() const
{
    for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
        if (it->size() >= 4 && (it->front() == '4' || it->front() == '5') && (*it)[3] == ' ')
            return *it;
    return {};
}

// Whether the request's last reply refused it, though libcurl let it pass.
bool FtpClient::Impl::listingRefused() const
{
    for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
        if (it->size() >= 4 && (*it)[3] == ' ' && std::isdigit(static_cast<unsigned char>(it->front())))
            return it->front() == '4' || it->front() == '5';
    return false;
}

bool FtpClient::Impl::ready()
{
    if (!m_connected || !m_easy) {
        m_error = "Not connected to an FTP server.";
        m_lastLost = true;
        return false;
    }
    return true;
}

// A request without a body in `segments`' folder, optionally with
// commands sent there once libcurl is in that folder.
bool FtpClient::Impl::visit(const std::vector<std::string>& segments, std::initializer_list<std::string> commands,
                            const std::string& what)
{
    prepare(folderUrl(segments));
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    CommandList list(commands);
    if (list.get())
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, list.get());
    auto result = run();
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    return finish(result, what);
}

void FtpClient::Impl::readFeatures()
{
    m_extras = readFeatReply(m_replies);
    m_mlsd = m_extras.mlsd;
    std::string account = hostWithoutScheme(m_host);
    std::transform(account.begin(), account.end(), account.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    m_timeForm = TimeForm::Unknown;
    m_restRefused = false;
    m_utf8Names = settledNameEncoding(account + "\n" + m_user,
                                      m_extras.answered ? std::optional<bool>(m_extras.utf8) : std::nullopt);
}

Failure FtpClient::Impl::failure() const
{
    Failure failure{m_error, m_lastCode, m_lastReply, m_lastLost, m_rejected, {}};
    if (m_lastCode == 0 && m_lastReply.empty() && !m_lastLost)
        failure.reason = m_error;
    else if (m_lastCode == CURLE_USE_SSL_FAILED && m_dataRefused)
        failure.reason = kReasonDataInClear;
    else
        failure.reason = ftpReason({m_lastCode, m_lastReply, m_lastLost});
    return failure;
}

} // namespace lumora::ftp
