// Why connections fail, reconnecting, and TLS, against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reason.h"
#include "support/ftp_checks.h"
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
std::string firstConnection(FtpClient& ftp, const FtpServer& server, const std::string& what,
                            std::optional<ftp::FtpCertificate>* rejected = nullptr)
{
    if (!handshakeChecksCertificates()) {
        std::cout << "[ SKIPPED CASE ] " << what
                  << ": refusing an untrusted certificate: Wine's Schannel checks no certificate\n";
        return opensslKeyPin(server.certificate());
    }
    const auto refused = ftp.connect();
    EXPECT_FALSE(refused) << what;
    if (rejected)
        *rejected = refused.failure().rejectedCertificate;
    EXPECT_EQ(refused.failure().reason, ftp::kReasonCertificate) << what << ": " << refused.failure().detail;
    if (!refused.failure().rejectedCertificate) {
        ADD_FAILURE() << what << ": no certificate to judge";
        return {};
    }
    EXPECT_EQ(refused.failure().rejectedCertificate->keyPin, opensslKeyPin(server.certificate())) << what;
    return refused.failure().rejectedCertificate->keyPin;
}

// Uploads, lists and downloads one file in the client's current folder, which is
// `folder` on the server's disk: the data connections work too.
void roundTrip(FtpClient& ftp, const fs::path& folder, const std::string& what)
{
    TempDir local;
    writeFile(local / "a.txt", "record");
    ASSERT_TRUE(ok(ftp.store(local / "a.txt", "a.txt"))) << what;
    EXPECT_EQ(readFile(folder / "a.txt"), "record") << what;
    std::vector<std::string> names;
    const auto listing = ftp.list();
    ASSERT_TRUE(ok(listing)) << what;
    for (const auto& entry : listing->entries)
        names.push_back(entry.name);
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << what;
    ASSERT_TRUE(ok(ftp.fetch("a.txt", local / "b.txt"))) << what;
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
        const auto connected = ftp.connect();
        EXPECT_FALSE(connected) << c.what;
        EXPECT_EQ(connected.failure().reason, c.reason) << c.what << ": " << connected.failure().detail;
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
    const auto stored = ftp.store(local / "bad.txt", "bad.txt");
    EXPECT_FALSE(stored);
    EXPECT_EQ(stored.failure().reason, "服务器回答: 550 Not allowed to store this name.");
    EXPECT_TRUE(ftp.connected()) << "a refusal keeps the session";
    const auto fetched = ftp.fetch("missing.txt", local / "missing.txt");
    EXPECT_FALSE(fetched);
    EXPECT_EQ(fetched.failure().reason, ftp::kReasonNoSuchFile);
}

TEST(FtpReasons, AStoppedServerLosesTheSession)
{
    FtpServer server;
    FtpClient ftp;
    address(ftp, server);
    ASSERT_TRUE(ftp.connect());
    server.stop();
    const auto listed = ftp.list();
    EXPECT_FALSE(listed);
    EXPECT_FALSE(ftp.connected());
    EXPECT_EQ(listed.failure().reason, ftp::kReasonLost) << listed.failure().detail;
    const auto entered = ftp.enterFolder("x");
    EXPECT_FALSE(entered);
    EXPECT_EQ(entered.failure().reason, ftp::kReasonLost) << "not connected any more";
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
        ASSERT_TRUE(ftp.enterFolder("records"));
        ASSERT_TRUE(ftp.enterFolder("10001"));
        const std::string folder = ftp.remoteFolder();
        if (kind == Kind::Pyftpdlib) {
            // The server itself ends the session: it is gone before the client asks.
            ASSERT_EQ(server.openSessions(), 1);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (server.openSessions() > 0 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(server.openSessions(), 0) << "the server never ended the idle session";
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(4)); // the server's idle timeout passes
        }

        // Whatever the first request after the timeout does, a reconnect brings
        // the session back where it was.
        std::vector<std::string> names;
        // libcurl may log in again on its own (pyftpdlib closes the socket), and
        // then lists the session's own folder.
        const auto listed = ftp.list();
        if (listed)
            for (const auto& entry : listed->entries)
                names.push_back(entry.name);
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
            EXPECT_EQ(listed.failure().reason, ftp::kReasonLost) << listed.failure().detail;
            EXPECT_FALSE(ftp.connected());
        }
        ASSERT_TRUE(ok(ftp.reconnect()));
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
    const auto reconnected = ftp.reconnect();
    EXPECT_FALSE(reconnected);
    EXPECT_FALSE(ftp.connected());
    EXPECT_EQ(reconnected.failure().reason, ftp::kReasonRefused);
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
    const auto connected = ftp.connect(cancel);
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_FALSE(connected);
    EXPECT_LT(returned - cancelled, std::chrono::milliseconds(500));
    EXPECT_EQ(connected.failure().reason, ftp::kReasonStopped);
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
    std::optional<ftp::FtpCertificate> rejected;
    const std::string key = firstConnection(ftp, server, "pyftpdlib offering TLS", &rejected);
    if (handshakeChecksCertificates()) {
        ASSERT_TRUE(rejected);
        const ftp::FtpCertificate certificate = *rejected;
        EXPECT_EQ(certificate.fingerprint, opensslFingerprint(server.certificate()));
        EXPECT_NE(certificate.subject.find("lumora.test"), std::string::npos) << certificate.subject;
        EXPECT_EQ(certificate.issuer, certificate.subject) << "self-signed";
        EXPECT_FALSE(certificate.validFrom.empty());
        EXPECT_FALSE(certificate.validUntil.empty());
    }

    // Trusted, it connects over TLS, data connections included.
    ftp.setTrustedKey(key);
    const auto connected = ftp.connect();
    ASSERT_TRUE(ok(connected));
    EXPECT_FALSE(connected.failure().rejectedCertificate);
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
    ASSERT_TRUE(ok(ftp.connect()));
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
        ASSERT_TRUE(ok(ftp.connect())) << c.what;
        tlsRoundTrip(ftp, server.home(), c.what);
    }
}

TEST(FtpTls, RequiredTlsOnPyftpdlib)
{
    FtpServer server(tlsServer(Kind::Pyftpdlib, Tls::Required));
    FtpClient ftp;
    address(ftp, server, "ftpes://");
    ftp.setTrustedKey(firstConnection(ftp, server, "pyftpdlib requiring TLS"));
    ASSERT_TRUE(ok(ftp.connect()));
    tlsRoundTrip(ftp, server.home(), "pyftpdlib requiring TLS");

    // Logging in again keeps the trusted key; another client takes it over.
    ASSERT_TRUE(ok(ftp.reconnect()));
    tlsRoundTrip(ftp, server.home(), "after a reconnect");
    FtpClient second;
    address(second, server, "ftpes://");
    second.setTrustedKey(ftp.trustedKey());
    ASSERT_TRUE(ok(second.connect()));
    tlsRoundTrip(second, server.home(), "a second client");
}

TEST(FtpTls, ANewKeyOnTheSameHostIsRefusedAndShown)
{
    // The pin is consulted only where the system's own check refused the
    // certificate.
    if (!handshakeChecksCertificates())
        GTEST_SKIP() << "Wine's Schannel checks no certificate, so no key is ever weighed against the pin";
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
    const auto connected = ftp.connect();
    EXPECT_FALSE(connected);
    EXPECT_EQ(connected.failure().reason, ftp::kReasonCertificateChanged) << connected.failure().detail;
    ASSERT_TRUE(connected.failure().rejectedCertificate);
    EXPECT_EQ(connected.failure().rejectedCertificate->keyPin, opensslKeyPin(second.certificate()));
    EXPECT_NE(connected.failure().rejectedCertificate->keyPin, pin);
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
        ASSERT_TRUE(ok(ftp.connect()));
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
        const auto connected = ftp.connect();
        EXPECT_FALSE(connected) << c.what;
        EXPECT_EQ(connected.failure().reason, ftp::kReasonTlsRefused) << c.what << ": " << connected.failure().detail;
        EXPECT_FALSE(connected.failure().rejectedCertificate) << c.what << ": nothing to trust";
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
        const auto connected2 = ftp.connect();
        EXPECT_FALSE(connected2) << scheme;
        EXPECT_FALSE(ftp.connected()) << scheme;
        EXPECT_EQ(connected2.failure().reason, ftp::kReasonDataInClear)
            << scheme << ": " << connected2.failure().detail;
    }
}

// A server that speaks TLS 1.3 only is met there, and its certificate asked
// about as any other: the protocol version is never a question of trust.
TEST(FtpTls, ATls13OnlyServerConnects)
{
    if (underWine())
        GTEST_SKIP() << "Wine's Schannel speaks no TLS 1.3";
    FtpServerOptions options = tlsServer(Kind::Pyftpdlib, Tls::Offered);
    options.tls13Only = true;
    FtpServer server(options);
    FtpClient ftp;
    address(ftp, server);
    ftp.setTrustedKey(firstConnection(ftp, server, "TLS 1.3 only"));
    ASSERT_TRUE(ok(ftp.connect()));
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
    ASSERT_TRUE(ok(ftp.connect()));
    EXPECT_TRUE(ftp.security().encrypted);
    EXPECT_EQ(ftp.security().fingerprint, opensslFingerprint(server.certificate()));
    if (handshakeChecksCertificates()) {
        EXPECT_FALSE(ftp.security().systemVerified) << "the user's key let it in";
    }

    FtpServer clear;
    FtpClient plain;
    address(plain, clear);
    ASSERT_TRUE(ok(plain.connect()));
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
    ASSERT_TRUE(ok(first.connect()));

    FtpClient further;
    further.copySettingsFrom(first);
    EXPECT_EQ(further.trustedKey(), first.trustedKey());
    EXPECT_TRUE(further.tlsRequired());
    ASSERT_TRUE(ok(further.connect()));
    EXPECT_TRUE(further.security().encrypted);
    tlsRoundTrip(further, server.home(), "a further connection");

    // Checked against the key: a server with another one is refused.
    if (handshakeChecksCertificates()) {
        FtpServer other(tlsServer(Kind::Pyftpdlib, Tls::Offered));
        FtpClient wrong;
        wrong.copySettingsFrom(first);
        address(wrong, other);
        const auto connected = wrong.connect();
        EXPECT_FALSE(connected);
        EXPECT_EQ(connected.failure().reason, ftp::kReasonCertificateChanged) << connected.failure().detail;
        ASSERT_TRUE(connected.failure().rejectedCertificate);
        EXPECT_TRUE(connected.failure().rejectedCertificate->keyChanged);
        EXPECT_EQ(connected.failure().rejectedCertificate->problem, ftp::CertificateProblem::SelfSigned);
    }
}

} // namespace
} // namespace lumora::test
