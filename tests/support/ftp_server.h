#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lumora::test {

// How the test server behaves: the kinds of servers and faults the client meets.
struct FtpServerOptions {
    enum class Kind { Pyftpdlib, Vsftpd } kind = Kind::Pyftpdlib;
    bool mlsd = true;                     // pyftpdlib only: false removes MLSD/MLST from FEAT and commands
    bool utf8 = true;                     // false: server names in GBK (no UTF8 in FEAT)
    std::string refuseStorContaining;     // STOR of a name containing this is refused (550)
    std::string dropRetrContaining;       // RETR of such a name: send some bytes then drop the connection
    std::string truncateStorContaining;   // STOR of such a name keeps half the bytes, yet says 226 (lost data)
    std::string refuseRenameOntoExisting; // non-empty: RNTO onto an existing file is refused (like some servers)
    bool silent = false;                  // accept the TCP connection but never answer (for timeouts)
    std::string listing;                  // pyftpdlib LIST style: "chinese", "iso-dos", "endless" (see ftp_server.py)
    // TLS with a self-signed certificate for 127.0.0.1, made by `openssl req` at
    // start: offered (AUTH TLS), required for login and data, or implicit
    // (vsftpd only, "ftps://").
    enum class Tls { None, Offered, Required, Implicit } tls = Tls::None;
    std::filesystem::path certificate; // PEM holding certificate and key to use instead of a fresh one
    int port = 0;                      // a fixed port instead of a free one (the same server again)
    int idleTimeout = 0;               // seconds an idle session lives (0: the server's default)
    bool recordClearText = false;      // pyftpdlib: keep every command line received before AUTH
    bool refuseProt = false;           // pyftpdlib with TLS: PROT answered 536 (data never protected)
    bool tls13Only = false;            // pyftpdlib with TLS: TLS 1.3 and nothing older
    // pyftpdlib behind a relay of the test's own that answers AUTH with 500 (a
    // man in the middle stripping TLS); clearText() is then every line the
    // relay received.
    bool stripAuth = false;
    int maxLogins = 0;                    // pyftpdlib: more sessions at once than this are refused (421)
    std::string understateSizeContaining; // pyftpdlib: SIZE of such a name says 100,000 bytes less
    std::string vsftpdDenied;             // vsftpd: commands it refuses ("RNFR,RNTO")
    // pyftpdlib: a command that arrives behind another in the same read is
    // "drop"ped (never answered) or "garble"d (answered 500, never run), as
    // servers do that read one command per packet; empty: served in order.
    std::string queuedCommands;
    // pyftpdlib without TLS: each data connection moves at most this many bytes a
    // second, either way (0: as fast as it can), so a transfer is still under way
    // when a test acts on it.
    int throttle = 0;

    // Faults around a record's replacement (pyftpdlib; see ftp_server.py).
    int refuseListings = 0;      // the first this many listings are refused...
    int refuseListingCode = 450; // ...with this reply code
    bool renameNothing = false;  // RNFR is refused: a host that renames nothing
    std::string lateStor;        // regex: the first STOR of a matching name takes effect late
    std::string stallAfterDele;  // DELE of this name is done, then the server stalls once
    int stallSeconds = 10;
    std::string shortStor; // STOR of exactly this name keeps half, yet says 226
    // pyftpdlib: more options of ftp_server.py, as written there.
    std::vector<std::string> extraArguments;
};

// A real FTP server on 127.0.0.1 for one test, serving a fresh temporary home
// folder with one user. Throws std::runtime_error when the server cannot start.
//
// Pyftpdlib: the login folder is "/"; names in home() are the host's own
// (UTF-8) whatever the wire encoding; every fault option works.
// Vsftpd: LIST only (no MLSD whatever `mlsd` says), anonymous login
// (user() is "anonymous"), the login folder is home()'s full host path (not
// "/"), names are stored as the bytes sent (GBK bytes on disk when utf8 is
// false); the fault options are refused (std::invalid_argument), `silent` works.
//
// The servers always run on the Linux host. The Windows build's tests, under
// Wine, have them started there by support/host_helper.py; home() is then the
// home's Windows path.
class FtpServer {
public:
    explicit FtpServer(
        FtpServerOptions options = {}); // starts on 127.0.0.1, free port, temp home; waits until it answers
    ~FtpServer();                       // stops it, removes the home
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    std::string host() const; // "127.0.0.1:<port>"
    std::string user() const; // a user name
    std::string password() const;
    std::filesystem::path home() const; // host folder that is the login folder
    // The host path of the file the server names `utf8Name` in its login
    // folder: vsftpd keeps the bytes it was sent (GBK on a GBK server),
    // pyftpdlib always stores the host's own UTF-8.
    std::filesystem::path hostPath(const std::string& utf8Name) const;
    // The home as the server names it: its Linux path (vsftpd's login folder).
    std::string homeOnServer() const;
    void stop(); // kill the server now (drops every connection)
    // The server stops answering but keeps its connections open (a hung server).
    void freeze();

    int port() const { return m_port; }
    // The PEM file with the server's certificate and key (TLS servers).
    std::filesystem::path certificate() const { return m_certificate; }
    // The command lines received in clear text, before TLS (recordClearText).
    std::string clearText() const;
    const FtpServerOptions& options() const { return m_options; }
    // pyftpdlib: control connections open now (logged in or not), as the
    // server counts them.
    int openSessions() const;
    // pyftpdlib: how many times several commands arrived in one read.
    int readsWithSeveralCommands() const;

private:
    void startPyftpdlib();
    void startVsftpd();
    // Runs ftp_server.py with these arguments; sets m_pid and m_port.
    void launch(const std::vector<std::string>& arguments);
    void waitUntilAnswering();
    void makeCertificate();

    FtpServerOptions m_options;
    TempDir m_dir;
    std::filesystem::path m_home;
    std::string m_user;
    std::string m_password;
    std::filesystem::path m_certificate;
    int m_pid = -1; // the server's process (group) on the host
    int m_port = 0;
};

} // namespace lumora::test
