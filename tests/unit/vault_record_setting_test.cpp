// Whether records are kept encrypted travels with the address in "ftp.txt"; the
// passphrase never does: it is asked, checked and kept for the program's run.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "vault/address_store.h"
#include "vault/record_passphrase.h"

namespace lumora::vault {
namespace {

const std::string kLine = "host" + std::string(26, ' ') + "user" + std::string(26, ' ') + "bdf";

// The setting is on only for a line that is exactly "encrypt=1", and only on the second or third
// line; connections is read only from the second line. In the eighth case the blank third line
// pushes "encrypt=1" to the fourth, so the setting stays off while connections=1 still counts.
TEST(EncryptSetting, ReadFromTheLinesAfterTheAddress)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool encrypt;
        int connections;
    };
    const Case cases[] = {
        {"a file of older runs: off", kLine + "\r\n", false, kDefaultConnections},
        {"one line without an end", kLine, false, kDefaultConnections},
        {"on, default connections", kLine + "\r\nencrypt=1\r\n", true, kDefaultConnections},
        {"on after the connections", kLine + "\r\nconnections=2\r\nencrypt=1\r\n", true, 2},
        {"LF line ends", kLine + "\nconnections=4\nencrypt=1", true, 4},
        {"anything else is off", kLine + "\r\nencrypt=0\r\n", false, kDefaultConnections},
        {"not part of a longer line", kLine + "\r\nencrypt=1x\r\n", false, kDefaultConnections},
        {"no further than the third line", kLine + "\r\nconnections=1\r\n\r\nencrypt=1\r\n", false, 1},
        {"connections still only on the second", kLine + "\r\nencrypt=1\r\nconnections=1\r\n", true,
         kDefaultConnections},
    };
    for (const Case& c : cases) {
        // ASSERT rather than EXPECT, because the checks below dereference the result.
        const auto loaded = parseFtpFile(c.bytes);
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ(loaded->encrypt, c.encrypt) << c.what;
        EXPECT_EQ(loaded->connections, c.connections) << c.what;
        EXPECT_EQ(loaded->password, "abc") << c.what;
    }
}

TEST(EncryptSetting, OffWritesTodaysFileAndOnAddsOneLine)
{
    // Both the default count and another one, so the appended line is checked against each form
    // the off file takes.
    for (const int connections : {kDefaultConnections, 1}) {
        const auto off = ftpFileBytes({"h", "u", "p", connections, false});
        const auto on = ftpFileBytes({"h", "u", "p", connections, true});
        ASSERT_TRUE(off && on);
        EXPECT_EQ(*off, *ftpFileBytes({"h", "u", "p", connections})) << "a user who never turns it on";
        // On is the off file with exactly one more line at its end, "encrypt=1" ending in CRLF.
        // Parsing it back gives the setting with the connections unchanged.
        EXPECT_EQ(*on, *off + "encrypt=1\r\n");
        const auto loaded = parseFtpFile(*on);
        EXPECT_TRUE(loaded->encrypt);
        EXPECT_EQ(loaded->connections, connections);
    }
}

// A round trip through a real ftp.txt in a temporary appDir. After saving with encrypt on, the
// reload is expected to set state.ftpencrypt; saving with it off afterwards clears it.
TEST(EncryptSetting, SavedAndLoadedWithTheAddress)
{
    test::TempDir dir;
    State state;
    state.appDir = dir.path();
    ASSERT_EQ(saveAddress(state, {"h", "u", "p", kDefaultConnections, true}, false), SaveProblem::None);
    Lo1(state);
    EXPECT_TRUE(state.ftpencrypt);
    ASSERT_EQ(saveAddress(state, {"h", "u", "p", kDefaultConnections, false}, false), SaveProblem::None);
    Lo1(state);
    EXPECT_FALSE(state.ftpencrypt);
    // Turning the setting off leaves no encrypt line in the file at all, rather than writing
    // encrypt=0.
    EXPECT_EQ(test::readFile(dir / "ftp.txt").find("encrypt"), std::string::npos);
}

// Without a confirmation the passphrase is for opening, and only an empty one is refused. With a
// confirmation it is for saving and needs eight characters, counted as characters rather than
// bytes: seven Chinese characters are 21 bytes yet still too short. Empty is reported before
// length, and an empty confirmation counts as a mismatch.
TEST(RecordPassphrase, WhatIsTypedIsChecked)
{
    struct Case {
        const char* what;
        std::string typed;
        std::optional<std::string> confirmation;
        PassphraseProblem problem;
    };
    const Case cases[] = {
        {"nothing to open with", "", std::nullopt, PassphraseProblem::Empty},
        {"any passphrase may open", "short", std::nullopt, PassphraseProblem::None},
        {"nothing to save with", "", "", PassphraseProblem::Empty},
        {"seven characters", "1234567", "1234567", PassphraseProblem::TooShort},
        {"eight characters", "12345678", "12345678", PassphraseProblem::None},
        {"eight Chinese characters", "我的聊天记录口令", "我的聊天记录口令", PassphraseProblem::None},
        {"seven Chinese characters, 21 bytes", "我的聊天记录令", "我的聊天记录令", PassphraseProblem::TooShort},
        {"a slip in the confirmation", "12345678", "12345679", PassphraseProblem::Different},
        {"no confirmation typed", "12345678", "", PassphraseProblem::Different},
    };
    for (const Case& c : cases) {
        // The view refers to the case's own string, which outlives the call.
        const auto confirmation = c.confirmation ? std::optional<std::string_view>(*c.confirmation) : std::nullopt;
        EXPECT_EQ(checkPassphrase(c.typed, confirmation), c.problem) << c.what;
    }
}

// A fresh State asks for either use. The last argument of keepPassphrase marks the passphrase as
// confirmed, and only a confirmed one lets a save go ahead without asking.
TEST(RecordPassphrase, AskedOnceARunAndTwiceBeforeTheFirstSave)
{
    State state;
    EXPECT_TRUE(mustAskPassphrase(state, PassphraseUse::Restore));
    EXPECT_TRUE(mustAskPassphrase(state, PassphraseUse::Save));

    // Typed once to open records: enough to open more, not to save.
    const auto opened = keepPassphrase(state, "12345678", false);
    EXPECT_EQ(state.recordKeys, opened);
    EXPECT_FALSE(mustAskPassphrase(state, PassphraseUse::Restore));
    EXPECT_TRUE(mustAskPassphrase(state, PassphraseUse::Save));

    const auto confirmed = keepPassphrase(state, "12345678", true);
    EXPECT_TRUE(confirmed->confirmed());
    EXPECT_FALSE(mustAskPassphrase(state, PassphraseUse::Save));
    EXPECT_FALSE(mustAskPassphrase(state, PassphraseUse::Restore));

    // Forgetting drops the held keys, so the next restore asks again.
    forgetPassphrase(state);
    EXPECT_EQ(state.recordKeys, nullptr);
    EXPECT_TRUE(mustAskPassphrase(state, PassphraseUse::Restore));
}

} // namespace
} // namespace lumora::vault
