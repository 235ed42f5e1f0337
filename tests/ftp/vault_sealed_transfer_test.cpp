// Records kept encrypted on the server, through the upload and the restore runs
// against a real FTP server on 127.0.0.1, with the OICQ folder in a throw-away
// Wine prefix and a view that answers the questions and types the passphrase.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "support/ftp_checks.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/record_cipher.h"
#include "vault/sealed_copy.h"
#include "vault/transfer.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::namesIn;
using test::readFile;
using test::writeFile;

// Argon2id at its least: the runs are under test here, not the derivation.
constexpr RecordKeys::Limits kQuick{1, 8192};
const std::string kPassphrase = "聊天记录的口令 passphrase";

class TypingView : public TransferView {
public:
    std::vector<std::string> messages; // what was shown, with its reason after a "|"
    std::vector<std::string> questions;
    std::vector<PassphraseUse> asked;
    std::string typed = kPassphrase; // empty: the user cancels
    bool yes = false;

    void showLocal(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void showRemote(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void setStatus(const std::string&) override {}
    void message(const std::string& text, MessageIcon, const std::string&) override { messages.push_back(text); }
    void explain(const std::string& text, const std::string& reason, MessageIcon, const std::string&) override
    {
        messages.push_back(text + "|" + reason);
    }
    bool ask(const std::string& text, MessageIcon, const std::string&) override
    {
        questions.push_back(text);
        return yes;
    }
    void busy(bool) override {}
    void transferring(bool) override {}
    void running(bool) override {}
    void progress(const TransferProgress&) override {}
    std::shared_ptr<RecordKeys> askPassphrase(PassphraseUse use) override
    {
        asked.push_back(use);
        if (typed.empty())
            return nullptr;
        auto keys = std::make_shared<RecordKeys>(typed, kQuick);
        if (use == PassphraseUse::Save)
            keys->markConfirmed();
        return keys;
    }
};

// Bytes no cipher output would repeat: a record with a long recognisable run.
std::string recordBytes(std::size_t size, const std::string& marker)
{
    std::string bytes;
    while (bytes.size() < size)
        bytes += marker + std::to_string(bytes.size()) + "\r\n";
    bytes.resize(size);
    return bytes;
}

// Whether any 16-byte piece of `plain` (taken every 8 bytes) shows in `stored`.
bool holdsPlainBytes(const std::string& stored, const std::string& plain)
{
    for (std::size_t at = 0; at + 16 <= plain.size(); at += 8)
        if (stored.find(plain.substr(at, 16)) != std::string::npos)
            return true;
    return false;
}

// The sealed copies left in the system's temporary folder.
int sealedTemporaries()
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
        if (entry.path().filename().string().starts_with("lumora-sealed-"))
            ++count;
    return count;
}

class SealedTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_prefix.folder("C:\\OICQ");
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = "12345";
        m_sealedBefore = sealedTemporaries();
    }

    void open()
    {
        session.load();
        ftp.setHost(m_server.host());
        ftp.setUserName(m_server.user());
        ftp.setPassword(m_server.password());
        ASSERT_TRUE(test::ok(ftp.connect()));
        session.refreshBoth();
    }

    fs::path localRecords() const { return m_prefix.host("C:\\OICQ\\12345"); }
    fs::path remoteRecords() const { return m_server.home() / "12345"; }
    void local(const std::string& name, const std::string& bytes) const
    {
        writeFile(localRecords() / platform::utf8Path(name), bytes);
    }
    void remote(const std::string& name, const std::string& bytes) const
    {
        writeFile(remoteRecords() / platform::utf8Path(name), bytes);
    }
    // A record as an earlier encrypted save left it on the server.
    void remoteSealed(const std::string& name, const std::string& plain)
    {
        RecordKeys keys(kPassphrase, kQuick);
        std::string cipher;
        ASSERT_EQ(encryptRecord(plain, cipher, keys), CipherResult::Ok);
        remote(name, cipher);
    }

    test::WinePrefix m_prefix{"c"};
    FtpServer m_server;
    State state;
    ftp::FtpClient ftp;
    TypingView view;
    TransferSession session{state, ftp, view};
    int m_sealedBefore = 0;
};

TEST_F(SealedTransfer, WithTheOptionOffTheServerHoldsTheLocalBytesAndNothingIsAsked)
{
    const std::string record = recordBytes(150000, "plain record 明文记录 ");
    local("msg.dat", record);
    local("a.txt", "short one");
    open();

    session.upload();
    EXPECT_EQ(readFile(remoteRecords() / "msg.dat"), record);
    EXPECT_EQ(readFile(remoteRecords() / "a.txt"), "short one");

    local("msg.dat", "older");
    view.yes = true;
    session.download();
    EXPECT_EQ(readFile(localRecords() / "msg.dat"), record);
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(state.recordKeys, nullptr);
}

TEST_F(SealedTransfer, UploadSendsOnlyEncryptedBytesAndARestoreBringsTheRecordsBackWhole)
{
    // Three chunks and a bit, an empty record and a small one.
    const std::string big = recordBytes(3 * kCipherChunk + 1234, "我们明天在老地方见 meet at noon ");
    const std::string small = "只有一行的聊天记录";
    local("msg.dat", big);
    local("empty.dat", "");
    local("one.txt", small);
    state.ftpencrypt = true;
    open();
    view.yes = true; // delete the local records once verified

    session.upload();

    ASSERT_EQ(namesIn(remoteRecords()), (std::vector<std::string>{"empty.dat", "msg.dat", "one.txt"}));
    for (const auto& [name, plain] :
         std::vector<std::pair<std::string, std::string>>{{"msg.dat", big}, {"empty.dat", ""}, {"one.txt", small}}) {
        SCOPED_TRACE(name);
        const std::string stored = readFile(remoteRecords() / name);
        EXPECT_TRUE(startsEncrypted(stored));
        EXPECT_EQ(stored.size(), cipherSize(plain.size()));
        EXPECT_FALSE(holdsPlainBytes(stored, plain));
    }
    EXPECT_FALSE(holdsPlainBytes(readFile(remoteRecords() / "msg.dat"), "meet at noon"));
    EXPECT_EQ(view.asked, (std::vector<PassphraseUse>{PassphraseUse::Save}));
    EXPECT_EQ(view.questions, (std::vector<std::string>{kAskDelete}));
    EXPECT_TRUE(namesIn(localRecords()).empty()); // verified, then deleted
    EXPECT_EQ(sealedTemporaries(), m_sealedBefore);

    session.download();

    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"empty.dat", "msg.dat", "one.txt"}));
    EXPECT_EQ(readFile(localRecords() / "msg.dat"), big);
    EXPECT_EQ(readFile(localRecords() / "empty.dat"), "");
    EXPECT_EQ(readFile(localRecords() / "one.txt"), small);
    // The passphrase of the save opens the restore: asked once in the program's run.
    EXPECT_EQ(view.asked.size(), 1u);
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
#ifndef _WIN32
    EXPECT_EQ(fs::status(localRecords() / "msg.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(SealedTransfer, AnUploadWithoutThePassphraseSendsNothing)
{
    local("a.txt", "record");
    state.ftpencrypt = true;
    view.typed.clear();
    open();

    session.upload();

    EXPECT_TRUE(namesIn(remoteRecords()).empty());
    EXPECT_EQ(view.messages, (std::vector<std::string>{kNoPassphraseSave}));
    EXPECT_EQ(readFile(localRecords() / "a.txt"), "record");
    EXPECT_EQ(view.asked.size(), 1u);
}

TEST_F(SealedTransfer, TheKeepQuestionWeighsTheServersPlainSizes)
{
    // The encrypted copies are larger than their records by their header and
    // tags: only a copy whose record is larger than the local one is worth keeping.
    remoteSealed("longer.txt", std::string(300, 'L'));
    remoteSealed("shorter.txt", std::string(200, 'S'));
    local("longer.txt", std::string(250, 'l'));
    local("shorter.txt", std::string(250, 's'));
    state.ftpencrypt = true;
    view.yes = true; // keep the server's copies worth keeping
    open();

    session.upload();

    ASSERT_FALSE(view.questions.empty());
    EXPECT_NE(view.questions[0].find("longer.txt"), std::string::npos) << view.questions[0];
    EXPECT_EQ(view.questions[0].find("shorter.txt"), std::string::npos) << view.questions[0];
    std::string opened;
    RecordKeys keys(kPassphrase, kQuick);
    ASSERT_EQ(decryptRecord(readFile(remoteRecords() / "longer.txt"), opened, keys), CipherResult::Ok);
    EXPECT_EQ(opened, std::string(300, 'L'));
    ASSERT_EQ(decryptRecord(readFile(remoteRecords() / "shorter.txt"), opened, keys), CipherResult::Ok);
    EXPECT_EQ(opened, std::string(250, 's'));
}

TEST_F(SealedTransfer, ARefusedCopyIsNamedWithItsReasonAndOverwritesNothing)
{
    struct Case {
        const char* what;
        CipherResult refusal;
        std::function<void(std::string&)> damage;
        std::string typed;
    };
    const std::vector<Case> cases{
        {"wrong passphrase", CipherResult::WrongPassphrase, [](std::string&) {}, "another passphrase"},
        {"truncated", CipherResult::Truncated, [](std::string& bytes) { bytes.resize(bytes.size() - 40); },
         kPassphrase},
        {"flipped byte", CipherResult::Altered, [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x01; },
         kPassphrase},
    };
    const std::string plain = recordBytes(2 * kCipherChunk + 77, "server copy 网上的 ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordKeys keys(kPassphrase, kQuick);
        std::string cipher;
        ASSERT_EQ(encryptRecord(plain, cipher, keys), CipherResult::Ok);
        c.damage(cipher);
        remote("msg.dat", cipher);
        remoteSealed("ok.dat", "这一个完好");
        local("msg.dat", "the local copy stays");
        view.typed = c.typed;
        view.messages.clear();
        view.asked.clear();
        state.recordKeys.reset();
        state.inuserdir = false;
        open();

        session.download();

        EXPECT_EQ(readFile(localRecords() / "msg.dat"), "the local copy stays");
        const std::vector<std::string> restored = c.refusal == CipherResult::WrongPassphrase
                                                      ? std::vector<std::string>{"msg.dat"}
                                                      : std::vector<std::string>{"msg.dat", "ok.dat"};
        EXPECT_EQ(namesIn(localRecords()), restored);
        ASSERT_EQ(view.messages.size(), 1u);
        const std::string& said = view.messages[0];
        EXPECT_NE(said.find("msg.dat: " + std::string(cipherReason(c.refusal))), std::string::npos) << said;
        EXPECT_EQ(view.asked, (std::vector<PassphraseUse>{PassphraseUse::Restore}));
        // A passphrase that opened nothing is not kept for the next run.
        EXPECT_EQ(state.recordKeys == nullptr, c.refusal == CipherResult::WrongPassphrase);
        fs::remove(localRecords() / "ok.dat");
        session.disconnectAll();
        ftp.disconnect();
    }
}

TEST_F(SealedTransfer, PlainRecordsRestoreBesideEncryptedOnes)
{
    const std::string sealedRecord = recordBytes(90000, "encrypted one 加密的 ");
    const std::string plainRecord = recordBytes(70000, "plain one 明文的 ");
    remoteSealed("sealed.dat", sealedRecord);
    remote("plain.dat", plainRecord);
    remote("plain2.txt", "another plain record");
    open();

    session.download(); // the option is off: asked only because an encrypted record came

    EXPECT_EQ(readFile(localRecords() / "sealed.dat"), sealedRecord);
    EXPECT_EQ(readFile(localRecords() / "plain.dat"), plainRecord);
    EXPECT_EQ(readFile(localRecords() / "plain2.txt"), "another plain record");
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"plain.dat", "plain2.txt", "sealed.dat"}));
    EXPECT_EQ(view.asked, (std::vector<PassphraseUse>{PassphraseUse::Restore}));
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(SealedTransfer, ARestoreWithoutThePassphraseStillBringsThePlainRecords)
{
    remoteSealed("sealed.dat", "secret");
    remoteSealed("sealed2.dat", "secret too");
    remote("plain.dat", "open");
    local("sealed.dat", "kept");
    view.typed.clear();
    open();

    session.download();

    EXPECT_EQ(readFile(localRecords() / "plain.dat"), "open");
    EXPECT_EQ(readFile(localRecords() / "sealed.dat"), "kept");
    EXPECT_EQ(namesIn(localRecords()), (std::vector<std::string>{"plain.dat", "sealed.dat"}));
    EXPECT_EQ(view.asked.size(), 1u); // not once per encrypted record
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find(std::string("sealed2.dat: ") + kNoPassphraseOpen), std::string::npos);
}

// An encrypted copy is made anew each time it goes up: the server's bytes
// staying as they were show that an unchanged record did not go again, while a
// changed one of the same size does, and a restore leaves an unchanged local
// record alone.
TEST_F(SealedTransfer, ARepeatVisitSendsOnlyTheChangedRecordAndRestoresNothingUnchanged)
{
    const std::string one = recordBytes(50000, "unchanged 没有改动 ");
    const std::string two = recordBytes(50000, "changed 有改动 ");
    local("one.dat", one);
    local("two.dat", two);
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(localRecords() / "one.dat", earlier);
    fs::last_write_time(localRecords() / "two.dat", earlier);
    state.ftpencrypt = true;
    open();
    session.upload();
    ASSERT_TRUE(view.messages.empty()) << view.messages[0];
    const std::string sealedOne = readFile(remoteRecords() / "one.dat");
    const std::string sealedTwo = readFile(remoteRecords() / "two.dat");

    const std::string changed = recordBytes(50000, "CHANGED 有改动 ");
    local("two.dat", changed);
    fs::last_write_time(localRecords() / "two.dat", earlier + std::chrono::minutes(5));
    session.refreshLocal();
    session.upload();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(readFile(remoteRecords() / "one.dat") == sealedOne) << "an unchanged record went up again";
    EXPECT_FALSE(readFile(remoteRecords() / "two.dat") == sealedTwo) << "a changed record did not go up";

    // The restore brings the changed record back over an older local copy and
    // leaves the unchanged one as it is.
    local("two.dat", two);
    fs::last_write_time(localRecords() / "two.dat", earlier - std::chrono::hours(1));
    // one.dat's bytes swapped behind its size and time: a fetch would bring them back.
    const auto oneTime = fs::last_write_time(localRecords() / "one.dat");
    const std::string marker = recordBytes(50000, "marker 记号 ");
    local("one.dat", marker);
    fs::last_write_time(localRecords() / "one.dat", oneTime);
    session.refreshLocal();
    session.download();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(readFile(localRecords() / "two.dat") == changed);
    EXPECT_TRUE(readFile(localRecords() / "one.dat") == marker) << "an unchanged record was fetched";
}

} // namespace
} // namespace lumora::vault
