#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "vault/certificate_store.h"

namespace lumora {
namespace {

platform::FtpCertificate certificate(const std::string& pin, const std::string& fingerprint)
{
    platform::FtpCertificate result;
    result.keyPin = pin;
    result.fingerprint = fingerprint;
    return result;
}

TEST(CertificateStore, HostKeysIgnoreSchemeCaseAndTrailingSlashes)
{
    EXPECT_EQ(vault::certificateHostKey("ftpes://FTP.Example.test:21/"), "ftp.example.test:21");
    EXPECT_EQ(vault::certificateHostKey("FTPS://a.test"), "a.test");
    EXPECT_EQ(vault::certificateHostKey("ftp://a.test//"), "a.test");
    EXPECT_EQ(vault::certificateHostKey("127.0.0.1:2121"), "127.0.0.1:2121");
    EXPECT_NE(vault::certificateHostKey("a.test:21"), vault::certificateHostKey("a.test:2121"));
}

TEST(CertificateStore, TrustedKeysAreRememberedPerHostAndReplaced)
{
    test::TempDir dir;
    State state;
    state.appDir = dir.path();
    EXPECT_FALSE(vault::trustedKey(state, "a.test"));

    ASSERT_TRUE(vault::trustCertificate(state, "a.test", certificate("sha256//AAA=", "AA:BB")));
    ASSERT_TRUE(vault::trustCertificate(state, "ftpes://B.test:990", certificate("sha256//BBB=", "CC:DD")));
    EXPECT_EQ(vault::trustedKey(state, "ftp://A.TEST/"), "sha256//AAA=");
    EXPECT_EQ(vault::trustedKey(state, "b.test:990"), "sha256//BBB=");
    EXPECT_FALSE(vault::trustedKey(state, "b.test"));

    // A new key for a host replaces its old one and leaves the others.
    ASSERT_TRUE(vault::trustCertificate(state, "a.test", certificate("sha256//CCC=", "EE:FF")));
    EXPECT_EQ(vault::trustedKey(state, "a.test"), "sha256//CCC=");
    EXPECT_EQ(vault::trustedKey(state, "b.test:990"), "sha256//BBB=");
    EXPECT_EQ(test::readFile(vault::certificateFile(state)),
              "b.test:990\tsha256//BBB=\tCC:DD\r\na.test\tsha256//CCC=\tEE:FF\r\n");
    EXPECT_EQ(vault::certificateFile(state), dir / "ftpcert.txt");
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(vault::certificateFile(state)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    // Nothing to pin, or a host that would break the file's lines, is refused.
    EXPECT_FALSE(vault::trustCertificate(state, "c.test", certificate("", "00")));
    EXPECT_FALSE(vault::trustCertificate(state, "c.test\r\nd.test", certificate("sha256//DDD=", "00")));
    EXPECT_FALSE(vault::trustedKey(state, "c.test"));

    // A hand-damaged line is skipped, the rest still read.
    test::writeFile(vault::certificateFile(state), "broken line\r\na.test\tsha256//CCC=\tEE:FF\r\n");
    EXPECT_EQ(vault::trustedKey(state, "a.test"), "sha256//CCC=");
}

} // namespace
} // namespace lumora
