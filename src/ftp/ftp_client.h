#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/ftp_certificate.h"
#include "ftp/ftp_listing.h"
#include "ftp/ftp_result.h"

// The FTP client of the chat-record vault: one logged-in session on one control
// connection, with a current remote folder kept by the client itself. Names are
// UTF-8 here; on the wire they travel in UTF-8 when the server announces UTF8,
// in GBK otherwise.
//
// Every verb returns its value or the one Failure that says why not (see
// ftp_result.h). Every operation blocks until done and calls the progress callback at least
// every few milliseconds. Nothing may start another operation on the same
// client from inside that callback; abort() is the only call allowed there, and
// it makes the running operation fail soon after. One thread at a time uses a
// client; abort() alone may come from any thread.
namespace lumora::ftp {

// How a logged-in session is protected, for the user to see.
// A folder's listing: its entries ("." and ".." are not among them), and the
// lines that name no entry the client understands, as text: the files they
// stand for are missing from the entries.
struct FtpListing {
    std::vector<FtpEntry> entries;
    std::vector<std::string> unreadLines;
};

// A file's digest as a server computes it (FEAT: HASH, or the older XSHA256,
// XSHA1, XMD5, XCRC commands), for telling an unchanged file without moving it.
enum class HashAlgorithm { Sha256, Sha1, Md5, Crc32 };
struct FileHash {
    HashAlgorithm algorithm = HashAlgorithm::Sha256;
    std::string hex; // lowercase hex
    bool operator==(const FileHash&) const = default;
};

// What the server offers beyond plain FTP, as its FEAT said at login.
struct FtpFeatures {
    std::optional<HashAlgorithm> hash; // the strongest digest the server computes, if any
    // MFMT, or MDTM with a time. MFMT is known from FEAT; the two-argument
    // MDTM and SITE UTIME are known only once setModified() found one works.
    bool setsTimes = false;
    bool restarts = false; // REST STREAM
};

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
    Result<void> connect();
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
    Result<void> enterFolder(const std::string& name);
    Result<void> makeFolder(const std::string& name);

    // The current remote folder's listing. A listing larger than kListingLimit
    // fails.
    Result<FtpListing> list();

    // Streams the local file (a host path) up into the current remote folder as
    // `remote`, replacing a remote file of that name. Gives the size the server
    // then reports for the stored file, asked on the same request, in bytes as a
    // binary transfer counts them; empty when the server would not tell.
    Result<std::optional<std::uint64_t>> store(const std::filesystem::path& local, const std::string& remote);
    // Streams the remote file down into the local file, created or truncated.
    // Gives the size the server gave for the file on the same request (binary
    // transfers only; empty when the server would not tell).
    Result<std::optional<std::uint64_t>> fetch(const std::string& remote, const std::filesystem::path& local);

    // What the server offers beyond plain FTP; valid after connect(). Each
    // session reads its own (copySettingsFrom passes nothing on).
    const FtpFeatures& features() const;
    // The server's digest of a remote file in the current folder, in
    // features().hash's algorithm (HASH, after OPTS HASH where the server's
    // current algorithm is another, else the X command). Fails when the server
    // offers none or refuses.
    Result<FileHash> hash(const std::string& name);
    // The time of a remote file to the second, UTC, seconds since 1970 (MDTM;
    // MLST where MDTM is refused).
    Result<std::int64_t> modified(const std::string& name);
    // The times of several files of the current folder the same way (MDTM
    // alone), asked together where the connection allows: one round trip for
    // many files. An entry is empty where the server gives no time.
    Result<std::vector<std::optional<std::int64_t>>> modified(const std::vector<std::string>& names);
    // Sets a remote file's time (UTC seconds since 1970): MFMT where offered,
    // else the two-argument "MDTM YYYYMMDDHHMMSS name", else SITE UTIME. Only a
    // reply that says the time was set counts; where a server answers the
    // two-argument MDTM as a query, the time read back decides. The form that
    // worked is kept for the session.
    Result<void> setModified(const std::string& name, std::int64_t secondsSince1970);
    // Resumes an upload: the local file's bytes from `from` on go to the remote
    // file, whose first `from` bytes the server already holds (REST from + STOR
    // where the server restarts, else APPE). Gives the size the server then
    // reports for the whole file, like store(). from == 0 is store(). Binary
    // transfers only. Progress counts the bytes that move, the rest of the file.
    Result<std::optional<std::uint64_t>> store(const std::filesystem::path& local, const std::string& remote,
                                               std::uint64_t from);
    // Resumes a download: the local file keeps its first `from` bytes and the
    // rest of the remote file is appended (REST from + RETR). Gives the size
    // the server gave for the whole file, like fetch(). from == 0 is fetch().
    // Fails, changing nothing, when the server refuses REST or the local file
    // holds fewer than `from` bytes. Binary transfers only; progress counts the
    // rest of the file. (It restarts one byte early, which the server sends
    // again: the same byte where nothing changed.)
    Result<std::optional<std::uint64_t>> fetch(const std::string& remote, const std::filesystem::path& local,
                                               std::uint64_t from);

    // Names in the current remote folder, for safe replacement.
    Result<void> rename(const std::string& from, const std::string& to);
    // The same, giving `from` the time `secondsSince1970` (UTC) first, in the
    // same exchange where the session knows how the server takes a time (else
    // as setModified() does, once). The rename's outcome alone is the result:
    // a time the server does not take leaves the file as the server dated it.
    Result<void> rename(const std::string& from, const std::string& to, std::int64_t secondsSince1970);
    Result<void> remove(const std::string& name);
    // From SIZE, or from the folder's listing where the server refuses SIZE.
    Result<std::uint64_t> size(const std::string& name);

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

    // connect() from a worker thread: no progress callback runs, and the attempt
    // gives up soon after `cancel` turns true (from any thread).
    Result<void> connect(const std::atomic<bool>& cancel);
    // Logs in again with the same address after the session was lost (an idle
    // timeout, a dropped connection) and returns to the remote folder it was in.
    // False, with the reason, when the login or the folder fails.
    Result<void> reconnect();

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

private:
    // The verbs' work; each verb turns a false into its Failure.
    bool logIn();
    bool logIn(const std::atomic<bool>& cancel);
    bool logInAgain();
    bool changeFolder(const std::string& name);
    bool createFolder(const std::string& name);
    bool readListing(FtpListing& listing);
    bool upload(const std::filesystem::path& local, const std::string& remote, std::optional<std::uint64_t>& stored);
    bool download(const std::string& remote, const std::filesystem::path& local, std::optional<std::uint64_t>& size,
                  std::uint64_t from = 0);
    // `time`: given to `from` first, in the same exchange, where the session
    // knows how the server takes a time.
    bool renameFile(const std::string& from, const std::string& to, std::optional<std::int64_t> time = {});
    bool deleteFile(const std::string& name);
    std::optional<std::uint64_t> measure(const std::string& name);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumora::ftp
