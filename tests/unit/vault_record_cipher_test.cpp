// Records encrypted on this machine before they reach the server: what the server
// holds, what comes back, and every way a stored copy can fail to come back.
#include "vault/record_cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <set>

#include "support/temp_dir.h"

namespace lumora::vault {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The sizes below are built around C so they fall on both sides of each chunk boundary.
constexpr std::size_t C = kCipherChunk;

// Nothing a chat record would hold by chance: found in the plain text of every
// fixture, it must not be found on the server.
const std::string kDistinctive = "QQ:12345 said hi";

// A record of `size` bytes: varied bytes with the distinctive run spread through.
std::string record(std::size_t size)
{
    // Byte i is (i*131 + i/977) & 0xff, so i = 2 gives 6. The distinctive run then overwrites the
    // bytes at each multiple of 4096 where all 16 of its bytes fit. A 16-byte record is therefore
    // the run itself, and a 1-byte record has none of it.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    for (std::size_t at = 0; at + kDistinctive.size() <= size; at += 4096)
        bytes.replace(at, kDistinctive.size(), kDistinctive);
    return bytes;
}

// Argon2id is slow on purpose: one writer and one reader serve every test, as one
// run's keys serve all its files.
class RecordCipher : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both RecordKeys come from the same passphrase, so decrypting with reader cannot lean on
        // anything writer kept from encrypting.
        ASSERT_TRUE(cipherAvailable());
        writer = std::make_unique<RecordKeys>("正确的口令 correct horse");
        reader = std::make_unique<RecordKeys>("正确的口令 correct horse");
    }
    static void TearDownTestSuite()
    {
        writer.reset();
        reader.reset();
    }

    // The encrypted bytes of a record of `size` bytes.
    std::string encrypted(std::size_t size)
    {
        std::string cipher;
        // EXPECT rather than ASSERT: a failure is recorded, and whatever cipher holds is still
        // returned.
        EXPECT_EQ(encryptRecord(record(size), cipher, *writer), CipherResult::Ok);
        return cipher;
    }

    // Decrypts `cipher` onto a destination that holds an older record, which must
    // stay as it was unless the result is Ok.
    CipherResult restoreOver(const std::string& cipher, RecordKeys& keys)
    {
        // The old destination and the folder's two names are checked only on failure. A refused
        // restore must therefore leave neither partial output nor any temporary beside them.
        writeFile(dir / "MsgEx.db.cipher", cipher);
        writeFile(dir / "MsgEx.db", "the record this machine had");
        const CipherResult result = decryptFile(dir / "MsgEx.db.cipher", dir / "MsgEx.db", keys);
        if (result != CipherResult::Ok) {
            EXPECT_EQ(readFile(dir / "MsgEx.db"), "the record this machine had");
            EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"MsgEx.db", "MsgEx.db.cipher"}));
        }
        return result;
    }

    static std::unique_ptr<RecordKeys> writer;
    static std::unique_ptr<RecordKeys> reader;
    TempDir dir;
};

std::unique_ptr<RecordKeys> RecordCipher::writer;
std::unique_ptr<RecordKeys> RecordCipher::reader;

TEST_F(RecordCipher, RoundTripRestoresEveryByteAndTheServerHoldsNoneInClear)
{
    const std::size_t sizes[] = {0, 1, kDistinctive.size(), C - 1, C, C + 1, 2 * C, 3 * C + 1000};
    for (const std::size_t size : sizes) {
        const std::string plain = record(size);
        writeFile(dir / "MsgEx.db", plain);
        ASSERT_EQ(encryptFile(dir / "MsgEx.db", dir / "server copy", *writer), CipherResult::Ok) << size;
        const std::string cipher = readFile(dir / "server copy");
        EXPECT_EQ(cipher.size(), cipherSize(size)) << size;
        EXPECT_EQ(plainSize(cipher.size()), size) << size;
        EXPECT_TRUE(isEncryptedFile(dir / "server copy")) << size;
        EXPECT_FALSE(isEncryptedFile(dir / "MsgEx.db")) << size;
        if (size >= kDistinctive.size()) {
            ASSERT_NE(plain.find(kDistinctive), std::string::npos);
            EXPECT_EQ(cipher.find(kDistinctive), std::string::npos) << size;
            // Not even a run of the plain bytes at their own place.
            EXPECT_NE(cipher.substr(kCipherHeaderSize, kDistinctive.size()), kDistinctive) << size;
        }

        // reader, not writer, decrypts, so the passphrase and the stored copy are all it has to
        // work from.
        ASSERT_EQ(decryptFile(dir / "server copy", dir / "restored", *reader), CipherResult::Ok) << size;
        EXPECT_EQ(readFile(dir / "restored"), plain) << size;
    }
    // The same record twice gives two different server copies.
    EXPECT_NE(encrypted(100), encrypted(100));
}

TEST_F(RecordCipher, OneDerivationServesEveryFileOfARunAndEachSaltOnce)
{
    RecordKeys run("另一个口令");
    RecordKeys restore("另一个口令");
    std::vector<std::string> copies;
    for (int i = 0; i < 5; ++i) {
        std::string cipher;
        ASSERT_EQ(encryptRecord(record(1000 + i), cipher, run), CipherResult::Ok);
        copies.push_back(cipher);
    }
    // derivations counts Argon2 runs. Five files from one RecordKeys cost one, and restoring
    // copies that share that run's salt costs restore just one as well.
    EXPECT_EQ(run.derivations(), 1);
    for (int i = 0; i < 5; ++i) {
        std::string plain;
        ASSERT_EQ(decryptRecord(copies[i], plain, restore), CipherResult::Ok);
        EXPECT_EQ(plain, record(1000 + i));
    }
    EXPECT_EQ(restore.derivations(), 1);

    // A copy saved in another run has its own salt, and costs one more.
    RecordKeys laterRun("另一个口令");
    std::string cipher;
    ASSERT_EQ(encryptRecord("later", cipher, laterRun), CipherResult::Ok);
    std::string plain;
    ASSERT_EQ(decryptRecord(cipher, plain, restore), CipherResult::Ok);
    EXPECT_EQ(plain, "later");
    // laterRun's copy carries a new salt, so restore must derive again, which brings it to 2.
    EXPECT_EQ(restore.derivations(), 2);
}

TEST_F(RecordCipher, WrongPassphraseIsToldFromTheHeaderAndWritesNothing)
{
    RecordKeys wrong("正确的口令 correct horsE");
    const std::string cipher = encrypted(2 * C + 5);
    // The header alone is enough to tell a wrong passphrase from a right one, before any chunk is
    // read. The two passphrases differ only in the case of the last letter.
    EXPECT_EQ(checkHeader(cipher.substr(0, kCipherHeaderSize), wrong), CipherResult::WrongPassphrase);
    EXPECT_EQ(checkHeader(cipher.substr(0, kCipherHeaderSize), *reader), CipherResult::Ok);
    EXPECT_EQ(restoreOver(cipher, wrong), CipherResult::WrongPassphrase);
    std::string plain = "left over";
    EXPECT_EQ(decryptRecord(cipher, plain, wrong), CipherResult::WrongPassphrase);
    // The output is cleared on refusal, so leftover text cannot pass for a restored record.
    EXPECT_EQ(plain, "");
}

TEST_F(RecordCipher, CutCopiesAreRefused)
{
    // Two whole chunks and a partial third.
    const std::string cipher = encrypted(2 * C + 300);
    // One full chunk as stored: C plain bytes plus the per-chunk overhead.
    const std::size_t whole = C + kCipherChunkOverhead;
    struct Case {
        const char* what;
        std::size_t keep;
        CipherResult result;
    };
    // Six bytes stop inside the magic, so the copy is not recognised as encrypted at all. From
    // eleven bytes on it is known and reported Truncated. Cutting exactly at a chunk boundary, or
    // keeping the header alone, is still Truncated, so a copy must end with its final chunk.
    const Case cases[] = {
        {"inside the magic: no longer known as encrypted", 6, CipherResult::NotEncrypted},
        {"after the version", 11, CipherResult::Truncated},
        {"inside the salt", 25, CipherResult::Truncated},
        {"one byte short of the header", kCipherHeaderSize - 1, CipherResult::Truncated},
        {"the header alone", kCipherHeaderSize, CipherResult::Truncated},
        {"inside the first chunk", kCipherHeaderSize + 1000, CipherResult::Truncated},
        {"at the first chunk's end", kCipherHeaderSize + whole, CipherResult::Truncated},
        {"the final chunk missing", kCipherHeaderSize + 2 * whole, CipherResult::Truncated},
        {"one byte short", cipher.size() - 1, CipherResult::Truncated},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.keep, cipher.size());
        EXPECT_EQ(restoreOver(cipher.substr(0, c.keep), *reader), c.result) << c.what;
    }
}

TEST_F(RecordCipher, AlteredCopiesAreRefused)
{
    const std::string cipher = encrypted(2 * C + 300);
    const std::size_t whole = C + kCipherChunkOverhead;
    struct Case {
        const char* what;
        std::size_t at;
        CipherResult result;
    };
    // Each case flips the lowest bit at one offset inside a named header field or chunk. Only the
    // version gives Unsupported; every other flip reads as Altered. With 300 plain bytes, the
    // final chunk runs from its tag byte at offset 0 to offset 316, which includes 17 bytes of
    // overhead.
    const Case cases[] = {
        {"the magic: a plain file", 0, CipherResult::NotEncrypted},
        {"the version", 10, CipherResult::Unsupported},
        {"the Argon2 limits", 12, CipherResult::Altered},
        {"the salt", 20, CipherResult::Altered},
        {"the plain size", 36, CipherResult::Altered},
        {"the stream header", 50, CipherResult::Altered},
        {"the key check", 70, CipherResult::Altered},
        {"the header checksum", 90, CipherResult::Altered},
        {"the first chunk's first byte", kCipherHeaderSize, CipherResult::Altered},
        {"the middle chunk", kCipherHeaderSize + whole + 4000, CipherResult::Altered},
        {"the final chunk's tag byte", kCipherHeaderSize + 2 * whole, CipherResult::Altered},
        {"the final chunk's last byte", kCipherHeaderSize + 2 * whole + 300 + 16, CipherResult::Altered},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.at, cipher.size());
        std::string flipped = cipher;
        flipped[c.at] = static_cast<char>(flipped[c.at] ^ 0x01);
        EXPECT_EQ(restoreOver(flipped, *reader), c.result) << c.what;
    }

    // One extra byte after the final chunk is refused as Altered, not ignored.
    EXPECT_EQ(restoreOver(cipher + "x", *reader), CipherResult::Altered) << "a byte added";
    // Swapping the first two chunks keeps every byte and the length, yet the copy is still
    // refused, so each chunk is bound to its place.
    std::string swapped = cipher.substr(0, kCipherHeaderSize) + cipher.substr(kCipherHeaderSize + whole, whole) +
                          cipher.substr(kCipherHeaderSize, whole) + cipher.substr(kCipherHeaderSize + 2 * whole);
    ASSERT_EQ(swapped.size(), cipher.size());
    EXPECT_EQ(restoreOver(swapped, *reader), CipherResult::Altered) << "two chunks swapped";
}

TEST_F(RecordCipher, HeaderDemandingHugeLimitsIsRefusedWithoutSpendingThem)
{
    const std::string cipher = encrypted(10);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    // Each field is written as a little-endian 32-bit value: passes at offset 11, memory at 15.
    // Zero passes is refused just as huge demands are.
    const Case cases[] = {{"4 GiB of memory", 15, 0xFFFFFFFFu}, {"a million passes", 11, 1000000u}, {"no pass", 11, 0}};
    for (const Case& c : cases) {
        std::string planted = cipher;
        for (int i = 0; i < 4; ++i)
            planted[c.at + static_cast<std::size_t>(i)] = static_cast<char>((c.value >> (8 * i)) & 0xff);
        // Whoever plants it can mend the checksum, which has no key.
        crypto_generichash(reinterpret_cast<unsigned char*>(planted.data() + kCipherHeaderSize - 16), 16,
                           reinterpret_cast<const unsigned char*>(planted.data()), kCipherHeaderSize - 16, nullptr, 0);
        // The checksum is an unkeyed 16-byte BLAKE2b over every header byte before it, stored in
        // the header's last 16 bytes. With it mended, the unchanged derivation count shows the
        // limits are refused before Argon2 ever runs.
        const int before = reader->derivations();
        EXPECT_EQ(restoreOver(planted, *reader), CipherResult::Unsupported) << c.what;
        EXPECT_EQ(reader->derivations(), before) << c.what;
    }
}

TEST_F(RecordCipher, PlainRecordsAreToldApart)
{
    // None of these, the empty string included, is taken as encrypted. restoreOver also confirms
    // the older destination survives each one.
    for (const std::string plain : {"", "LUMORA", "LUMORA-EN", "\xff\xfe chat", "plain record bytes"}) {
        EXPECT_FALSE(startsEncrypted(plain)) << plain;
        EXPECT_EQ(restoreOver(plain, *reader), CipherResult::NotEncrypted) << plain;
    }
    EXPECT_FALSE(isEncryptedFile(dir / "no such file"));
    // A missing source gives CannotRead and creates no output file.
    EXPECT_EQ(decryptFile(dir / "no such file", dir / "out", *reader), CipherResult::CannotRead);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(RecordCipherReasons, EachRefusalSaysWhyInItsOwnWords)
{
    // Each refusal must have a non-empty reason that differs from every other one's. Ok alone has
    // none.
    const CipherResult results[] = {CipherResult::NotEncrypted, CipherResult::WrongPassphrase, CipherResult::Truncated,
                                    CipherResult::Altered,      CipherResult::Unsupported,     CipherResult::CannotRead,
                                    CipherResult::CannotWrite,  CipherResult::NoCipher};
    std::set<std::string_view> seen;
    for (const CipherResult result : results) {
        EXPECT_FALSE(cipherReason(result).empty()) << static_cast<int>(result);
        EXPECT_TRUE(seen.insert(cipherReason(result)).second) << cipherReason(result);
    }
    EXPECT_TRUE(cipherReason(CipherResult::Ok).empty());
}

TEST(RecordCipherSizes, PlainSizeFollowsFromTheServersSize)
{
    // (5 << 32) + 7 goes past 32 bits, so both mappings are also checked beyond 4 GiB.
    const std::uint64_t sizes[] = {0, 1, 100, C - 1, C, C + 1, 2 * C, 2 * C + 1, 20u << 20, (5ull << 32) + 7};
    for (const std::uint64_t size : sizes) {
        EXPECT_EQ(plainSize(cipherSize(size)), size) << size;
        EXPECT_GT(cipherSize(size), size) << size;
    }
    // Even an empty record is one chunk, and C bytes still fit in one chunk, while C + 1 takes
    // two. So C + 1 gives header + C + 1 + 2 × overhead.
    EXPECT_EQ(cipherSize(0), kCipherHeaderSize + kCipherChunkOverhead);
    EXPECT_EQ(cipherSize(C), kCipherHeaderSize + C + kCipherChunkOverhead);
    EXPECT_EQ(cipherSize(C + 1), kCipherHeaderSize + C + 1 + 2 * kCipherChunkOverhead);

    // Sizes no record encrypts to: shorter than an empty record, or an empty
    // chunk after whole ones.
    const std::uint64_t none[] = {0,
                                  kCipherHeaderSize,
                                  cipherSize(0) - 1,
                                  cipherSize(C) + 1,
                                  cipherSize(C) + kCipherChunkOverhead,
                                  cipherSize(3 * C) + kCipherChunkOverhead};
    // cipherSize(C) + 1 would leave a second chunk smaller than its overhead. cipherSize(C) +
    // overhead would be an empty chunk after a whole one, which encryption never writes because C
    // bytes fit in one chunk.
    for (const std::uint64_t size : none)
        EXPECT_EQ(plainSize(size), std::nullopt) << size;

    // Around the chunk boundaries every size maps back to the one record that
    // encrypts to it, or to none.
    int mapped = 0;
    for (std::uint64_t size = cipherSize(C) - 40; size < cipherSize(2 * C) + 40; ++size) {
        if (const auto plain = plainSize(size)) {
            EXPECT_EQ(cipherSize(*plain), size) << size;
            ++mapped;
        }
    }
    // All but the 17 sizes after each record of whole chunks (C and 2C bytes).
    EXPECT_EQ(mapped, static_cast<int>(cipherSize(2 * C) + 40 - (cipherSize(C) - 40)) - 2 * 17);
}

} // namespace
} // namespace lumora::vault
