#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ftp/ftp_certificate.h"
#include "ftp/ftp_listing.h"

// The FTP client of the chat-record vault: one logged-in session on one control
// connection, with a current remote folder kept by the client itself. Names are
// UTF-8 here; on the wire they travel in UTF-8 when the server announces UTF8,
// in GBK otherwise.
//
// Every operation blocks until done and calls the progress callback at least
// every few milliseconds. Nothing may start another operation on the same
// client from inside that callback; abort() is the only call allowed there, and
// it makes the running operation fail soon after. One thread at a time uses a
// client; abort() alone may come from any thread.
namespace lumora::ftp {

// How a logged-in session is protected, for the user to see.
struct FtpSecurity {
    bool encrypted = false;      // the login and the records travel under TLS
    bool systemVerified = false; // the system vouched for the certificate (else the user's trusted key)
    std::string fingerprint;     // SHA-256 of the server's certificate, "AB:CD:..."; empty when unknown
};

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Address; the host may carry a port ("127.0.0.1:2121") and a scheme:
    // "ftpes://" requires explicit TLS (AUTH TLS), "ftps://" is implicit TLS; a
    // plain host (or "ftp://") uses TLS for the control and data connections
    // whenever the server offers it, and clear text only when it does not.
    void setHost(const std::string& host);
    const std::string& host() const;
    void setUserName(const std::string& user);
    void setPassword(const std::string& password);

    // True: binary transfers (TYPE I); false: ASCII transfers (TYPE A).
    void setBinary(bool binary);
    bool binary() const;
    // How long nothing may move before the server counts as gone: no connection
    // made, no reply, no byte received, and none of the bytes sent acknowledged
    // by the other end. About 15 s unless set. A slow line is no stall: the wait
    // for the reply to an upload lasts while its last bytes still drain.
    void setTimeout(std::chrono::milliseconds limit);

    // Takes the address, mode, time limit and TLS demands of another client,
    // for a second session on the same account.
    void copySettingsFrom(const FtpClient& other);
    // Makes the current remote folder that of another client logged in to the
    // same account, without asking the server.
    void followFolder(const FtpClient& other);
    // Puts this client on the same line as another, as the connections of one
    // run are: a connection that the others starve on a slow line has not
    // stalled while their bytes move, only once nothing moves on the line.
    // Call while this client runs no operation.
    void shareLineWith(const FtpClient& other);

    // Logs in. Fails when the host cannot be reached or the login is refused. On
    // success the current remote folder is the login folder.
    bool connect();
    // True from a successful connect until disconnect() or until the
    // connection is lost (a dropped or stalled connection, abort()). A refusal
    // by the server (a missing file, an existing folder) keeps the session.
    bool connected() const;
    // True once a logged-in session ended without disconnect() (the server or
    // the line ended it, or it stalled), until the next successful connect().
    bool sessionLost() const;
    // Says QUIT and closes the connection. Called from the progress callback,
    // it aborts the running operation and closes once that has returned.
    void disconnect();

    // Path of the current remote folder, as the server names it ("/public_html").
    const std::string& remoteFolder() const;
    // Changes into a sub-folder of the current folder (or ".."); the folder stays
    // as it was when the server refuses.
    bool changeRemoteFolder(const std::string& name);
    bool makeRemoteFolder(const std::string& name);

    // Lists the current remote folder; calls `onEntry` once per entry, all before
    // it returns. "." and ".." are not reported. `pattern` is accepted for the
    // window's sake ("*.*") and lists everything.
    bool list(const std::string& pattern, const std::function<void(const FtpEntry&)>& onEntry);
    // Lines of the last listing that name no entry the client understands, as
    // text: the files they stand for are missing from what list() reported.
    // A listing larger than kListingLimit fails instead.
    const std::vector<std::string>& unknownListingLines() const;

    // The next transfer's files: a host path locally, a name in the current remote
    // folder remotely.
    void setLocalFile(const std::filesystem::path& file);
    void setRemoteFile(const std::string& name);
    // Streams the local file up into the current remote folder, replacing a remote
    // file of that name.
    bool upload();
    // The same upload, and on the same request the size the server then reports
    // for the stored file, in bytes as a binary transfer counts them; empty when
    // the upload failed or the server would not tell. Saves a round of requests
    // per file to whoever checks each upload.
    bool upload(std::optional<std::uint64_t>& storedSize);
    // Streams the remote file down into the local file, created or truncated.
    bool download();
    // The same download, and the size the server gave for the file on the same
    // request (binary transfers only; empty when the server would not tell).
    bool download(std::optional<std::uint64_t>& serverSize);

    // Operations on names in the current remote folder, for safe replacement.
    bool renameRemote(const std::string& from, const std::string& to);
    bool deleteRemote(const std::string& name);
    std::optional<std::uint64_t> remoteSize(const std::string& name);

    // Called repeatedly while an operation runs, with the bytes moved so far and
    // the total when known (0 otherwise). Bytes sent count once the other end has
    // acknowledged them, where the host can tell.
    void setProgressCallback(std::function<void(std::uint64_t done, std::uint64_t total)> callback);

    // On plain FTP an upload's steps send several commands in one write where
    // safety allows. False once the server answered such commands wrongly or
    // dropped some: from then on each command waits for the one before it
    // (copySettingsFrom() passes this on).
    bool sendsCommandsTogether() const;

    // Makes the running operation fail at its next step. Safe from the callback
    // and from other threads; outside an operation it does nothing.
    void abort();

    // What went wrong in the last failed operation, for messages and tests.
    const std::string& lastError() const;
    // The same for the user: a short Chinese reason (see ftp_reason.h).
    std::string lastReason() const;
    // libcurl's result code of the last failed request (0 when none), and the
    // server's last refusal then, UTF-8 (empty when none).
    int lastResultCode() const;
    const std::string& lastReply() const;

    // connect() from a worker thread: no progress callback runs, and the attempt
    // gives up soon after `cancel` turns true (from any thread).
    bool connect(const std::atomic<bool>& cancel);
    // Logs in again with the same address after the session was lost (an idle
    // timeout, a dropped connection) and returns to the remote folder it was in.
    // False, with the reason, when the login or the folder fails.
    bool reconnect();

    // The server's certificate is checked against the system's store. A
    // certificate the user has trusted is given here by its key pin
    // (FtpCertificate::keyPin); the host is then accepted with that key only.
    void setTrustedKey(const std::string& pin);
    // The key given above, for another client to the same host.
    const std::string& trustedKey() const;
    // TLS even for a plain host: one that spoke TLS before. A server, or a relay
    // in between, that refuses AUTH then never gets the user name, the password
    // or a record, and the failure says that the connection may be under
    // attack. copySettingsFrom() passes this on, and the trusted key.
    void setTlsRequired(bool required);
    bool tlsRequired() const;
    // How the session made by the last successful connect() is protected.
    const FtpSecurity& security() const;
    // After connect() failed because the certificate could not be verified (or
    // is not the trusted one), the certificate the server showed; else empty.
    const std::optional<FtpCertificate>& rejectedCertificate() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumora::ftp
