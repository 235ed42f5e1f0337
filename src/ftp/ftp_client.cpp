// The FTP client over libcurl.
//
// One easy handle serves the whole session, so libcurl keeps the control
// connection open between operations. Operations are driven through libcurl's
// multi interface from our own loop, which waits for the sockets at most a few
// milliseconds at a time and lets the caller's progress callback run window
// events in between (measured against pyftpdlib on loopback, this loop also
// avoids the stalls of curl_easy_perform on a reused connection).
//
// Timing is ours too: libcurl's own reply and speed limits would give up on a
// slow line while the last bytes of an upload still drain from the socket, so
// its limits are set far off and the loop watches what moves instead: replies,
// bytes received, and (on Linux) the bytes sent that the other end has not
// acknowledged yet. A data connection that libcurl closes with bytes still on
// their way is only shut for writing and kept until they have drained.
//
// The current remote folder is ours: a list of path segments, in the bytes the
// server uses for names, changed only after the server let us into the new
// folder. Every request names its folder in full ("ftp://host/%2Fa/b/") and
// libcurl goes there with one CWD (or none when it is already there); nothing
// else ever changes the server's folder behind libcurl's back.
//
// On a plain (non-TLS) control connection an upload's own steps are our own
// commands on libcurl's connection, several in one write where safety allows
// (FtpCommandPath): an upload then costs five round trips instead of eight.
#include "ftp/ftp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "ftp/ftp_command_path.h"
#include "ftp/ftp_names.h"
#include "ftp/ftp_reason.h"
#include "ftp/ftp_reply.h"
#include "ftp/ftp_stall.h"
#include "platform/ftp_socket.h"
#include "platform/gbk.h"

namespace lumora::ftp {
namespace {

using platform::closeSocket;
using platform::connectResult;
using platform::connectToPeerPort;
using platform::receiveSome;
using platform::sendSome;
using platform::stopBothWays;
using platform::stopSending;
using platform::unacknowledged;
using platform::waitSockets;

constexpr auto kDefaultTimeout = std::chrono::milliseconds(15000);
// How long disconnecting waits for the server's goodbye.
constexpr auto kQuitLimit = std::chrono::milliseconds(2000);
// libcurl's own reply limit, far beyond our stall limit, which does the work.
constexpr long kCurlReplyLimitSeconds = 24 * 3600;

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

// A curl_slist that frees itself.
class CommandList {
public:
    CommandList() = default;
    CommandList(std::initializer_list<std::string> commands)
    {
        for (const auto& command : commands)
            m_list = curl_slist_append(m_list, command.c_str());
    }
    ~CommandList() { curl_slist_free_all(m_list); }
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

} // namespace

struct FtpClient::Impl final : FtpCommandPath::Session {
    enum class Sink { Discard, Memory, File };

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};

    std::string m_host;
    std::string m_user;
    std::string m_password;
    bool m_binary = true;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;

    bool m_connected = false;
    bool m_utf8Names = false;
    bool m_mlsd = false;
    // The login folder as the server named it; folders are kept from the root
    // when it is an absolute path, from the login folder otherwise.
    std::string m_entryPath;
    bool m_absolutePaths = true;
    std::vector<std::string> m_folder; // segments, in the server's bytes
    std::string m_folderText;          // UTF-8, for the windows

    std::filesystem::path m_localFile;
    std::string m_remoteFile;
    std::function<void(std::uint64_t, std::uint64_t)> m_progress;

    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_aborting{false};
    bool m_closeWhenDone = false; // disconnect() called during an operation
    bool m_connectionKept = false;
    std::string m_error;
    // The last failure as the reason mapping reads it.
    int m_lastCode = 0;
    std::string m_lastReply;
    bool m_lastLost = false;
    bool m_sessionLost = false; // see sessionLost()
    bool m_sizeRefused = false; // the server refuses SIZE: downloads go without it
    // TLS: the pin of a key the user trusts, and a certificate that was refused.
    std::string m_trustedKey;
    std::optional<FtpCertificate> m_rejected;
    bool m_tlsRequired = false; // even for a plain host: it spoke TLS before
    bool m_allowTls13 = false;  // the server speaks TLS 1.3 only
    bool m_usePin = false;      // this login stands on the trusted key
    bool m_pinInForce = false;  // ...and the TLS library took it
    bool m_dataRefused = false; // the last failure: PROT P refused after AUTH TLS
    FtpSecurity m_security;

    // The running request. What prepare() sets afresh for each one is in
    // m_request.
    struct Request {
        Sink sink = Sink::Discard;
        std::FILE* file = nullptr;
        bool fileFailed = false;
        bool asciiUpload = false;
        bool previousWasCr = false; // an ASCII upload's last byte read was a CR
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        // What moves, for the stall limit.
        std::uint64_t sentNow = 0;
        std::uint64_t sendTotal = 0;
        std::uint64_t receivedNow = 0;
        bool stalled = false;   // the request hit the stall limit
        bool delivered = false; // the other end has every byte sent (our own path)
    };
    Request m_request;
    std::vector<std::string> m_replies;
    std::optional<ListingReader> m_listing; // the listing arriving, while list() runs
    std::vector<std::string> m_unknownLines;
    std::filesystem::path m_filePath;
    // ASCII transfers set TYPE A themselves (libcurl's own ASCII mode turns
    // line ends the Unix way); the next request puts the server back to TYPE I,
    // which is what libcurl then believes it to be.
    CommandList m_typeAscii{"TYPE A"};
    CommandList m_typeBinary{"TYPE I"};
    bool m_serverInAscii = false;
    std::vector<char> m_raw;

    // What moves, for the stall limit.
    std::vector<Socket> m_sockets;  // open sockets, libcurl's and our data connections
    std::vector<Socket> m_draining; // closed by libcurl, bytes still on the way
    FtpStallWatch m_stall;

    // Our own commands on libcurl's connection, for uploads and renames.
    std::string m_requestFolderUrl; // the folder of libcurl's running request
    FtpCommandPath m_path{*this};
    std::chrono::steady_clock::time_point m_ownLastCall; // the callback's last run on that path

    ~Impl()
    {
        closeHandles();
        closeDrained(true);
    }

    // Marks the client busy for one operation; a second operation started while
    // one runs (from the progress callback) is refused at once.
    class Operation {
    public:
        explicit Operation(Impl& impl) : m_impl(impl)
        {
            if (impl.m_busy) {
                impl.m_error = "Another FTP operation is still running.";
                return;
            }
            impl.m_busy = true;
            impl.m_aborting = false;
            impl.m_lastCode = 0;
            impl.m_lastReply.clear();
            impl.m_lastLost = false;
            m_started = true;
        }
        ~Operation()
        {
            if (!m_started)
                return;
            m_impl.m_busy = false;
            m_impl.m_aborting = false;
            if (m_impl.m_closeWhenDone) {
                m_impl.m_closeWhenDone = false;
                m_impl.closeHandles();
            }
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        explicit operator bool() const { return m_started; }

    private:
        Impl& m_impl;
        bool m_started = false;
    };

    // --- names -------------------------------------------------------------

    bool toWire(const std::string& name, std::string& wire)
    {
        auto bytes = nameOnWire(name, m_utf8Names, m_error);
        if (!bytes)
            return false;
        wire = std::move(*bytes);
        return true;
    }

    std::string fromWire(std::string_view wire) const { return nameFromWire(wire, m_utf8Names); }

    // A name of a file or folder in the current folder.
    bool plainName(const std::string& name, std::string& wire)
    {
        if (!isPlainRemoteName(name)) {
            m_error = "\"" + name + "\" is not a name in the current remote folder.";
            return false;
        }
        return toWire(name, wire);
    }

    static std::string escape(const std::string& wire) { return percentEncoded(wire); }
    std::string scheme() const { return hostScheme(m_host); }
    std::string hostPart() const { return hostWithoutScheme(m_host); }
    std::string rootUrl() const { return ftp::rootUrl(m_host); }
    std::string folderUrl(const std::vector<std::string>& segments) const
    {
        return ftp::folderUrl(m_host, segments, m_absolutePaths);
    }

    std::string describeFolder(const std::vector<std::string>& segments) const
    {
        std::string text = m_absolutePaths ? "/" : fromWire(m_entryPath);
        for (const auto& segment : segments) {
            if (!text.empty() && text.back() != '/')
                text += '/';
            text += fromWire(segment);
        }
        return text.empty() ? "/" : text;
    }

    // --- the session ---------------------------------------------------------

    void closeHandles()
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

    bool openHandles()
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
                         m_allowTls13 ? static_cast<long>(CURL_SSLVERSION_DEFAULT)
                                      : static_cast<long>(CURL_SSLVERSION_DEFAULT) |
                                            static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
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
    void prepare(const std::string& folder, const std::string& name = {})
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

    void useTransferType()
    {
        if (m_binary)
            return;
        curl_easy_setopt(m_easy, CURLOPT_PREQUOTE, m_typeAscii.get());
        // The binary size would cut an ASCII download short, and some servers
        // refuse SIZE in ASCII mode: do without.
        curl_easy_setopt(m_easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        m_serverInAscii = true;
    }

    CURLcode run(bool callBack = true)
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
    std::optional<std::uint64_t> inFlight() const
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
    bool stalled()
    {
        return m_stall.stalled(StallClock::now(),
                               {m_request.sentNow, m_request.sendTotal, m_request.receivedNow, m_replies.size(),
                                inFlight(), m_request.delivered},
                               m_timeout);
    }

    // Closes the sockets kept for their last bytes: those drained, or all.
    void closeDrained(bool all)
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
    bool finish(CURLcode result, const std::string& what)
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

    // The certificate of a server that failed verification, read on a
    // connection of its own that checks nothing and logs in anonymously, so
    // that the user's password never goes to a server not yet trusted.
    void readRejectedCertificate()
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

    // Whether libcurl kept the control connection after the last request.
    bool connectionAlive() const { return m_connectionKept; }

    static bool lostConnection(CURLcode result)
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
    bool endedSession(CURLcode result) const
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
    CURLcode logIn(bool askFeatures)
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
    bool logInAgain()
    {
        auto reason = m_error;
        bool ok = logIn(false) == CURLE_OK;
        m_error = reason;
        if (!ok)
            m_error += " The connection was lost.";
        return ok;
    }

    std::string lastErrorReply() const
    {
        for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
            if (it->size() >= 4 && (it->front() == '4' || it->front() == '5') && (*it)[3] == ' ')
                return *it;
        return {};
    }

    // Whether the request's last reply refused it, though libcurl let it pass.
    bool listingRefused() const
    {
        for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
            if (it->size() >= 4 && (*it)[3] == ' ' && std::isdigit(static_cast<unsigned char>(it->front())))
                return it->front() == '4' || it->front() == '5';
        return false;
    }

    bool ready()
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
    bool visit(const std::vector<std::string>& segments, std::initializer_list<std::string> commands,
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

    void readFeatures()
    {
        m_utf8Names = false;
        m_mlsd = false;
        bool inFeatures = false;
        bool answered = false;
        for (const auto& line : m_replies) {
            answered = answered || line.starts_with("211");
            if (line.starts_with("211-")) {
                inFeatures = true;
                continue;
            }
            if (!inFeatures)
                continue;
            if (line.starts_with("211 "))
                break;
            auto begin = std::min(line.find_first_not_of(' '), line.size());
            std::string feature = line.substr(begin, line.find(' ', begin) - begin);
            std::transform(feature.begin(), feature.end(), feature.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (feature == "UTF8")
                m_utf8Names = true;
            else if (feature == "MLST" || feature == "MLSD")
                m_mlsd = true;
        }
        std::string account = hostWithoutScheme(m_host);
        std::transform(account.begin(), account.end(), account.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        m_utf8Names =
            settledNameEncoding(account + "\n" + m_user, answered ? std::optional<bool>(m_utf8Names) : std::nullopt);
    }

    // The upload; with `storedSize`, SIZE follows on the same control
    // connection once the server has confirmed the transfer (libcurl sends
    // post-transfer commands only after a complete upload). The star lets a
    // refused SIZE leave the upload a success with no size. ASCII uploads put
    // the server back to TYPE I first, as servers refuse SIZE in ASCII mode.
    bool store(std::optional<std::uint64_t>* storedSize)
    {
        if (storedSize)
            storedSize->reset();
        Operation operation(*this);
        std::string wire;
        if (!operation || !ready() || !plainName(m_remoteFile, wire))
            return false;
        std::error_code ec;
        auto size = std::filesystem::file_size(m_localFile, ec);
        std::FILE* file = ec ? nullptr : openFile(m_localFile, false);
        if (!file) {
            m_error = "Cannot read the local file " + m_localFile.string() + ".";
            return false;
        }
        if (storedSize && ownPathUsable()) {
            ownBegin(size);
            const auto outcome = m_path.store(wire, file, *storedSize);
            if (outcome != FtpCommandPath::Outcome::NotHere) {
                std::fclose(file);
                if (outcome != FtpCommandPath::Outcome::Done)
                    storedSize->reset();
                if (!ownFinish(outcome, CURLE_UPLOAD_FAILED, "Cannot upload \"" + m_remoteFile + "\""))
                    return false;
                measureByListing(storedSize, wire);
                return true;
            }
            std::rewind(file);
        }
        prepare(folderUrl(m_folder), escape(wire));
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
        useTransferType();
        if (m_binary)
            curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        CommandList measure = !storedSize ? CommandList{}
                              : m_binary  ? CommandList{"*SIZE " + wire}
                                          : CommandList{"*TYPE I", "*SIZE " + wire};
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, measure.get());
        m_request.file = file;
        m_request.asciiUpload = !m_binary;
        auto result = run();
        bool readFailed = std::ferror(file) != 0;
        std::fclose(file);
        m_request.file = nullptr;
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
        if (readFailed && result == CURLE_OK)
            result = CURLE_READ_ERROR;
        if (!finish(result, "Cannot upload \"" + m_remoteFile + "\""))
            return false;
        if (storedSize)
            *storedSize = reportedSize();
        measureByListing(storedSize, wire);
        return true;
    }

    // Where the server refused SIZE after an upload, its listing tells what it stored.
    void measureByListing(std::optional<std::uint64_t>* storedSize, const std::string& wire)
    {
        if (storedSize && !*storedSize && m_connected && !m_aborting)
            *storedSize = sizeByListing(wire);
    }

    // The size of a file in the current folder as the folder's listing gives
    // it, for servers that refuse SIZE: MLST where the server has it, else
    // LIST of that one name. Empty when neither names the file.
    std::optional<std::uint64_t> sizeByListing(const std::string& wire)
    {
        const auto error = m_error;
        std::optional<std::uint64_t> size;
        prepare(folderUrl(m_folder));
        if (m_mlsd) {
            curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
            CommandList mlst{"MLST " + wire};
            curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, mlst.get());
            const auto result = run();
            curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
            if (result == CURLE_OK)
                size = fileSizeInMlstReply(m_replies);
        } else {
            const std::string command = "LIST " + wire;
            curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, command.c_str());
            CommandList ascii{"*TYPE A"};
            if (m_path.typeChanged())
                curl_easy_setopt(m_easy, CURLOPT_QUOTE, ascii.get());
            m_request.sink = Sink::Memory;
            m_listing.emplace(FtpListingFormat::List);
            const auto result = run();
            curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, nullptr);
            if (result == CURLE_OK)
                m_path.listingTypeSet();
            if (result == CURLE_OK && !listingRefused() && m_listing->finish())
                for (const auto& entry : m_listing->entries())
                    if (entry.name == wire && entry.attributes == kFtpFile)
                        size = entry.size;
            m_listing.reset();
            m_request.sink = Sink::Discard;
        }
        m_error = error;
        return size;
    }

    // --- our own commands (FtpCommandPath) -----------------------------------

    bool ownPathUsable() const { return m_connected && m_easy && m_path.usable(m_binary, folderUrl(m_folder)); }

    // The start of one of our operations, as prepare() is for libcurl's.
    void ownBegin(std::uint64_t sendTotal)
    {
        m_errorBuffer[0] = '\0';
        m_replies.clear();
        m_request = {};
        m_request.total = sendTotal;
        m_request.sendTotal = sendTotal;
        m_stall.start(StallClock::now());
        m_ownLastCall = {};
    }

    // Ends one of our operations as finish() ends libcurl's.
    bool ownFinish(FtpCommandPath::Outcome outcome, CURLcode refusal, const std::string& what)
    {
        using Outcome = FtpCommandPath::Outcome;
        if (outcome == Outcome::Done)
            return true;
        CURLcode result = outcome == Outcome::Refused ? refusal : m_path.failure();
        if (result == CURLE_OK)
            result = CURLE_WEIRD_SERVER_REPLY;
        if (outcome == Outcome::Failed) {
            // The connection's state is unknown: it goes, and the session
            // with it (see finish()).
            m_path.drop();
            m_connectionKept = false;
            if (!m_path.failureText().empty())
                std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s", m_path.failureText().c_str());
            else if (result == CURLE_WEIRD_SERVER_REPLY)
                std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s",
                              m_path.together() ? "The server's reply does not fit the command."
                                                : "The server mishandles commands sent together.");
        }
        return finish(result, what);
    }

    void moved(std::uint64_t received, std::uint64_t sent) override
    {
        m_request.receivedNow += received;
        m_request.sentNow += sent;
    }

    bool turn(CURLcode& code) override
    {
        if (m_request.sendTotal > 0) {
            const std::uint64_t queued = inFlight().value_or(0);
            m_request.done = std::max(m_request.done, m_request.sentNow > queued ? m_request.sentNow - queued : 0);
            m_request.done = std::min(m_request.done, m_request.total);
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_progress && !m_aborting && now - m_ownLastCall >= std::chrono::milliseconds(kTurnMs / 2)) {
            m_ownLastCall = now;
            m_progress(m_request.done, m_request.total);
        }
        if (m_aborting) {
            code = CURLE_ABORTED_BY_CALLBACK;
            return false;
        }
        if (stalled()) {
            m_request.stalled = true;
            code = CURLE_OPERATION_TIMEDOUT;
            return false;
        }
        return true;
    }

    void replyLine(const std::string& line) override { m_replies.push_back(line); }

    std::chrono::milliseconds stallLimit() const override { return m_timeout; }

    void delivered() override { m_request.delivered = true; }

    void dataConnection(Socket socket, bool open) override
    {
        if (open)
            m_sockets.push_back(socket);
        else
            std::erase(m_sockets, socket);
    }

    // The size in the last "213" reply of the request, the answer to SIZE.
    std::optional<std::uint64_t> reportedSize() const
    {
        for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
            if (it->starts_with("213 "))
                return sizeInReply(*it);
        return std::nullopt;
    }

    // --- libcurl callbacks ---------------------------------------------------

    static std::size_t onReply(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        self->m_replies.push_back(std::move(line));
        return size * count;
    }

    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        std::size_t bytes = size * count;
        switch (self->m_request.sink) {
        case Sink::Discard: return bytes;
        case Sink::Memory: return self->m_listing && self->m_listing->add({data, bytes}) ? bytes : 0;
        case Sink::File:
            if (!self->m_request.file) {
                // Opened at the first byte, so that a refused download leaves
                // the local file as it was.
                self->m_request.file = openFile(self->m_filePath, true);
                if (!self->m_request.file) {
                    self->m_request.fileFailed = true;
                    return 0;
                }
            }
            if (std::fwrite(data, 1, bytes, self->m_request.file) != bytes) {
                self->m_request.fileFailed = true;
                return 0;
            }
            return bytes;
        }
        return 0;
    }

    // ASCII uploads go out with CR LF line ends: a bare LF gains its CR.
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        std::size_t room = size * count;
        if (!self->m_request.file)
            return 0;
        if (!self->m_request.asciiUpload) {
            std::size_t got = std::fread(buffer, 1, room, self->m_request.file);
            if (got == 0 && std::ferror(self->m_request.file))
                return CURL_READFUNC_ABORT;
            return got;
        }
        self->m_raw.resize(std::max<std::size_t>(1, room / 2));
        std::size_t got = std::fread(self->m_raw.data(), 1, self->m_raw.size(), self->m_request.file);
        if (got == 0 && std::ferror(self->m_request.file))
            return CURL_READFUNC_ABORT;
        std::size_t out = 0;
        for (std::size_t i = 0; i < got; ++i) {
            char c = self->m_raw[i];
            if (c == '\n' && !self->m_request.previousWasCr)
                buffer[out++] = '\r';
            buffer[out++] = c;
            self->m_request.previousWasCr = c == '\r';
        }
        return out;
    }

    static int onSocketOpened(void* user, curl_socket_t socket, curlsocktype)
    {
        static_cast<Impl*>(user)->m_sockets.push_back(socket);
        return CURL_SOCKOPT_OK;
    }

    // A data connection closed with bytes still unacknowledged is shut for
    // writing instead (the server sees the end of the file all the same) and
    // kept, so that the wait for the server's reply can watch them drain.
    static int onSocketClosing(void* user, curl_socket_t socket)
    {
        auto* self = static_cast<Impl*>(user);
        std::erase(self->m_sockets, socket);
        self->m_path.socketClosing(socket);
        if (!self->m_aborting && self->m_easy && unacknowledged(socket).value_or(0) > 0) {
            stopSending(socket);
            self->m_draining.push_back(socket);
            return 0;
        }
        closeSocket(socket);
        return 0;
    }

    static int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                          curl_off_t uploadNow)
    {
        auto* self = static_cast<Impl*>(user);
        self->m_request.sentNow = static_cast<std::uint64_t>(std::max<curl_off_t>(0, uploadNow));
        self->m_request.receivedNow = static_cast<std::uint64_t>(std::max<curl_off_t>(0, downloadNow));
        if (uploadTotal > 0)
            self->m_request.sendTotal = static_cast<std::uint64_t>(uploadTotal);
        if (uploadTotal > 0 || uploadNow > 0) {
            // What the other end has, not what was handed to the socket.
            const std::uint64_t sent = self->m_request.sentNow;
            const std::uint64_t queued = self->inFlight().value_or(0);
            self->m_request.done = std::max(self->m_request.done, sent > queued ? sent - queued : 0);
            if (uploadTotal > 0)
                self->m_request.total = static_cast<std::uint64_t>(uploadTotal);
        } else {
            self->m_request.done = static_cast<std::uint64_t>(downloadNow);
            if (downloadTotal > 0)
                self->m_request.total = static_cast<std::uint64_t>(downloadTotal);
        }
        if (self->m_request.total > 0)
            self->m_request.done = std::min(self->m_request.done, self->m_request.total);
        // libcurl waits for some replies inside one call, coming back here
        // about once a second: the stall limit and abort() count there too.
        if (!self->m_aborting && self->m_busy && self->stalled())
            self->m_request.stalled = true;
        return self->m_aborting || self->m_request.stalled ? 1 : 0;
    }
};

FtpClient::FtpClient() : m_impl(std::make_unique<Impl>()) {}
FtpClient::~FtpClient() = default;

void FtpClient::setHost(const std::string& host)
{
    m_impl->m_host = host;
}
const std::string& FtpClient::host() const
{
    return m_impl->m_host;
}
void FtpClient::setUserName(const std::string& user)
{
    m_impl->m_user = user;
}
void FtpClient::setPassword(const std::string& password)
{
    m_impl->m_password = password;
}
void FtpClient::setBinary(bool binary)
{
    m_impl->m_binary = binary;
}
bool FtpClient::binary() const
{
    return m_impl->m_binary;
}

void FtpClient::copySettingsFrom(const FtpClient& other)
{
    auto& d = *m_impl;
    const auto& o = *other.m_impl;
    d.m_host = o.m_host;
    d.m_user = o.m_user;
    d.m_password = o.m_password;
    d.m_binary = o.m_binary;
    d.m_timeout = o.m_timeout;
    d.m_path.learnFrom(o.m_path);
    // Each further connection is held to what the first was: TLS where it was
    // seen, the key the user trusted, checked on each.
    d.m_trustedKey = o.m_trustedKey;
    d.m_tlsRequired = o.m_tlsRequired;
    d.m_allowTls13 = o.m_allowTls13;
}

void FtpClient::followFolder(const FtpClient& other)
{
    auto& d = *m_impl;
    const auto& o = *other.m_impl;
    if (d.m_absolutePaths != o.m_absolutePaths || d.m_entryPath != o.m_entryPath)
        return;
    d.m_folder = o.m_folder;
    d.m_folderText = o.m_folderText;
}
void FtpClient::shareLineWith(const FtpClient& other)
{
    m_impl->m_stall.useLine(other.m_impl->m_stall.line());
}

void FtpClient::setTimeout(std::chrono::milliseconds limit)
{
    m_impl->m_timeout = limit;
}

bool FtpClient::connect()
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

const std::string& FtpClient::remoteFolder() const
{
    return m_impl->m_folderText;
}

bool FtpClient::changeRemoteFolder(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    if (!operation || !d.ready())
        return false;
    if (name.empty()) {
        d.m_error = "No folder name given.";
        return false;
    }
    std::string wire;
    if (!d.toWire(name, wire))
        return false;

    auto target = d.m_folder;
    std::string_view rest = wire;
    if (rest.front() == '/' && d.m_absolutePaths)
        target.clear();
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!target.empty() && target.back() != "..")
                target.pop_back();
            else if (!d.m_absolutePaths)
                target.emplace_back(part);
            continue;
        }
        target.emplace_back(part);
    }
    if (!d.visit(target, {}, "Cannot change to folder \"" + name + "\""))
        return false;
    d.m_folder = std::move(target);
    d.m_folderText = d.describeFolder(d.m_folder);
    return true;
}

bool FtpClient::makeRemoteFolder(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(name, wire))
        return false;
    return d.visit(d.m_folder, {"MKD " + wire}, "Cannot make folder \"" + name + "\"");
}

bool FtpClient::list(const std::string&, const std::function<void(const FtpEntry&)>& onEntry)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    if (!operation || !d.ready())
        return false;
    d.prepare(d.folderUrl(d.m_folder));
    curl_easy_setopt(d.m_easy, CURLOPT_CUSTOMREQUEST, d.m_mlsd ? "MLSD" : "LIST");
    // libcurl may believe the server still in TYPE A after its last listing.
    CommandList ascii{"*TYPE A"};
    if (d.m_path.typeChanged())
        curl_easy_setopt(d.m_easy, CURLOPT_QUOTE, ascii.get());
    d.m_request.sink = Impl::Sink::Memory;
    d.m_listing.emplace(d.m_mlsd ? FtpListingFormat::Mlsd : FtpListingFormat::List);
    d.m_unknownLines.clear();
    auto result = d.run();
    curl_easy_setopt(d.m_easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (result == CURLE_OK)
        d.m_path.listingTypeSet();
    if (result == CURLE_OK && d.listingRefused()) {
        // libcurl takes a 450 to LIST for a folder without files; a folder
        // the server did not list may hold anything.
        result = CURLE_FTP_COULDNT_RETR_FILE;
        std::snprintf(d.m_errorBuffer, sizeof d.m_errorBuffer, "%s", "the server did not complete the listing");
    }
    ListingReader listing = std::move(*d.m_listing);
    d.m_listing.reset();
    const bool complete = d.finish(result, "Cannot list " + d.m_folderText) && listing.finish();
    if (listing.overLimit())
        d.m_error = "Cannot list " + d.m_folderText + ": the listing holds more than " +
                    std::to_string(kListingLimit >> 20) + " MB.";
    if (!complete || listing.overLimit())
        return false;
    for (const auto& line : listing.unknownLines())
        d.m_unknownLines.push_back(d.fromWire(line));
    for (auto& entry : listing.entries()) {
        if (!roundTrips(entry.name, d.m_utf8Names)) {
            // Its name read in this session's encoding would not find the
            // file again: told, never passed on garbled.
            d.m_unknownLines.push_back(d.fromWire(entry.name));
            continue;
        }
        entry.name = d.fromWire(entry.name);
        if (onEntry)
            onEntry(entry);
    }
    return true;
}

void FtpClient::setLocalFile(const std::filesystem::path& file)
{
    m_impl->m_localFile = file;
}
void FtpClient::setRemoteFile(const std::string& name)
{
    m_impl->m_remoteFile = name;
}

bool FtpClient::upload()
{
    return m_impl->store(nullptr);
}

bool FtpClient::upload(std::optional<std::uint64_t>& storedSize)
{
    return m_impl->store(&storedSize);
}

bool FtpClient::download()
{
    std::optional<std::uint64_t> ignored;
    return download(ignored);
}

bool FtpClient::download(std::optional<std::uint64_t>& serverSize)
{
    serverSize.reset();
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(d.m_remoteFile, wire))
        return false;
    d.prepare(d.folderUrl(d.m_folder), d.escape(wire));
    d.useTransferType();
    if (d.m_sizeRefused)
        curl_easy_setopt(d.m_easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    d.m_request.sink = Impl::Sink::File;
    d.m_filePath = d.m_localFile;
    auto result = d.run();
    if (result == CURLE_REMOTE_FILE_NOT_FOUND && d.m_binary && !d.m_sizeRefused && !d.m_request.file &&
        d.connectionAlive()) {
        // libcurl asks SIZE first and takes a refusal of it (550) for a
        // missing file: RETR alone tells.
        d.prepare(d.folderUrl(d.m_folder), d.escape(wire));
        curl_easy_setopt(d.m_easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        d.m_request.sink = Impl::Sink::File;
        result = d.run();
        d.m_sizeRefused = result == CURLE_OK;
    }
    bool fileFailed = d.m_request.fileFailed;
    if (result == CURLE_OK && !d.m_request.file && !fileFailed) {
        // An empty remote file sends no data; its local copy is empty too.
        d.m_request.file = openFile(d.m_filePath, true);
        fileFailed = !d.m_request.file;
    }
    if (d.m_request.file && std::fclose(d.m_request.file) != 0)
        fileFailed = true;
    d.m_request.file = nullptr;
    d.m_request.sink = Impl::Sink::Discard;
    if (fileFailed) {
        d.m_error = "Cannot write the local file " + d.m_filePath.string() + ".";
        d.m_lastCode = CURLE_WRITE_ERROR;
        if (!d.connectionAlive() && (d.m_aborting || !d.logInAgain()))
            d.m_connected = false;
        return false;
    }
    if (!d.finish(result, "Cannot download \"" + d.m_remoteFile + "\""))
        return false;
    // libcurl asked SIZE before RETR on this request (binary mode only).
    curl_off_t size = -1;
    if (d.m_binary && curl_easy_getinfo(d.m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) == CURLE_OK && size >= 0)
        serverSize = static_cast<std::uint64_t>(size);
    return true;
}

bool FtpClient::renameRemote(const std::string& from, const std::string& to)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wireFrom;
    std::string wireTo;
    if (!operation || !d.ready() || !d.plainName(from, wireFrom) || !d.plainName(to, wireTo))
        return false;
    const std::string what = "Cannot rename \"" + from + "\" to \"" + to + "\"";
    if (d.ownPathUsable()) {
        d.ownBegin(0);
        return d.ownFinish(d.m_path.rename(wireFrom, wireTo), CURLE_QUOTE_ERROR, what);
    }
    return d.visit(d.m_folder, {"RNFR " + wireFrom, "RNTO " + wireTo}, what);
}

bool FtpClient::deleteRemote(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(name, wire))
        return false;
    return d.visit(d.m_folder, {"DELE " + wire}, "Cannot delete \"" + name + "\"");
}

std::optional<std::uint64_t> FtpClient::remoteSize(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(name, wire))
        return std::nullopt;
    d.prepare(d.folderUrl(d.m_folder), d.escape(wire));
    curl_easy_setopt(d.m_easy, CURLOPT_NOBODY, 1L);
    auto result = d.run();
    curl_off_t size = -1;
    if (d.finish(result, "Cannot read the size of \"" + name + "\"") &&
        curl_easy_getinfo(d.m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) == CURLE_OK && size >= 0)
        return static_cast<std::uint64_t>(size);
    if (result == CURLE_OK)
        d.m_error = "The server does not tell the size of \"" + name + "\".";
    // A server that refuses SIZE (some answer as if the file did not exist)
    // still lists the file.
    if (!d.m_connected || d.m_aborting)
        return std::nullopt;
    const auto failure = std::make_tuple(d.m_lastCode, d.m_lastReply, d.m_lastLost);
    if (auto listed = d.sizeByListing(wire)) {
        d.m_lastCode = 0;
        d.m_lastReply.clear();
        d.m_error.clear();
        return listed;
    }
    std::tie(d.m_lastCode, d.m_lastReply, d.m_lastLost) = failure;
    return std::nullopt;
}

void FtpClient::setProgressCallback(std::function<void(std::uint64_t, std::uint64_t)> callback)
{
    m_impl->m_progress = std::move(callback);
}

bool FtpClient::sendsCommandsTogether() const
{
    return m_impl->m_path.together();
}

void FtpClient::abort()
{
    if (m_impl->m_busy)
        m_impl->m_aborting = true;
}

const std::vector<std::string>& FtpClient::unknownListingLines() const
{
    return m_impl->m_unknownLines;
}

const std::string& FtpClient::lastError() const
{
    return m_impl->m_error;
}

std::string FtpClient::lastReason() const
{
    const auto& d = *m_impl;
    if (d.m_lastCode == 0 && d.m_lastReply.empty() && !d.m_lastLost)
        return d.m_error;
    if (d.m_lastCode == CURLE_USE_SSL_FAILED && d.m_dataRefused)
        return kReasonDataInClear;
    return ftpReason({d.m_lastCode, d.m_lastReply, d.m_lastLost});
}

int FtpClient::lastResultCode() const
{
    return m_impl->m_lastCode;
}

const std::string& FtpClient::lastReply() const
{
    return m_impl->m_lastReply;
}

bool FtpClient::connect(const std::atomic<bool>& cancel)
{
    auto& d = *m_impl;
    auto windowCallback = std::exchange(d.m_progress, [&d, &cancel](std::uint64_t, std::uint64_t) {
        if (cancel.load())
            d.m_aborting = true;
    });
    const bool connected = !cancel.load() && connect();
    if (cancel.load() && !connected)
        d.m_lastCode = CURLE_ABORTED_BY_CALLBACK;
    d.m_progress = std::move(windowCallback);
    return connected;
}

bool FtpClient::reconnect()
{
    auto& d = *m_impl;
    if (d.m_busy) {
        d.m_error = "Another FTP operation is still running.";
        return false;
    }
    const auto folder = d.m_folder;
    const bool absolute = d.m_absolutePaths;
    const auto entry = d.m_entryPath;
    if (!connect())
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

void FtpClient::setTrustedKey(const std::string& pin)
{
    m_impl->m_trustedKey = pin;
}

const std::string& FtpClient::trustedKey() const
{
    return m_impl->m_trustedKey;
}

const std::optional<FtpCertificate>& FtpClient::rejectedCertificate() const
{
    return m_impl->m_rejected;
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
