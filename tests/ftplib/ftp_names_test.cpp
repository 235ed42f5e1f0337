// How the FTP client writes names and addresses.
#include <gtest/gtest.h>

#include "ftp/ftp_names.h"
#include "platform/gbk.h"

namespace lumora::ftp {
namespace {

// Each case goes through nameOnWire and, when bytes come out, back through nameFromWire. A name
// that is sent must therefore come back exactly as it was, and a name that is not sent must leave
// an explanation in problem.
TEST(FtpNames, NamesTravelInTheServersCharacterSetOrNotAtAll)
{
    struct Case {
        const char* what;
        std::string name;
        bool utf8;
        // wire holds the bytes expected on the control connection, or nullopt where the name must
        // not be sent at all, such as a CR LF or NUL that would split or cut the command.
        std::optional<std::string> wire;
    };
    const Case cases[] = {
        {"ASCII either way", "a.txt", false, "a.txt"},
        {"Chinese in UTF-8", "聊天.txt", true, "聊天.txt"},
        {"Chinese in GBK", "聊天.txt", false, "\xC1\xC4\xCC\xEC.txt"},
        {"no GBK for it", "\xF0\x9F\x98\x80.txt", false, std::nullopt},
        {"a line break ends a command", "a\r\nDELE b", true, std::nullopt},
        {"a NUL", std::string("a\0b", 3), true, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(nameOnWire(c.name, c.utf8, problem), c.wire) << c.what;
        // This ties the two outputs together: a refusal must always fill problem, and a name that
        // is sent must leave it empty.
        EXPECT_EQ(problem.empty(), c.wire.has_value()) << c.what;
        if (c.wire) {
            EXPECT_EQ(nameFromWire(*c.wire, c.utf8), c.name) << c.what;
        }
    }
    // A server that announced UTF8 and still sends GBK names is read as GBK.
    EXPECT_EQ(nameFromWire("\xC1\xC4\xCC\xEC", true), "聊天");
}

// Plain means a single entry of the current folder. Empty names, the dot names and any slash are
// refused. A leading ".." followed by more text, spaces and non-ASCII text all pass.
TEST(FtpNames, OnlyNamesInsideTheFolderArePlain)
{
    for (const char* name : {"a", "a.txt", "..a", "聊天", "a b"})
        EXPECT_TRUE(isPlainRemoteName(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "/a"})
        EXPECT_FALSE(isPlainRemoteName(name)) << name;
}

TEST(FtpNames, FolderUrlsCarryTheSchemeAndEscapedSegments)
{
    struct Case {
        const char* host;
        std::vector<std::string> segments;
        bool absolute;
        const char* url;
    };
    const Case cases[] = {
        {"ftp.a.test", {}, false, "ftp://ftp.a.test/"},
        {"127.0.0.1:2121", {"public_html", "UserOicq"}, false, "ftp://127.0.0.1:2121/public_html/UserOicq/"},
        {"FTPES://a.test//", {"x"}, false, "ftp://a.test/x/"},
        {"ftps://a.test", {"x"}, false, "ftps://a.test/x/"},
        {"a.test", {"a b", "50%", "c/d", "~-._"}, false, "ftp://a.test/a%20b/50%25/c%2Fd/~-._/"},
        {"a.test", {"\xC1\xC4"}, true, "ftp://a.test/%2F%C1%C4/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folderUrl(c.host, c.segments, c.absolute), c.url) << c.host;
    EXPECT_EQ(hostScheme("FtpS://a"), "ftps://");
    EXPECT_EQ(hostScheme("sftp://a"), "");
    EXPECT_EQ(hostWithoutScheme("ftpes://a.test:21/"), "a.test:21");
}

// A name round-trips only if decoding it for the session's encoding and encoding it again gives
// the same bytes. GBK bytes read as UTF-8, or a cut character, do not.
TEST(FtpNames, OnlyNamesThatGoBackToTheirBytesRoundTrip)
{
    const std::string utf8 = "聊天.dat";
    const std::string gbk = platform::utf8ToGbk(utf8);
    EXPECT_TRUE(roundTrips("msg.dat", true));
    EXPECT_TRUE(roundTrips(utf8, true));
    EXPECT_FALSE(roundTrips(gbk, true)) << "GBK bytes on a UTF-8 session";
    EXPECT_TRUE(roundTrips(gbk, false));
    EXPECT_FALSE(roundTrips("\x81", false)) << "half a GBK character";
}

// The encoding is kept per account name in state shared by the process. It is cleared at the start
// and the end so that no other test sees what this one taught.
TEST(FtpNames, AnAccountKeepsTheEncodingLearnedFirst)
{
    forgetNameEncodings();
    // With nothing learned yet and no answer (nullopt), the result is false, which means GBK.
    EXPECT_FALSE(settledNameEncoding("a", std::nullopt)) << "nothing learned: GBK";
    EXPECT_TRUE(settledNameEncoding("a", true)) << "a refused FEAT taught nothing";
    // Once true has been learned for "a", a later false or nullopt does not change it.
    EXPECT_TRUE(settledNameEncoding("a", false));
    EXPECT_TRUE(settledNameEncoding("a", std::nullopt));
    EXPECT_FALSE(settledNameEncoding("b", false)) << "another account learns for itself";
    EXPECT_FALSE(settledNameEncoding("b", true));
    forgetNameEncodings();
    EXPECT_TRUE(settledNameEncoding("b", true));
    forgetNameEncodings();
}

} // namespace
} // namespace lumora::ftp
