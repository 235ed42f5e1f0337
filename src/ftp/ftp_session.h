#pragma once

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
//
// This header is the FTP library's own: FtpClient's session and what its parts
// share; nothing outside src/ftp includes it.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "ftp/ftp_client.h"
#include "ftp/ftp_command_path.h"
#include "ftp/ftp_features.h"
#include "ftp/ftp_listing.h"
#include "ftp/ftp_names.h"
#include "ftp/ftp_stall.h"
#include "platform/ftp_socket.h"

namespace lumora::ftp {

using platform::closeSocket;
using platform::connectResult;
using platform::connectToPeerPort;
using platform::receiveSome;
using platform::sendSome;
using platform::stopBothWays;
using platform::stopSending;
using platform::unacknowledged;
using platform::waitSockets;

inline constexpr auto kDefaultTimeout = std::chrono::milliseconds(15000);
// How long disconnecting waits for the server's goodbye.
inline constexpr auto kQuitLimit = std::chrono::milliseconds(2000);
// libcurl's own reply limit, far beyond our stall limit, which does the work.
inline constexpr long kCurlReplyLimitSeconds = 24 * 3600;

void initialiseCurl();
std::FILE* openFile(const std::filesystem::path& file, bool write);
// A download's local file, cut to its first `keep` bytes, open for the rest.
std::FILE* openToAppend(const std::filesystem::path& file, std::uint64_t keep);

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
    void add(const std::string& command) { m_list = curl_slist_append(m_list, command.c_str()); }

private:
    curl_slist* m_list = nullptr;
};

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
    // What FEAT offered beyond plain FTP, and what the session learnt since:
    // the way this server takes a file's time, and whether it refused REST.
    FeatureReading m_extras;
    enum class TimeForm { Unknown, Mfmt, Mdtm, SiteUtime, None };
    TimeForm m_timeForm = TimeForm::Unknown;
    bool m_restRefused = false;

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
        // A resumed download: the local file keeps this many bytes, the rest
        // is appended (set only when resuming).
        std::optional<std::uint64_t> keep;
    };
    Request m_request;
    std::vector<std::string> m_replies;
    std::optional<ListingReader> m_listing; // the listing arriving, while list() runs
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

    // The last failure as a verb gives it back, and a verb's bool as its result.
    Failure failure() const;
    Result<void> outcome(bool ok) const { return ok ? Result<void>() : Result<void>(failure()); }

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
            impl.m_rejected.reset();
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

    bool toWire(const std::string& name, std::string& wire);

    std::string fromWire(std::string_view wire) const { return nameFromWire(wire, m_utf8Names); }

    // A name of a file or folder in the current folder.
    bool plainName(const std::string& name, std::string& wire);

    static std::string escape(const std::string& wire) { return percentEncoded(wire); }
    std::string scheme() const { return hostScheme(m_host); }
    std::string hostPart() const { return hostWithoutScheme(m_host); }
    std::string rootUrl() const { return ftp::rootUrl(m_host); }
    std::string folderUrl(const std::vector<std::string>& segments) const
    {
        return ftp::folderUrl(m_host, segments, m_absolutePaths);
    }

    std::string describeFolder(const std::vector<std::string>& segments) const;

    // --- the session ---------------------------------------------------------

    void closeHandles();

    bool openHandles();

    // Every request starts from the same plain settings; `name` is a file in
    // `folder`, which libcurl enters first.
    void prepare(const std::string& folder, const std::string& name = {});

    void useTransferType();

    CURLcode run(bool callBack = true);

    // Bytes sent on every socket that the other end has yet to acknowledge.
    std::optional<std::uint64_t> inFlight() const;

    // True once nothing has moved for the stall limit (see FtpStallWatch).
    bool stalled();

    // Closes the sockets kept for their last bytes: those drained, or all.
    void closeDrained(bool all);

    // Turns libcurl's answer into ours; a connection that libcurl had to give
    // up makes the client disconnected.
    bool finish(CURLcode result, const std::string& what);

    // The certificate of a server that failed verification, read on a
    // connection of its own that checks nothing and logs in anonymously, so
    // that the user's password never goes to a server not yet trusted.
    void readRejectedCertificate();

    // Whether libcurl kept the control connection after the last request.
    bool connectionAlive() const { return m_connectionKept; }

    static bool lostConnection(CURLcode result);

    // Whether the server ended the session during the request, whichever
    // way that surfaced: a reset or the end of the control connection's
    // stream (also where a final reply never came), or the server's own word
    // that it closes (421) or cut the transfer off (426).
    bool endedSession(CURLcode result) const;

    // A request that only logs in (or, on a live connection, does nothing):
    // the first one reads FEAT, later ones ask for UTF-8 names when offered.
    CURLcode logIn(bool askFeatures);

    // Logs in on a new control connection, keeping the error that made it necessary.
    bool logInAgain();

    std::string lastErrorReply() const;

    // Whether the request's last reply refused it, though libcurl let it pass.
    bool listingRefused() const;

    bool ready();

    // A request without a body in `segments`' folder, optionally with
    // commands sent there once libcurl is in that folder.
    bool visit(const std::vector<std::string>& segments, std::initializer_list<std::string> commands,
               const std::string& what);

    void readFeatures();

    // --- the repeat visit's verbs (ftp_verbs.cpp) ------------------------------

    // Sends `commands` one after the other in the current folder, each reply
    // read, none of them failing the request: `replies` holds their replies in
    // order. False only when the request itself failed (the session is lost).
    bool ask(const std::vector<std::string>& commands, const std::string& what, std::vector<FtpReply>& replies);
    // Fails the operation as refused by the server, with `text` as the detail;
    // the server's last refusal in the request is the reply shown.
    bool refuse(const std::string& what, const std::string& text);
    bool digest(const std::string& name, FileHash& hash);
    bool readTime(const std::string& name, std::int64_t& seconds);
    bool writeTime(const std::string& name, std::int64_t seconds);
    // The command that gives the file `wire` its time in the form this
    // session knows the server takes; empty while it knows none.
    std::string timeCommand(const std::string& wire, std::int64_t seconds) const;
    // One way of setting a file's time; false when the server did not take it
    // (`lost` then says whether the session went with it).
    bool tryTimeForm(TimeForm form, const std::string& wire, std::int64_t seconds, bool verify, const std::string& what,
                     bool& lost);

    // The upload; with `storedSize`, SIZE follows on the same control
    // connection once the server has confirmed the transfer (libcurl sends
    // post-transfer commands only after a complete upload). The star lets a
    // refused SIZE leave the upload a success with no size. ASCII uploads put
    // the server back to TYPE I first, as servers refuse SIZE in ASCII mode.
    // From `from` on, the upload resumes a remote file that holds the local
    // file's first `from` bytes (see FtpClient::store).
    bool store(const std::filesystem::path& local, const std::string& remote, std::optional<std::uint64_t>* storedSize,
               std::uint64_t from = 0);

    // Where the server refused SIZE after an upload, its listing tells what it stored.
    void measureByListing(std::optional<std::uint64_t>* storedSize, const std::string& wire);

    // The size of a file in the current folder as the folder's listing gives
    // it, for servers that refuse SIZE: MLST where the server has it, else
    // LIST of that one name. Empty when neither names the file.
    std::optional<std::uint64_t> sizeByListing(const std::string& wire);

    // --- our own commands (FtpCommandPath) -----------------------------------

    bool ownPathUsable() const { return m_connected && m_easy && m_path.usable(m_binary, folderUrl(m_folder)); }

    // The start of one of our operations, as prepare() is for libcurl's.
    void ownBegin(std::uint64_t sendTotal);

    // Ends one of our operations as finish() ends libcurl's.
    bool ownFinish(FtpCommandPath::Outcome outcome, CURLcode refusal, const std::string& what);

    void moved(std::uint64_t received, std::uint64_t sent) override;

    bool turn(CURLcode& code) override;

    void replyLine(const std::string& line) override { m_replies.push_back(line); }

    std::chrono::milliseconds stallLimit() const override { return m_timeout; }

    void delivered() override { m_request.delivered = true; }

    void dataConnection(Socket socket, bool open) override;

    // The size in the last "213" reply of the request, the answer to SIZE.
    std::optional<std::uint64_t> reportedSize() const;

    // --- libcurl callbacks ---------------------------------------------------

    static std::size_t onReply(char* data, std::size_t size, std::size_t count, void* user);

    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* user);

    // ASCII uploads go out with CR LF line ends: a bare LF gains its CR.
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user);

    static int onSocketOpened(void* user, curl_socket_t socket, curlsocktype);

    // A data connection closed with bytes still unacknowledged is shut for
    // writing instead (the server sees the end of the file all the same) and
    // kept, so that the wait for the server's reply can watch them drain.
    static int onSocketClosing(void* user, curl_socket_t socket);

    static int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                          curl_off_t uploadNow);
};

} // namespace lumora::ftp
