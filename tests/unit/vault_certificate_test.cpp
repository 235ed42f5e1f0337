/*
 * Checks the per-user store of trusted FTP server certificates and the FTP helpers around it. Host
 * strings reduce to keys that drop the scheme, letter case and trailing slashes but keep any port.
 * Entries written by trustCertificate or rememberTls come back through trustedKey and hostTrust,
 * and they land in a tab-separated file under home.base(). On POSIX hosts, a file or folder that
 * another user could control is treated as absent. The later tests cover one-line display of
 * certificate fields, classification of TLS error text, and how FTP reply lists show a refused
 * PROT.
 */
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ftp/ftp_certificate.h"
#include "platform/private_files.h"
#include "support/private_home.h"
#include "support/temp_dir.h"
#include "vault/certificate_store.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// The user's own folder of the program, as each host names its folders.
#ifdef _WIN32
constexpr const char* kProgramFolder = "Lumora";
#else
// Windows uses the capitalised name and other hosts use the lower-case one. The POSIX-only test
// below writes "lumora" directly, which matches because it never builds on Windows.
constexpr const char* kProgramFolder = "lumora";
#endif

ftp::FtpCertificate certificate(const std::string& pin, const std::string& fingerprint)
{
    ftp::FtpCertificate result;
    result.keyPin = pin;
    result.fingerprint = fingerprint;
    return result;
}

TEST(CertificateStore, HostKeysIgnoreSchemeCaseAndTrailingSlashes)
{
    // Traced: the scheme is dropped, FTP.Example.test is lowered and the trailing slash is
    // removed. The explicit :21 stays in the key even though it is the usual FTP port.
    EXPECT_EQ(vault::certificateHostKey("ftpes://FTP.Example.test:21/"), "ftp.example.test:21");
    EXPECT_EQ(vault::certificateHostKey("FTPS://a.test"), "a.test");
    EXPECT_EQ(vault::certificateHostKey("ftp://a.test//"), "a.test");
    EXPECT_EQ(vault::certificateHostKey("127.0.0.1:2121"), "127.0.0.1:2121");
    EXPECT_NE(vault::certificateHostKey("a.test:21"), vault::certificateHostKey("a.test:2121"));
}

TEST(CertificateStore, TrustIsKeptPerHostInTheUsersOwnFolder)
{
    // The store's file resolves under home.base() while this object lives, and the two checks
    // below confirm it starts with no entries.
    test::PrivateHome home;
    EXPECT_FALSE(vault::trustedKey("a.test"));
    EXPECT_FALSE(vault::hostTrust("a.test").tlsSeen);

    ASSERT_TRUE(vault::trustCertificate("a.test", certificate("sha256//AAA=", "AA:BB")));
    ASSERT_TRUE(vault::trustCertificate("ftpes://B.test:990", certificate("sha256//BBB=", "CC:DD")));
    // A host whose certificate the system vouches for is remembered for its TLS only.
    ASSERT_TRUE(vault::rememberTls("ftpes://C.test"));
    // Lookups normalise the same way, so a differently cased URL with a slash finds the entry made
    // for the bare host.
    EXPECT_EQ(vault::trustedKey("ftp://A.TEST/"), "sha256//AAA=");
    EXPECT_EQ(vault::trustedKey("b.test:990"), "sha256//BBB=");
    EXPECT_FALSE(vault::trustedKey("b.test"));
    EXPECT_TRUE(vault::hostTrust("c.test").tlsSeen);
    EXPECT_EQ(vault::hostTrust("c.test").keyPin, "");
    EXPECT_TRUE(vault::hostTrust("a.test").tlsSeen) << "a trusted key is TLS seen";

    // A new key replaces the old one; TLS seen again keeps the key.
    ASSERT_TRUE(vault::trustCertificate("a.test", certificate("sha256//CCC=", "EE:FF")));
    ASSERT_TRUE(vault::rememberTls("a.test"));
    EXPECT_EQ(vault::trustedKey("a.test"), "sha256//CCC=");
    EXPECT_EQ(vault::trustedKey("b.test:990"), "sha256//BBB=");

    const auto file = vault::certificateFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, home.base() / kProgramFolder / "ftpcert.txt");
    // Each host gets one CRLF-ended line holding key, pin and fingerprint, separated by tabs. A
    // TLS-only host has empty fields. a.test was written first but now comes last, so an updated
    // host's line is rewritten at the end rather than in place.
    EXPECT_EQ(test::readFile(*file),
              "b.test:990\tsha256//BBB=\tCC:DD\r\nc.test\t\t\r\na.test\tsha256//CCC=\tEE:FF\r\n");
#ifndef _WIN32
    // The file is 0600 and the folder is 0700. Masking with perms::all ignores the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

    // Nothing to pin, or a host that would break the file's lines, is refused.
    EXPECT_FALSE(vault::trustCertificate("d.test", certificate("", "00")));
    // A CR LF inside the host would split its entry across two lines of the file, so the call
    // returns false. Neither refusal leaves even a TLS-seen mark.
    EXPECT_FALSE(vault::trustCertificate("d.test\r\ne.test", certificate("sha256//DDD=", "00")));
    EXPECT_FALSE(vault::hostTrust("d.test").tlsSeen);
}

#ifndef _WIN32
// Someone else's word must never let a server in: a file that another user
// wrote, or could have changed, is read as if it were not there.
TEST(CertificateStore, AFileSomeoneElseCouldHaveWrittenIsNotHonoured)
{
    const std::string planted = "a.test\tsha256//EVIL=\tEE:EE\r\n";
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> spoil; // false: cannot be done here
    };
    // Handing the file to uid 4321 needs root, so that spoil returns false for other users and its
    // case is skipped.
    const Case cases[] = {
        {"another user's file",
         [](const fs::path& file) { return ::geteuid() == 0 && ::chown(file.c_str(), 4321, 4321) == 0; }},
        {"group-writable", [](const fs::path& file) { return ::chmod(file.c_str(), 0620) == 0; }},
        {"world-writable", [](const fs::path& file) { return ::chmod(file.c_str(), 0602) == 0; }},
        {"a link to a file elsewhere",
         [](const fs::path& file) {
             // The real file moves up into the home's base folder and a symlink takes its old
             // name. The path therefore still reaches a file the user owns, and only the link
             // itself can cause the refusal.
             const fs::path target = file.parent_path().parent_path() / "elsewhere.txt";
             fs::rename(file, target);
             fs::create_symlink(target, file);
             return true;
         }},
    };
    for (const Case& c : cases) {
        test::PrivateHome home;
        ASSERT_TRUE(vault::rememberTls("b.test")) << c.what;
        const auto file = vault::certificateFile();
        ASSERT_TRUE(file);
        test::writeFile(*file, planted);
        ::chmod(file->c_str(), 0600);
        // The chmod above sets 0600 whatever mode writeFile left. With the file still the user's
        // own, the planted pin is honoured, which shows the refusal below comes from the spoil
        // alone.
        ASSERT_EQ(vault::trustedKey("a.test"), "sha256//EVIL=") << c.what << ": the user's own file counts";
        if (!c.spoil(*file)) {
            std::cout << "[ SKIPPED CASE ] " << c.what << ": needs root\n";
            continue;
        }
        // The whole file is ignored, not just one line: a.test has neither a pin nor a TLS-seen
        // mark.
        EXPECT_FALSE(vault::trustedKey("a.test")) << c.what;
        EXPECT_FALSE(vault::hostTrust("a.test").tlsSeen) << c.what;
    }

    // A folder that belongs to someone else is no place to keep trust: the user
    // is asked each time instead.
    if (::geteuid() == 0) {
        test::PrivateHome home;
        fs::create_directories(home.base() / "lumora");
        // Only root can give the folder away. Once it belongs to uid 4321, privateFolder fails and
        // every store call below refuses or finds nothing.
        ASSERT_EQ(::chown((home.base() / "lumora").c_str(), 4321, 4321), 0);
        EXPECT_FALSE(platform::privateFolder());
        EXPECT_FALSE(vault::certificateFile());
        EXPECT_FALSE(vault::trustCertificate("a.test", certificate("sha256//AAA=", "AA")));
        EXPECT_FALSE(vault::trustedKey("a.test"));
    }
    // The user's own folder that others may enter is closed to them.
    {
        test::PrivateHome home;
        fs::create_directories(home.base() / "lumora");
        // perms::all opens the folder to group and others. privateFolder, finding it owned by the
        // user, closes it back to 0700 and succeeds.
        fs::permissions(home.base() / "lumora", fs::perms::all);
        ASSERT_TRUE(platform::privateFolder());
        EXPECT_EQ(fs::status(home.base() / "lumora").permissions() & fs::perms::all, fs::perms::owner_all);
    }
}
#endif

// oneLine keeps printable text, Chinese included. It turns each thing that could break or fake a
// line into one UTF-8 replacement character (EF BF BD): CR and LF separately, tab, DEL, the C1
// control, the Unicode line separator, and each byte that is not valid UTF-8. So FF followed by a
// lone C3 gives two replacements.
TEST(CertificateFields, EachFieldStaysOnItsOwnLine)
{
    const struct {
        const char* what;
        std::string field, shown;
    } cases[] = {
        {"plain", "CN=ftp.example.test, O=Example", "CN=ftp.example.test, O=Example"},
        {"Chinese", "CN=主页空间", "CN=主页空间"},
        {"a line break posing as a field", "CN=evil\r\n颁发者: Trusted CA",
         "CN=evil\xEF\xBF\xBD\xEF\xBF\xBD颁发者: Trusted CA"},
        {"tab, DEL, C1",
         "a\tb\x7F"
         "c\xC2\x85"
         "d",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD"
         "d"},
        {"Unicode line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"bytes that are no UTF-8", "a\xFF\xC3", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::oneLine(c.field), c.shown) << c.what;
}

TEST(CertificateFields, WhyTheSystemSaidNoAndWhetherItIsAboutTrust)
{
    using P = ftp::CertificateProblem;
    ftp::FtpCertificate selfSigned;
    selfSigned.subject = selfSigned.issuer = "CN=lumora.test";
    ftp::FtpCertificate issued;
    issued.subject = "CN=ftp.example.test";
    issued.issuer = "CN=Some CA";
    const struct {
        const char* words;
        const ftp::FtpCertificate& certificate;
        P problem;
        bool trust;
    } cases[] = {
        // OpenSSL, as libcurl passes its words on.
        {"SSL: no alternative certificate subject name matches target host name '127.0.0.1'", issued, P::NameMismatch,
         true},
        {"SSL certificate problem: certificate has expired", issued, P::Expired, true},
        {"SSL certificate problem: certificate is not yet valid", issued, P::NotYetValid, true},
        {"SSL certificate problem: self-signed certificate", selfSigned, P::SelfSigned, true},
        {"SSL certificate problem: unable to get local issuer certificate", issued, P::UnknownIssuer, true},
        // Schannel.
        {"schannel: next InitializeSecurityContext failed: SEC_E_UNTRUSTED_ROOT (0x80090325)", issued, P::UnknownIssuer,
         true},
        {"schannel: next InitializeSecurityContext failed: SEC_E_UNTRUSTED_ROOT (0x80090325)", selfSigned,
         P::SelfSigned, true},
        {"schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322)", issued, P::NameMismatch,
         true},
        // Not about trust: never the user's question.
        {"error:0A00042E:SSL routines::tlsv1 alert protocol version", issued, P::Unknown, false},
        {"OpenSSL/3.0: error:0A000102:SSL routines::unsupported protocol", issued, P::Unknown, false},
        {"schannel: next InitializeSecurityContext failed: SEC_E_ALGORITHM_MISMATCH", issued, P::Unknown, false},
    };
    for (const auto& c : cases) {
        // The problem depends on the error text and, for an untrusted root, also on the
        // certificate. The same Schannel text gives UnknownIssuer for issued and SelfSigned for
        // selfSigned, told apart by subject equal to issuer. Protocol and algorithm errors map to
        // Unknown and are not trust failures, so the user is never asked to trust anything for
        // them.
        EXPECT_EQ(ftp::certificateProblem(c.words, c.certificate), c.problem) << c.words;
        EXPECT_EQ(ftp::isTrustFailure(c.words), c.trust) << c.words;
    }
}

// Each list holds replies in the order a login receives them. acceptedAuth is true only where AUTH
// got 234. dataProtectionRefused is true only when AUTH was accepted, a 230 login followed (with
// or without a 331 first, and a 230- continuation allowed), and a later reply refused PBSZ or
// PROT. A refused AUTH or a 530 login never counts.
TEST(TlsReplies, ARefusedProtectionAfterAuthIsSeen)
{
    const struct {
        const char* what;
        std::vector<std::string> replies;
        bool auth, refused;
    } cases[] = {
        {"protected",
         {"220 hi", "234 AUTH ok", "331 pass?", "230 in", "200 PBSZ=0", "200 PROT P", "257 \"/\""},
         true,
         false},
        {"PROT P refused",
         {"220 hi", "234 AUTH ok", "331 pass?", "230 in", "200 PBSZ=0", "536 no", "257 \"/\""},
         true,
         true},
        {"PBSZ refused, PROT too",
         {"220 hi", "234 AUTH ok", "331 pass?", "230-a", "230 in", "500 ?", "500 ?"},
         true,
         true},
        {"no password asked, PROT refused", {"220 hi", "234 AUTH ok", "230 in", "200 PBSZ=0", "504 no"}, true, true},
        {"clear server", {"220 hi", "500 AUTH?", "500 AUTH?", "331 pass?", "230 in", "257 \"/\""}, false, false},
        {"login refused", {"220 hi", "234 AUTH ok", "331 pass?", "530 no"}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ftp::acceptedAuth(c.replies), c.auth) << c.what;
        EXPECT_EQ(ftp::dataProtectionRefused(c.replies), c.refused) << c.what;
    }
}

} // namespace
} // namespace lumora
