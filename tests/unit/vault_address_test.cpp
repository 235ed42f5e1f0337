/*
 * These tests cover the FTP address store. ftp.txt holds one line of three 30-column fields,
 * padded with spaces, in GBK and ended by CR LF: host, user, and the password scrambled by
 * codepass. A second line of the form connections=N may follow. parseFtpFile, and Lo1 on top of
 * it, read the file back; checkAddress decides what saveAddress may write. Further tests cover the
 * provider-specific base folders, the placeholder user and password that stand for the default
 * account, and the default provider itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/gbk.h"
#include "support/temp_dir.h"
#include "vault/address_store.h"

namespace lumora {
namespace {

using vault::FtpAddress;
using vault::SaveProblem;

std::string spaces(std::size_t n)
{
    return std::string(n, ' ');
}
std::string gbk(const std::string& utf8)
{
    return platform::utf8ToGbk(utf8);
}
// The UTF-8 bytes of U+FFFD, the replacement character that decoding yields for anything it cannot
// read.
const std::string kReplacement = "\xEF\xBF\xBD";

// Each field is padded to 30 characters, not bytes. The password is scrambled before padding:
// "abc" becomes "bdf" because each character is shifted by its 1-based position. Thirty '!'
// characters shift to '"' up to '?'. "demo" becomes "egps".
TEST(FtpFile, SavedLinesHaveThreeFieldsOfThirtyCharacters)
{
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    struct Case {
        const char* what;
        FtpAddress address;
        std::string bytes;
    };
    const Case cases[] = {
        {"plain", {"h", "u", "abc"}, "h" + spaces(29) + "u" + spaces(29) + "bdf" + spaces(27) + "\r\n"},
        {"empty password", {"h", "u", ""}, "h" + spaces(29) + "u" + spaces(29) + spaces(30) + "\r\n"},
        {"trailing spaces kept", {"h  ", "u", "a"}, "h  " + spaces(27) + "u" + spaces(29) + "b" + spaces(29) + "\r\n"},
        {"full fields",
         {thirty, thirty, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"},
         thirty + thirty + "\"#$%&'()*+,-./0123456789:;<=>?" + "\r\n"},
        // Columns count characters: a two-byte character takes one column.
        {"Chinese",
         {"主机.test", "用户", "密码"},
         gbk("主机.test") + spaces(23) + gbk("用户") + spaces(28) + "\xC3\xDD\xC2\xED" + spaces(28) + "\r\n"},
        {"port",
         {"127.0.0.1:2121", "demo", "demo"},
         "127.0.0.1:2121" + spaces(16) + "demo" + spaces(26) + "egps" + spaces(26) + "\r\n"},
    };
    for (const Case& c : cases) {
        const auto bytes = vault::ftpFileBytes(c.address);
        ASSERT_TRUE(bytes) << c.what;
        EXPECT_EQ(*bytes, c.bytes) << c.what;
        EXPECT_EQ(platform::gbkToUtf8(*bytes).size(), platform::gbkToUtf8(c.bytes).size()) << c.what;
        const auto loaded = vault::parseFtpFile(*bytes);
        ASSERT_TRUE(loaded) << c.what;
        // Trailing spaces are trimmed on load, so "h  " comes back as "h". The substr keeps the
        // expectation in step: find_last_not_of gives 0, plus 1 keeps one character.
        EXPECT_EQ(loaded->host, c.address.host.substr(0, c.address.host.find_last_not_of(' ') + 1)) << c.what;
        EXPECT_EQ(loaded->user, c.address.user) << c.what;
        EXPECT_EQ(loaded->password, c.address.password) << c.what;
    }
    // A 20-character password is still padded to 30 columns, so the size is 30 × 3 + 2 = 92.
    EXPECT_EQ(vault::ftpFileBytes({thirty, thirty, thirty.substr(0, 20)})->size(), 92u) << "90 columns and CR LF";
}

// Only the first line is read, whether it ends in CR, LF, both, or not at all. Columns 0–29 give
// the host, 30–59 the user, and 60–89 the password, each trimmed of trailing spaces. A field the
// line does not reach comes back empty, and anything past column 90 is ignored.
TEST(FtpFile, FirstLineIsReadByColumnsWhateverItsShape)
{
    struct Case {
        const char* what;
        std::string bytes;
        FtpAddress expected;
    };
    const std::string line = "host" + spaces(26) + "user" + spaces(26) + "bdf";
    const Case cases[] = {
        {"host only", "ftp.a.test\r\n", {"ftp.a.test", "", ""}},
        {"host only, no line end", "ftp.a.test", {"ftp.a.test", "", ""}},
        {"stops inside the user field", "h" + spaces(29) + "us", {"h", "us", ""}},
        {"password without padding", line, {"host", "user", "abc"}},
        {"LF only, later lines ignored", line + "\nsecond" + spaces(40) + "\n", {"host", "user", "abc"}},
        {"CR only", line + "\rsecond", {"host", "user", "abc"}},
        {"beyond column 90 ignored", line + spaces(27) + "tail", {"host", "user", "abc"}},
        {"empty first line", "\r\nh" + spaces(29) + "u", {"", "", ""}},
        {"spaces inside a field kept", "my host" + spaces(23) + "u", {"my host", "u", ""}},
    };
    for (const Case& c : cases) {
        const auto loaded = vault::parseFtpFile(c.bytes);
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ(loaded->host, c.expected.host) << c.what;
        EXPECT_EQ(loaded->user, c.expected.user) << c.what;
        EXPECT_EQ(loaded->password, c.expected.password) << c.what;
    }
    // Only a file with no bytes at all fails to parse; any other content yields an address, even
    // one with empty fields.
    EXPECT_FALSE(vault::parseFtpFile("")) << "an empty file holds no line";
}

// Only the second line counts, and only as connections= followed by one digit from 1 to
// kMostConnections. Anything else, including 0, 5, 12, or the same text on a later line, leaves
// kDefaultConnections.
TEST(FtpFile, ConnectionsComeFromASecondLineOfTheirOwnOrTheDefault)
{
    const std::string line = "host" + spaces(26) + "user" + spaces(26) + "bdf";
    struct Case {
        const char* what;
        std::string bytes;
        int connections;
    };
    const Case cases[] = {
        {"one line", line + "\r\n", vault::kDefaultConnections},
        {"chosen", line + "\r\nconnections=1\r\n", 1},
        {"the most", line + "\r\nconnections=4\r\n", 4},
        {"LF ends the lines", line + "\nconnections=2\n", 2},
        {"no line end after it", line + "\r\nconnections=2", 2},
        {"beyond the most", line + "\r\nconnections=5\r\n", vault::kDefaultConnections},
        {"none at all", line + "\r\nconnections=0\r\n", vault::kDefaultConnections},
        {"two digits", line + "\r\nconnections=12\r\n", vault::kDefaultConnections},
        {"something else", line + "\r\nsecond line\r\n", vault::kDefaultConnections},
        {"only on the second line", line + "\r\n\r\nconnections=1\r\n", vault::kDefaultConnections},
    };
    for (const Case& c : cases) {
        const auto loaded = vault::parseFtpFile(c.bytes);
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ(loaded->connections, c.connections) << c.what;
        EXPECT_EQ(loaded->password, "abc") << c.what;
    }
}

// A non-default count adds "connections=N\r\n", which is 12 + 1 + 2 = 15 bytes. The default adds
// nothing, so the file is the plain 92-byte line.
TEST(FtpFile, OnlyAChosenNumberOfConnectionsAddsALine)
{
    for (int connections = 1; connections <= vault::kMostConnections; ++connections) {
        const auto bytes = vault::ftpFileBytes({"h", "u", "p", connections});
        ASSERT_TRUE(bytes);
        // The first line stays exactly what readers of the address expect.
        EXPECT_EQ(bytes->substr(0, 92), *vault::ftpFileBytes({"h", "u", "p"}));
        EXPECT_EQ(bytes->size(), connections == vault::kDefaultConnections ? 92u : 92u + 15u) << connections;
        EXPECT_EQ(vault::parseFtpFile(*bytes)->connections, connections);
    }
}

// Bytes that are not valid GBK still yield a parsed address, with U+FFFD in place of each bad
// sequence.
TEST(FtpFile, BytesThatAreNotGbkBecomeReplacementCharacters)
{
    // A lone lead byte, a bad trail byte, a NUL: every one decodes to something.
    const std::string bytes = std::string("h\x81", 2) + "\xFF" + std::string(1, '\0') + spaces(26) + "u\xFE";
    const auto loaded = vault::parseFtpFile(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->host.substr(0, 1), "h");
    EXPECT_NE(loaded->host.find(kReplacement), std::string::npos);
    EXPECT_EQ(loaded->user.substr(0, 1), "u");
}

// codepass adds the 1-based position to each character's code, and decodepass subtracts it.
// "482915" goes to '5', ':', '5', '=', '6', ';'. A two-byte GBK character shifts as one code: the
// first byte stays and the second rises by the position.
TEST(Scrambling, ShiftsEachCharacterByItsPosition)
{
    struct Case {
        std::string plain;
        std::string scrambled;
    };
    const Case cases[] = {
        {"abc", "bdf"},
        {"", ""},
        {"482915", "5:5=6;"},
        {" ", "!"},
        {"密码", platform::gbkToUtf8("\xC3\xDD\xC2\xED")},
        {"a密", "b" + platform::gbkToUtf8("\xC3\xDE")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vault::codepass(c.plain), c.scrambled) << c.plain;
        EXPECT_EQ(vault::decodepass(c.scrambled), c.plain) << c.plain;
    }
}

TEST(Scrambling, EveryPrintableAsciiCharacterRoundTripsOrIsRefused)
{
    // An ASCII character fits while its code plus its position stays at most 0x7F.
    for (std::size_t position = 1; position <= vault::kFieldWidth; ++position)
        for (char c = ' '; c <= '~'; ++c) {
            const std::string plain = std::string(position - 1, ' ') + c;
            const auto scrambled = vault::codepass(plain);
            // For example '~' (0x7E) fits only at position 1, and ' ' fits at every position up to
            // kFieldWidth.
            const bool fits = static_cast<std::size_t>(c) + position <= 0x7F;
            ASSERT_EQ(scrambled.has_value(), fits) << "'" << c << "' at " << position;
            if (fits) {
                EXPECT_EQ(vault::decodepass(*scrambled), plain) << "'" << c << "' at " << position;
                // The smallest result is ' ' + 1 = '!', so a scrambled password never ends in the
                // space that the loader trims.
                EXPECT_NE(scrambled->back(), ' ') << "a trailing space would be trimmed away on load";
            }
        }
}

TEST(Scrambling, PasswordsThatDoNotFitTheCodePageAreRefused)
{
    for (const std::string plain : {"zzzzzz",           // 'z' + 6 leaves ASCII
                                    "a\tb",             // control characters cannot be sent as a password
                                    "ab\r\n",           // nor break the file's line
                                    "\xF0\x9F\x98\x80", // not in GBK
                                    "\xE2\x82\xAC",     // the euro sign: a single byte above 0x7F in GBK
                                    "\xE9\xBD\x84"})    // 齄, GBK F7FE: its code plus one is no character
        EXPECT_FALSE(vault::codepass(plain)) << plain;
}

// Unscrambling subtracts the position, and any result that is a control character or no GBK
// character becomes U+FFFD. For "a" + U+FFFD + "c", 'a' − 1 gives '`', the replacement passes
// through, and 'c' − 3 gives '`'.
TEST(Scrambling, DamagedScrambledTextUnscramblesToReplacements)
{
    EXPECT_EQ(vault::decodepass(" "), kReplacement) << "space minus one is a control character";
    EXPECT_EQ(vault::decodepass("a" + kReplacement + "c"), "`" + kReplacement + "`");
    EXPECT_EQ(vault::decodepass(platform::gbkToUtf8("\xB0\xA1")), platform::gbkToUtf8("\xB0\xA0"));
    EXPECT_EQ(vault::decodepass(platform::gbkToUtf8("\xB0\x80")), kReplacement) << "B07F is no character";
    EXPECT_EQ(vault::decodepass("\x01\x02"), kReplacement + kReplacement);
}

// The case with 31 'h' characters followed by CR reports ControlCharacter, not FieldTooLong, so
// control characters are checked before length. Length counts characters: fifteen two-character
// "主机" pairs make exactly 30, and one more character is refused.
TEST(AddressCheck, RefusesWhatTheFileCannotHold)
{
    const std::string thirtyOne(31, 'x');
    struct Case {
        FtpAddress address;
        SaveProblem problem;
    };
    const Case cases[] = {
        {{thirtyOne, "u", "p"}, SaveProblem::FieldTooLong},
        {{"h", thirtyOne, "p"}, SaveProblem::FieldTooLong},
        {{"h", "u", std::string(31, '!')}, SaveProblem::FieldTooLong},
        {{"h", "u", "zzzzzz"}, SaveProblem::PasswordDoesNotFit},
        {{"h\xF0\x9F\x98\x80", "u", "p"}, SaveProblem::NotInCodePage},
        {{"h", "\xF0\x9F\x98\x80", "p"}, SaveProblem::NotInCodePage},
        {{std::string(30, 'x'), std::string(30, 'y'), std::string(30, ' ')}, SaveProblem::None},
        {{"主机主机主机主机主机主机主机主机主机主机主机主机主机主机主机", "u", ""}, SaveProblem::None},
        {{"主机主机主机主机主机主机主机主机主机主机主机主机主机主机主机主", "u", ""}, SaveProblem::FieldTooLong},
        // A line break in the host or user name would cut the file's one line and
        // lose the rest of the address at the next load.
        {{"ftp.a.test\r\n", "u", "p"}, SaveProblem::ControlCharacter},
        {{"h", "us\ner", "p"}, SaveProblem::ControlCharacter},
        {{"h", "u", "a\tb"}, SaveProblem::ControlCharacter},
        {{"h\x7F", "u", "p"}, SaveProblem::ControlCharacter},
        {{"h", "u\xC2\x85", "p"}, SaveProblem::ControlCharacter}, // NEL, a C1 control
        {{"h", std::string("u\0v", 3), "p"}, SaveProblem::ControlCharacter},
        {{std::string(31, 'h') + "\r", "u", "p"}, SaveProblem::ControlCharacter},
        {{"h\xC2\xA0", "u", "p"}, SaveProblem::NotInCodePage}, // no-break space: printable, not in GBK
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vault::checkAddress(c.address), c.problem) << c.address.host << "/" << c.address.user;
        // ftpFileBytes produces bytes exactly when checkAddress finds no problem.
        EXPECT_EQ(vault::ftpFileBytes(c.address).has_value(), c.problem == SaveProblem::None);
    }
}

class AddressFile : public ::testing::Test {
protected:
    // Every file the tests here touch lives in the fresh temporary folder set as the app folder.
    AddressFile() { state.appDir = dir.path(); }
    test::TempDir dir;
    State state;
};

// A missing, empty or unreadable ftp.txt overwrites whatever the state held with the provider's
// host and user and the placeholder password "482915". substitutePlaceholders later swaps that
// placeholder for the provider's password.
TEST_F(AddressFile, MissingUnreadableOrEmptyFileGivesTheDefaultAddress)
{
    const auto& provider = vault::defaultProvider();
    const auto expectDefaults = [&](const char* what) {
        state.ftphost = state.ftpuser = state.ftppass = "old";
        vault::Lo1(state);
        EXPECT_EQ(state.ftphost, provider.host) << what;
        EXPECT_EQ(state.ftpuser, provider.user) << what;
        EXPECT_EQ(state.ftppass, "482915") << what;
    };
    expectDefaults("missing");
    test::writeFile(dir / "ftp.txt", "");
    expectDefaults("empty");
    std::filesystem::remove(dir / "ftp.txt");
    std::filesystem::create_directory(dir / "ftp.txt");
    expectDefaults("a folder in its place");
}

TEST_F(AddressFile, SavedAddressLoadsBack)
{
    ASSERT_EQ(vault::saveAddress(state, {"ftp.b.test  ", "someone", "s3cret!"}, true), SaveProblem::None);
    EXPECT_EQ(test::readFile(dir / "ftp.txt").size(), 92u);
    vault::Lo1(state);
    EXPECT_EQ(state.ftphost, "ftp.b.test");
    EXPECT_EQ(state.ftpuser, "someone");
    EXPECT_EQ(state.ftppass, "s3cret!");
    // A single entry means the file was written without leaving any temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
#ifndef _WIN32
    // The scrambling hides nothing from whoever can read the file.
    EXPECT_EQ(std::filesystem::status(dir / "ftp.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

// The password stays off the machine unless the user asks for it: the next
// customer reads the file. The placeholder is no secret and stays, so that the
// default account still connects.
TEST_F(AddressFile, ThePasswordIsSavedOnlyWhenAskedFor)
{
    // Without the password, its 30 columns are written as spaces and it loads back empty.
    ASSERT_EQ(vault::saveAddress(state, {"ftp.b.test", "someone", "s3cret!"}, false), SaveProblem::None);
    EXPECT_EQ(test::readFile(dir / "ftp.txt"),
              "ftp.b.test" + spaces(20) + "someone" + spaces(23) + spaces(30) + "\r\n");
    vault::Lo1(state);
    EXPECT_EQ(state.ftphost, "ftp.b.test");
    EXPECT_EQ(state.ftpuser, "someone");
    EXPECT_EQ(state.ftppass, "");
    // Unsaved, a password the file could not hold is no reason to refuse.
    EXPECT_EQ(vault::saveAddress(state, {"h", "u", "zzzzzzz"}, false), SaveProblem::None);
}

TEST_F(AddressFile, RestoredPlaceholdersAreSavedScrambled)
{
    const auto& provider = vault::defaultProvider();
    // Even with the password not asked for, the placeholder "482915" is written, scrambled to
    // "5:5=6;".
    ASSERT_EQ(vault::saveAddress(state, {provider.host, "7710732", "482915"}, false), SaveProblem::None);
    EXPECT_EQ(test::readFile(dir / "ftp.txt"), provider.host + spaces(30 - provider.host.size()) + "7710732" +
                                                   spaces(23) + "5:5=6;" + spaces(24) + "\r\n");
    vault::Lo1(state);
    EXPECT_EQ(state.ftpuser, "7710732");
    EXPECT_EQ(state.ftppass, "482915");
}

TEST_F(AddressFile, RefusedOrFailedSaveKeepsTheOldFile)
{
    const std::string old = "old" + spaces(27) + "u\r\n";
    test::writeFile(dir / "ftp.txt", old);
    EXPECT_EQ(vault::saveAddress(state, {std::string(31, 'h'), "u", "p"}, true), SaveProblem::FieldTooLong);
    EXPECT_EQ(vault::saveAddress(state, {"h", "u", "zzzzzzz"}, true), SaveProblem::PasswordDoesNotFit);
    // Both refused saves return their problem before writing, so the old bytes remain.
    EXPECT_EQ(test::readFile(dir / "ftp.txt"), old);

    // A folder where the file should be cannot be replaced by a file.
    std::filesystem::remove(dir / "ftp.txt");
    test::writeFile(dir / "ftp.txt" / "inside", "x");
    // With a non-empty folder in the way, the save reports CannotWrite and the folder's content
    // survives.
    EXPECT_EQ(vault::saveAddress(state, {"h", "u", "p"}, true), SaveProblem::CannotWrite);
    EXPECT_EQ(test::readFile(dir / "ftp.txt" / "inside"), "x");

    state.appDir = dir / "no such folder";
    EXPECT_EQ(vault::saveAddress(state, {"h", "u", "p"}, true), SaveProblem::CannotWrite);
}

// A host equal to the provider host enters public_html and then UserOicq. Any other host ending in
// the provider suffix, including the suffix alone, enters only public_html. Other hosts enter
// none. The comparisons are exact, so case, a port or a trailing space all stop the match.
TEST(BaseFolders, ProviderHostsEnterPublicHtmlAndTheDefaultHostUserOicq)
{
    const vault::FtpProvider provider{"ftp.x.test", "lumora", "vault07", ".x.test"};
    struct Case {
        const char* host;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"ftp.x.test", {"public_html", "UserOicq"}},
        {"www.x.test", {"public_html"}},
        {".x.test", {"public_html"}},
        {"FTP.X.TEST", {}}, // the comparisons are case-sensitive
        {"ftp.X.test", {}},
        {"x.test", {}},
        {"ftp.x.test:21", {}},
        {"ftp.x.test ", {}},
        {"127.0.0.1:2121", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vault::baseFolders(c.host, provider), c.folders) << c.host;
}

// The placeholder user "7710732" and password "482915" are replaced one at a time by the
// provider's, whatever the host. Only an exact match counts, so a padded placeholder is sent as
// typed.
TEST(Placeholders, StandForTheDefaultAccountWhateverTheHost)
{
    const vault::FtpProvider provider{"ftp.x.test", "lumora", "vault07", ".x.test"};
    struct Case {
        FtpAddress boxes;
        FtpAddress sent;
    };
    const Case cases[] = {
        {{"ftp.x.test", "7710732", "482915"}, {"ftp.x.test", "lumora", "vault07"}},
        {{"other.test", "me", "482915"}, {"other.test", "me", "vault07"}},
        {{"other.test", "7710732", "mine"}, {"other.test", "lumora", "mine"}},
        {{"h", "7710732 ", " 482915"}, {"h", "7710732 ", " 482915"}},
    };
    for (const Case& c : cases) {
        const FtpAddress sent = vault::substitutePlaceholders(c.boxes, provider);
        EXPECT_EQ(sent.host, c.sent.host);
        EXPECT_EQ(sent.user, c.sent.user);
        EXPECT_EQ(sent.password, c.sent.password);
    }
}

TEST(DefaultProvider, NamesOnlyReservedExampleDomains)
{
    // The program must never reach a real host by default.
    const auto reserved = [](const std::string& host) {
        // A host counts as reserved when it ends with one of these suffixes.
        for (const char* tld : {".test", ".example", ".invalid", ".example.com", ".example.net", ".example.org"})
            if (host.ends_with(tld))
                return true;
        return false;
    };
    const auto& provider = vault::defaultProvider();
    EXPECT_TRUE(reserved(provider.host)) << provider.host;
    EXPECT_EQ(provider.suffix.size(), 7u);
    EXPECT_EQ(provider.suffix.front(), '.');
    EXPECT_TRUE(provider.host.ends_with(provider.suffix));
    EXPECT_EQ(provider.password.size(), 7u);
    // The restored default password must pass codepass, or saving the default account would be
    // refused.
    EXPECT_TRUE(vault::codepass(provider.password)) << "a restored default must be savable";
    ASSERT_EQ(vault::freeSpaceSites().size(), 4u);
    for (const std::string& site : vault::freeSpaceSites())
        EXPECT_TRUE(reserved(site)) << site;
}

} // namespace
} // namespace lumora
