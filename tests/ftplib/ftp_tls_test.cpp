// Why connections fail, reconnecting, and TLS, against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reason.h"
#include "support/ftp_server.h"
#include "support/host_path.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

using ftp::FtpClient;
using Tls = FtpServerOptions::Tls;
using Kind = FtpServerOptions::Kind;
namespace fs = std::filesystem;

FtpServerOptions tlsServer(Kind kind, Tls tls)
{
    FtpServerOptions options;
    options.kind = kind;
    options.tls = tls;
    return options;
}

void address(FtpClient& ftp, const FtpServer& server, const std::string& scheme = "")
{
    ftp.setHost(scheme + server.host());
    ftp.setUserName(server.user());
    ftp.setPassword(server.password());
    ftp.setTimeout(std::chrono::seconds(5));
}

// What openssl itself says of a PEM certificate (openssl runs on the host, also
// for the Windows build).
std::string openssl(const std::string& command)
{
    return runOnHost(command).output;
}

std::string opensslFingerprint(const fs::path& pem)
{
    std::string line = openssl("openssl x509 -in '" + linuxPath(pem) + "' -noout -fingerprint -sha256");
    return line.substr(line.find('=') + 1);
}

std::string opensslKeyPin(const fs::path& pem)
{
    return "sha256//" + openssl("openssl x509 -in '" + linuxPath(pem) +
                                "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary "
                                "| openssl base64 -A");
}

// Whether the TLS handshake checks the server's certificate against the system's
// roots: Windows' Schannel does, Wine's lets any certificate in.
bool handshakeChecksCertificates()
{
    return !underWine();
}

// The first connection to a server with a self-signed certificate: refused,
// nothing but AUTH sent, and the certificate there for the user to judge; its
// key is what the user then trusts. Under Wine that connection gets in (see
// above), and the key comes from the certificate file itself.
std::string firstConnection(FtpClient& ftp, const FtpServer& server, const std::string& what)
{
    if (!handshakeChecksCertificates()) {
        std::cout << "[ SKIPPED CASE ] " << what
                  << ": refusing an untrusted certificate: Wine's Schannel checks no certificate\n";
        return opensslKeyPin(server.certificate());
    }
    EXPECT_FALSE(ftp.connect()) << what;
    EXPECT_EQ(ftp.lastReason(), ftp::kReasonCertificate) << what << ": " << ftp.lastError();
    if (!ftp.rejectedCertificate()) {
        ADD_FAILURE() << what << ": no certificate to judge";
        return {};
    }
    EXPECT_EQ(ftp.rejectedCertificate()->keyPin, opensslKeyPin(server.certificate())) << what;
    return ftp.rejectedCertificate()->keyPin;
}

// Uploads, lists and downloads one file in the client's current folder, which is
// `folder` on the server's disk: the data connections work too.
void roundTrip(FtpClient& ftp, const fs::path& folder, const std::string& what)
{
    TempDir local;
    writeFile(local / "a.txt", "record");
    ftp.setLocalFile(local / "a.txt");
    ftp.setRemoteFile("a.txt");
    ASSERT_TRUE(ftp.upload()) << what << ": " << ftp.lastError();
    EXPECT_EQ(readFile(folder / "a.txt"), "record") << what;
    std::vector<std::string> names;
    ASSERT_TRUE(ftp.list("*.*", [&](const ftp::FtpEntry& entry) { names.push_back(entry.name); }))
        << what << ": " << ftp.lastError();
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << what;
    ftp.setLocalFile(local / "b.txt");
    ASSERT_TRUE(ftp.download()) << what << ": " << ftp.lastError();
    EXPECT_EQ(readFile(local / "b.txt"), "record") << what;
}

// The round trip over TLS. Wine's Schannel does not resume the control
// connection's session on a data connection (vsftpd refuses those), and its
// listings from pyftpdlib fail as they end, so under Wine the session is checked
// for being logged in only.
void tlsRoundTrip(FtpClient& ftp, const fs::path& folder, const std::string& what)
{
    if (underWine()) {
        std::cout << "[ SKIPPED CASE ] " << what
                  << ": data connections over TLS, which fail under Wine's Schannel (vsftpd: no session resumption; "
                     "pyftpdlib: listings)\n";
        EXPECT_TRUE(ftp.connected()) << what;
        return;
    }
    roundTrip(ftp, folder, what);
}

TEST(FtpReasons, EachCommonFailureSaysWhy)
{
    FtpServer server;
    FtpServer stopped;
    const std::string unreachable = stopped.host();
    stopped.stop();
    FtpServerOptions silentOptions;
    silentOptions.silent = true;
    FtpServer silent(silentOptions);
    struct Case {
        const char* what;
        std::string host, user, password;
        std::string reason;
    };
    const Case cases[] = {
        {"wrong password", server.host(), server.user(), "wrong", ftp::kReasonLogin},
        {"unknown user", server.host(), "stranger", server.password(), ftp::kReasonLogin},
        {"unknown host", "no-such-host.invalid", "u", "p", ftp::kReasonUnknownHost},
        {"nobody listening", unreachable, "u", "p", ftp::kReasonRefused},
        {"server never answers", silent.host(), "u", "p", ftp::kReasonTimeout},
        {"ftpes:// to a server without TLS", "ftpes://" + server.host(), server.user(), server.password(),
         ftp::kReasonTlsRefused},
        {"not a host name", "a b", "u", "p", ftp::kReasonBadHost},
    };
    for (const Case& c : cases) {
        FtpClient ftp;
        ftp.setHost(c.host);
        ftp.setUserName(c.user);
        ftp.setPassword(c.password);
        ftp.setTimeout(std::chrono::seconds(1));
        EXPECT_FALSE(ftp.connect()) << c.what;
        EXPECT_EQ(ftp.lastReason(), c.reason) << c.what << ": " << ftp.lastError();
    }
}

TEST(FtpReasons, ARefusedFileCarriesTheServersLine)
{
    FtpServerOptions options;
    options.refuseStorContaining = "bad";
    FtpServer server(options);
    FtpClient ftp;
    address(ftp, server);
    ASSERT_TRUE(ftp.connect());
    TempDir local;
    writeFile(local / "bad.txt", "x");
    ftp.setLocalFile(local / "bad.txt");
    ftp.setRemoteFile("bad.txt");
    EXPECT_FALSE(ftp.upload());
    EXPECT_EQ(ftp.lastReason(), "服务器回答: 550 Not allowed to store this name.");
    EXPECT_TRUE(ftp.connected()) << "a refusal keeps the session";
    ftp.setRemoteFile("missing.txt");
    ftp.setLocalFile(local / "missing.txt");
    EXPECT_FALSE(ftp.download());
    EXPECT_EQ(ftp.lastReason(), ftp::kReasonNoSuchFile);
}

TEST(FtpReasons, AStoppedServerLosesTheSession)
{
    FtpServer server;
    FtpClient ftp;
    address(ftp, server);
    ASSERT_TRUE(ftp.connect());
    server.stop();
    EXPECT_FALSE(ftp.list("*.*", {}));
    EXPECT_FALSE(ftp.connected());
    EXPECT_EQ(ftp.lastReason(), ftp::kReasonLost) << ftp.lastError();
    EXPECT_FALSE(ftp.changeRemoteFolder("x"));
    EXPECT_EQ(ftp.lastReason(), ftp::kReasonLost) << "not connected any more";
}

TEST(FtpReconnect, AfterAnIdleTimeoutTheSessionComesBackInItsFolder)
{
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib}) {
        FtpServerOptions options;
        options.kind = kind;
        options.idleTimeout = 2;
        FtpServer server(options);
        writeFile(server.home() / "records" / "10001" / "kept.dat", "kept");
        FtpClient ftp;
        address(ftp, server);
        ASSERT_TRUE(ftp.connect());
        ASSERT_TRUE(ftp.changeRemoteFolder("records"));
        ASSERT_TRUE(ftp.changeRemoteFolder("10001"));
        const std::string folder = ftp.remoteFolder();
        std::this_thread::sleep_for(std::chrono::seconds(4)); // the server's idle timeout passes

        // Whatever the first request after the timeout does, a reconnect brings
        // the session back where it was.
        std::vector<std::string> names;
        const bool listed = ftp.list("*.*", [&](const ftp::FtpEntry& entry) { names.push_back(entry.name); });
        // libcurl may log in again on its own (pyftpdlib closes the socket), and
        // then lists the session's own folder.
#ifndef _WIN32
        // vsftpd's "421 Timeout." fails the request and ends the session. The
        // Windows build's libcurl, under Wine, finds that connection closed
        // before it reuses it and logs in again, as with pyftpdlib.
        if (kind == Kind::Vsftpd) {
            EXPECT_FALSE(listed) << "the session is gone";
        }
#endif
        if (listed) {
            EXPECT_EQ(names, std::vector<std::string>{"kept.dat"});
        } else {
            EXPECT_EQ(ftp.lastReason(), ftp::kReasonLost) << ftp.lastError();
            EXPECT_FALSE(ftp.connected());
        }
        ASSERT_TRUE(ftp.reconnect()) << ftp.lastError();
        EXPECT_TRUE(ftp.connected());
        EXPECT_EQ(ftp.remoteFolder(), folder);
        fs::remove(server.home() / "records" / "10001" / "kept.dat");
        roundTrip(ftp, server.home() / "records" / "10001", "after the reconnect");
    }
}

TEST(FtpReconnect, FailsWithTheReasonWhenTheServerIsGone)
{
    FtpServer server;
    FtpClient ftp;
    address(ftp, server);
    ASSERT_TRUE(ftp.connect());
    server.stop();
    EXPECT_FALSE(ftp.reconnect());
    EXPECT_FALSE(ftp.connected());
    EXPECT_EQ(ftp.lastReason(), ftp::kReasonRefused);
}

TEST(FtpCancel, AConnectToASilentServerGivesUpAtOnce)
{
    FtpServerOptions options;
    options.silent = true;
    FtpServer server(options);
    FtpClient ftp;
    address(ftp, server);
    ftp.setTimeout(std::chrono::seconds(30));
    bool progressRan = false;
    ftp.setProgressCallback([&](std::uint64_t, std::uint64_t) { progressRan = true; });
    std::atomic<bool> cancel{false};
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = std::chrono::steady_clock::now();
        cancel = true;
    });
    const bool connected = ftp.connect(cancel);
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_FALSE(connected);
    EXPECT_LT(returned - cancelled, std::chrono::milliseconds(500));
    EXPECT_EQ(ftp.lastReason(), ftp::kReasonStopped);
    EXPECT_FALSE(progressRan) << "the window's callback never runs on the worker";
}

// TLS -----------------------------------------------------------------------

TEST(FtpTls, OfferedTlsIsUsedAndThePasswordNeverCrossesInClear)
{
    FtpServerOptions options = tlsServer(Kind::Pyftpdlib, Tls::Offered);
    options.recordClearText = true;
    FtpServer server(options);

    // A self-signed certificate: the system does not vouch for it, so nothing is
    // sent but AUTH, and the certificate is there for the user to judge.
    FtpClient ftp;
    address(ftp, server);
    const std::string key = firstConnection(ftp, server, "pyftpdlib offering TLS");
    if (handshakeChecksCertificates()) {
        ASSERT_TRUE(ftp.rejectedCertificate());
        const ftp::FtpCertificate certificate = *ftp.rejectedCertificate();
        EXPECT_EQ(certificate.fingerprint, opensslFingerprint(server.certificate()));
        EXPECT_NE(certificate.subject.find("lumora.test"), std::string::npos) << certificate.subject;
        EXPECT_EQ(certificate.issuer, certificate.subject) << "self-signed";
        EXPECT_FALSE(certificate.validFrom.empty());
        EXPECT_FALSE(certificate.validUntil.empty());
    }

    // Trusted, it connects over TLS, data connections included.
    ftp.setTrustedKey(key);
    ASSERT_TRUE(ftp.connect()) << ftp.lastError();
    EXPECT_FALSE(ftp.rejectedCertificate());
    tlsRoundTrip(ftp, server.home(), "pyftpdlib over TLS");
    ftp.disconnect();

    const std::string clear = server.clearText();
    EXPECT_NE(clear.find("AUTH TLS"), std::string::npos) << clear;
    EXPECT_EQ(clear.find(server.password()), std::string::npos) << clear;
    EXPECT_EQ(clear.find("PASS"), std::string::npos) << clear;
    EXPECT_EQ(clear.find("USER"), std::string::npos) << clear;
}

TEST(FtpTls, AServerWithoutTlsStillWorksInClear)
{
    FtpServerOptions options;
    options.recordClearText = true;
    FtpServer server(options);
    FtpClient ftp;
    address(ftp, server);
    ASSERT_TRUE(ftp.connect()) << ftp.lastError();
    roundTrip(ftp, server.home(), "clear text");
    EXPECT_NE(server.clearText().find("AUTH TLS"), std::string::npos) << "TLS was asked for first";
}

TEST(FtpTls, RequiredAndImplicitTlsOnVsftpd)
{
    struct Case {
        const char* what;
        Tls tls;
        std::string scheme;
    };
    const Case cases[] = {
        {"vsftpd requires TLS, plain host", Tls::Required, ""},
        {"vsftpd requires TLS, ftpes://", Tls::Required, "ftpes://"},
        {"vsftpd offers TLS, ftp://", Tls::Offered, "ftp://"},
        {"vsftpd implicit TLS, ftps://", Tls::Implicit, "ftps://"},
    };
    for (const Case& c : cases) {
        FtpServer server(tlsServer(Kind::Vsftpd, c.tls));
        FtpClient ftp;
        address(ftp, server, c.scheme);
        ftp.setTrustedKey(firstConnection(ftp, server, c.what));
        ASSERT_TRUE(ftp.connect()) << c.what << ": " << ftp.lastError();
        tlsRoundTrip(ftp, server.home(), c.what);
    }
}

TEST(FtpTls, RequiredTlsOnPyftpdlib)
{
    FtpServer server(tlsServer(Kind::Pyftpdlib, Tls::Required));
    FtpClient ftp;
    address(ftp, server, "ftpes://");
    ftp.setTrustedKey(firstConnection(ftp, server, "pyftpdlib requiring TLS"));
    ASSERT_TRUE(ftp.connect()) << ftp.lastError();
    tlsRoundTrip(ftp, server.home(), "pyftpdlib requiring TLS");

    // Logging in again keeps the trusted key; another client takes it over.
    ASSERT_TRUE(ftp.reconnect()) << ftp.lastError();
    tlsRoundTrip(ftp, server.home(), "after a reconnect");
    FtpClient second;
    address(second, server, "ftpes://");
    second.setTrustedKey(ftp.trustedKey());
    ASSERT_TRUE(second.connect()) << second.lastError();
    tlsRoundTrip(second, server.home(), "a second client");
}

TEST(FtpTls, ANewKeyOnTheSameHostIsRefusedAndShown)
{
    auto first = std::make_unique<FtpServer>(tlsServer(Kind::Pyftpdlib, Tls::Offered));
    const int port = first->port();
    FtpClient ftp;
    address(ftp, *first);
    const std::string pin = firstConnection(ftp, *first, "the first key");
    first.reset();

    FtpServerOptions options = tlsServer(Kind::Pyftpdlib, Tls::Offered);
    options.port = port;
    options.recordClearText = true;
    FtpServer second(options);
    ASSERT_EQ(second.host(), ftp.host());
    ftp.setTrustedKey(pin);
    EXPECT_FALSE(ftp.connect());
    EXPECT_EQ(ftp.lastReason(), ftp::kReasonCertificateChanged) << ftp.lastError();
    ASSERT_TRUE(ftp.rejectedCertificate());
    EXPECT_EQ(ftp.rejectedCertificate()->keyPin, opensslKeyPin(second.certificate()));
    EXPECT_NE(ftp.rejectedCertificate()->keyPin, pin);
    EXPECT_EQ(second.clearText().find(second.password()), std::string::npos);
}

// A man in the middle on the café's network answers AUTH with 500 himself: a
// host that spoke TLS before (or whose key the user trusted) must then get
// neither the user name nor the password, and the reason must not invite the
// user to drop TLS.
TEST(FtpTls, AHostSeenWithTlsNeverLogsInThroughARelayThatStripsIt)
{
    FtpServerOptions options = tlsServer(Kind::Pyftpdlib, Tls::Offered);
    options.stripAuth = true;
    options.recordClearText = true;
    FtpServer relay(options);

    // The relay works: a client that knows nothing of the host logs in in clear.
    {
        FtpClient ftp;
        address(ftp, relay);
        ASSERT_TRUE(ftp.connect()) << ftp.lastError();
        EXPECT_FALSE(ftp.security().encrypted);
        ftp.disconnect();
        ASSERT_NE(relay.clearText().find("PASS " + relay.password()), std::string::npos) << relay.clearText();
    }

    struct Case {
        const char* what;
        std::function<void(FtpClient&)> demand;
        std::string scheme;
    };
    const Case cases[] = {
        {"seen with TLS before", [](FtpClient& ftp) { ftp.setTlsRequired(true); }, ""},
        {"a trusted key",
         [](FtpClient& ftp) { ftp.setTrustedKey("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="); }, ""},
        {"ftpes://", [](FtpClient&) {}, "ftpes://"},
    };
    for (const Case& c : cases) {
        FtpServer stripped(options);
        FtpClient ftp;
        address(ftp, stripped, c.scheme);
        c.demand(ftp);
        EXPECT_FALSE(ftp.connect()) << c.what;
        EXPECT_EQ(ftp.lastReason(), ftp::kReasonTlsRefused) << c.what << ": " << ftp.lastError();
        EXPECT_FALSE(ftp.rejectedCertificate()) << c.what << ": nothing to trust";
        const std::string received = stripped.clearText();
        EXPECT_NE(received.find("AUTH"), std::string::npos) << c.what << ": " << received;
        EXPECT_EQ(received.find("USER"), std::string::npos) << c.what << ": " << received;
        EXPECT_EQ(received.find("PASS"), std::string::npos) << c.what << ": " << received;
        EXPECT_EQ(received.find(stripped.password()), std::string::npos) << c.what << ": " << received;
    }
}

// AUTH TLS taken, then PROT P refused: the records would move in clear under
// an encrypted login. That is a failure, whether TLS was wished for or required.
TEST(FtpTls, ARefusedProtPAfterAuthTlsIsAFailure)
{
    FtpServerOptions options = tlsServer(Kind::Pyftpdlib, Tls::Offered);
    options.refuseProt = true;
    FtpServer server(options);
    for (const std::string scheme : {"", "ftpes://"}) {
        FtpClient ftp;
        address(ftp, server, scheme);
        ftp.setTrustedKey(firstConnection(ftp, server, "PROT refused, " + scheme));
        EXPECT_FALSE(ftp.connect()) << scheme;
        EXPECT_FALSE(ftp.connected()) << scheme;
        EXPECT_EQ(ftp.lastReason(), ftp::kReasonDataInClear) << scheme << ": " << ftp.lastError();
    }
}

// A server that speaks TLS 1.3 only is met there, and its certificate asked
// about as any other: the protocol version is never a question of trust.
TEST(FtpTls, ATls13OnlyServerConnects)
{
    FtpServerOptions options = tlsServer(Kind::Pyftpdlib, Tls::Offered);
    options.tls13Only = true;
    FtpServer server(options);
    FtpClient ftp;
    address(ftp, server);
    ftp.setTrustedKey(firstConnection(ftp, server, "TLS 1.3 only"));
    ASSERT_TRUE(ftp.connect()) << ftp.lastError();
    EXPECT_TRUE(ftp.security().encrypted);
    tlsRoundTrip(ftp, server.home(), "TLS 1.3 only");
}

// What the transfer window shows comes from here: encrypted or not, and by the
// trusted key, with the certificate's fingerprint.
TEST(FtpTls, TheSessionSaysHowItIsProtected)
{
    FtpServer server(tlsServer(Kind::Pyftpdlib, Tls::Offered));
    FtpClient ftp;
    address(ftp, server);
    ftp.setTrustedKey(firstConnection(ftp, server, "security"));
    ASSERT_TRUE(ftp.connect()) << ftp.lastError();
    EXPECT_TRUE(ftp.security().encrypted);
    EXPECT_EQ(ftp.security().fingerprint, opensslFingerprint(server.certificate()));
    if (handshakeChecksCertificates()) {
        EXPECT_FALSE(ftp.security().systemVerified) << "the user's key let it in";
    }

    FtpServer clear;
    FtpClient plain;
    address(plain, clear);
    ASSERT_TRUE(plain.connect()) << plain.lastError();
    EXPECT_FALSE(plain.security().encrypted);
    EXPECT_EQ(plain.security().fingerprint, "");
}

// The further connections of a run are copies of the first: each gets the
// trusted key and the demand for TLS, and each is checked against the key.
TEST(FtpTls, FurtherConnectionsTakeTheKeyAndTheDemandForTls)
{
    FtpServer server(tlsServer(Kind::Pyftpdlib, Tls::Offered));
    FtpClient first;
    address(first, server);
    first.setTrustedKey(firstConnection(first, server, "the run's first connection"));
    first.setTlsRequired(true);
    ASSERT_TRUE(first.connect()) << first.lastError();

    FtpClient further;
    further.copySettingsFrom(first);
    EXPECT_EQ(further.trustedKey(), first.trustedKey());
    EXPECT_TRUE(further.tlsRequired());
    ASSERT_TRUE(further.connect()) << further.lastError();
    EXPECT_TRUE(further.security().encrypted);
    tlsRoundTrip(further, server.home(), "a further connection");

    // Checked against the key: a server with another one is refused.
    if (handshakeChecksCertificates()) {
        FtpServer other(tlsServer(Kind::Pyftpdlib, Tls::Offered));
        FtpClient wrong;
        wrong.copySettingsFrom(first);
        address(wrong, other);
        EXPECT_FALSE(wrong.connect());
        EXPECT_EQ(wrong.lastReason(), ftp::kReasonCertificateChanged) << wrong.lastError();
        ASSERT_TRUE(wrong.rejectedCertificate());
        EXPECT_TRUE(wrong.rejectedCertificate()->keyChanged);
        EXPECT_EQ(wrong.rejectedCertificate()->problem, ftp::CertificateProblem::SelfSigned);
    }
}

} // namespace
} // namespace lumora::test
