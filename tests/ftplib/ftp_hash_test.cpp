// The digests the client computes of local files, against the published test
// vectors, and the reading of what a server offers and answers.
#include "ftp/ftp_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/ftp_features.h"
#include "support/temp_dir.h"

namespace lumora::test {
namespace {

using ftp::Digest;
using ftp::HashAlgorithm;

// Feeds the whole input to one digest in a single add call and returns its hex text; the other
// tests use it as the reference that piecewise and file digests must match.
std::string digestOf(HashAlgorithm algorithm, const std::string& bytes)
{
    auto digest = Digest::make(algorithm);
    digest->add(bytes);
    return digest->hex();
}

// The empty input checks the digest of nothing, "abc" fits in one block, and the million 'a's run
// many blocks through one add call. CRC32 always prints eight hex digits, so the empty case reads
// 00000000 rather than 0.
TEST(FtpHash, MatchesThePublishedVectors)
{
    const std::string million(1000000, 'a');
    // 56 bytes: with the one marker byte and the 8-byte length, the padding no longer fits in one
    // 64-byte block and spills into a second.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // Eighty digits, more than one 64-byte block, for MD5.
    const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    struct Case {
        HashAlgorithm algorithm;
        std::string input;
        std::string hex;
    };
    const Case cases[] = {
        {HashAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {HashAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashAlgorithm::Sha256, twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {HashAlgorithm::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {HashAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {HashAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashAlgorithm::Sha1, twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {HashAlgorithm::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {HashAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {HashAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {HashAlgorithm::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {HashAlgorithm::Md5, digits, "57edf4a22be3c955ac49da2e2107b67a"},
        {HashAlgorithm::Crc32, "", "00000000"},
        {HashAlgorithm::Crc32, "123456789", "cbf43926"},
        {HashAlgorithm::Crc32, "The quick brown fox jumps over the lazy dog", "414fa339"},
    };
    // The message names the algorithm and the input's size, not the input itself, so a failing
    // million-byte case does not flood the log.
    for (const auto& c : cases)
        EXPECT_EQ(digestOf(c.algorithm, c.input), c.hex)
            << ftp::hashName(c.algorithm) << " of " << c.input.size() << " bytes";
}

// Pieces of every size around the 64-byte block and the padding boundary
// (55, 56, 64 bytes) give the same digest as the whole.
TEST(FtpHash, PiecesGiveTheDigestOfTheWhole)
{
    // The byte depends on its position, so a piece hashed at the wrong offset or twice changes the
    // digest.
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>((i * 131 + i / 7) & 0xff);
    for (auto algorithm : {HashAlgorithm::Sha256, HashAlgorithm::Sha1, HashAlgorithm::Md5, HashAlgorithm::Crc32}) {
        // 55 is the longest input whose padding fits its block (55 + 1 + 8 = 64), 56 the shortest
        // that needs another. 63, 64 and 65 straddle a block end, 119 and 120 are the same padding
        // edge one block later (119 + 9 = 128), and 3000 spans many blocks.
        for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 3000u}) {
            const std::string whole = digestOf(algorithm, bytes.substr(0, length));
            // Pieces of 1 and 7 bytes cross block ends at changing offsets; pieces of 64 line up
            // with blocks.
            for (std::size_t piece : {1u, 7u, 64u}) {
                auto digest = Digest::make(algorithm);
                // The last piece is cut to what is left: length 55 in pieces of 7 is seven pieces
                // of 7 and one of 6.
                for (std::size_t at = 0; at < length; at += piece)
                    digest->add(std::string_view(bytes).substr(at, std::min(piece, length - at)));
                EXPECT_EQ(digest->hex(), whole) << ftp::hashName(algorithm) << " " << length << "/" << piece;
            }
        }
    }
}

// A file read in several chunks: the million 'a's, and a file that ends one
// byte past a chunk.
TEST(FtpHash, FilesOfSeveralChunks)
{
    TempDir dir;
    writeFile(dir / "million", std::string(1000000, 'a'));
    // hashFile gives a result that tests false on failure, carrying the hex text and the algorithm
    // it used.
    auto sha256 = ftp::hashFile(dir / "million", HashAlgorithm::Sha256);
    ASSERT_TRUE(sha256);
    EXPECT_EQ(sha256->hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha256->algorithm, HashAlgorithm::Sha256);
    auto sha1 = ftp::hashFile(dir / "million", HashAlgorithm::Sha1);
    ASSERT_TRUE(sha1);
    EXPECT_EQ(sha1->hex, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

    // Three times 65536 plus one, 196609 bytes, so after three full chunks a single byte is left.
    std::string odd((1 << 16) * 3 + 1, 'x');
    // The last byte differs from the rest, so a file digest that loses or repeats the final short
    // chunk no longer matches.
    odd.back() = 'y';
    writeFile(dir / "odd", odd);
    for (auto algorithm : {HashAlgorithm::Sha256, HashAlgorithm::Md5, HashAlgorithm::Crc32}) {
        auto file = ftp::hashFile(dir / "odd", algorithm);
        ASSERT_TRUE(file);
        // Compared with the in-memory digest of the same bytes, as no published value exists for
        // this input.
        EXPECT_EQ(file->hex, digestOf(algorithm, odd)) << ftp::hashName(algorithm);
    }
    // A file that cannot be opened gives a false result, not a digest of nothing.
    EXPECT_FALSE(ftp::hashFile(dir / "missing", HashAlgorithm::Md5));
}

// hash is the strongest algorithm offered by any command, byHash whether it came through HASH, and
// selected the one the HASH line marks with '*'. MFMT sets both mfmt and setsTimes, and only REST
// STREAM counts as restarts.
TEST(FtpFeatures, ReadsTheStrongestDigestAndWhatElseTheServerOffers)
{
    struct Case {
        std::vector<std::string> feat;
        std::optional<HashAlgorithm> hash;
        bool byHash;
        std::optional<HashAlgorithm> selected;
        bool mfmt;
        bool restarts;
    };
    const Case cases[] = {
        {{"211-Features:", " HASH SHA-1;SHA-256*;MD5", " MFMT", " REST STREAM", "211 End"},
         HashAlgorithm::Sha256,
         true,
         HashAlgorithm::Sha256,
         true,
         true},
        {{"211-Features:", " HASH SHA-256;MD5*", "211 End"},
         HashAlgorithm::Sha256,
         true,
         HashAlgorithm::Md5,
         false,
         false},
        // The older commands, the strongest chosen even over a weaker HASH.
        {{"211-Features:", " XCRC", " XMD5", " hash crc32*", " xsha1", "211 End"},
         HashAlgorithm::Sha1,
         false,
         HashAlgorithm::Crc32,
         false,
         false},
        {{"211-Features:", " XCRC", " REST", "211 End"}, HashAlgorithm::Crc32, false, std::nullopt, false, false},
        // Unknown algorithms and features outside the reply are not offers.
        {{" XSHA256", "211-Features:", " HASH SHA-512*", " MDTM", "211 End", " MFMT"},
         std::nullopt,
         false,
         std::nullopt,
         false,
         false},
    };
    for (const auto& c : cases) {
        const auto reading = ftp::readFeatReply(c.feat);
        // The second line is the first offer in most cases; in the last it is the reply's opening
        // line.
        const std::string where = c.feat[1];
        EXPECT_EQ(reading.features.hash, c.hash) << where;
        // byHash is only checked when some digest is offered.
        if (c.hash) {
            EXPECT_EQ(reading.hashByHash, c.byHash) << where;
        }
        EXPECT_EQ(reading.hashSelected, c.selected) << where;
        EXPECT_EQ(reading.mfmt, c.mfmt) << where;
        EXPECT_EQ(reading.features.setsTimes, c.mfmt) << where;
        EXPECT_EQ(reading.features.restarts, c.restarts) << where;
    }
}

// The digest may stand alone after the code or follow a name and a range, in either case; it comes
// back lowercase. Only a 213 or 250 reply counts, and a word counts only when it has exactly the
// algorithm's number of hex digits, so MD5 rejects eight digits and 63 digits plus 'g' give
// nothing.
TEST(FtpFeatures, FindsTheDigestInEveryReplyShape)
{
    const std::string sha = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    const std::string lower = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    struct Case {
        std::string reply;
        HashAlgorithm algorithm;
        std::optional<std::string> hex;
    };
    const Case cases[] = {
        {"213 SHA-256 0-49 " + lower + " 记录 1.txt", HashAlgorithm::Sha256, lower},
        {"250 " + sha, HashAlgorithm::Sha256, lower},
        {"213 cbf43926", HashAlgorithm::Crc32, "cbf43926"},
        // A name of the right length in hex is not taken before the digest.
        {"213 CRC32 0-8 cbf43926 deadbeef", HashAlgorithm::Crc32, "cbf43926"},
        {"213 MD5 0-3 cbf43926", HashAlgorithm::Md5, std::nullopt},
        {"550 " + sha, HashAlgorithm::Sha256, std::nullopt},
        {"213 SHA-256 0-49 " + lower.substr(1) + "g name", HashAlgorithm::Sha256, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::digestInReply(c.reply, c.algorithm), c.hex) << c.reply;
}

// Times are UTC seconds written as fourteen digits: 951782400 is the leap day of 2000, and -1
// lands one second before 1970 begins.
TEST(FtpFeatures, WritesAndReadsTimesToTheSecond)
{
    struct Case {
        std::int64_t seconds;
        std::string text;
    };
    const Case cases[] = {{0, "19700101000000"},
                          {951782400, "20000229000000"},
                          {1700000007, "20231114221327"},
                          {4102444799, "20991231235959"},
                          {-1, "19691231235959"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ftp::ftpTime(c.seconds), c.text);
        EXPECT_EQ(ftp::parseFtpTime(c.text), c.seconds) << c.text;
    }
    // A fraction after the seconds is dropped.
    EXPECT_EQ(ftp::timeInMdtmReply("213 20231114221327.123"), 1700000007);
    EXPECT_EQ(ftp::timeInMdtmReply("213 File modification time set."), std::nullopt);
    EXPECT_EQ(ftp::timeInMdtmReply("550 20231114221327"), std::nullopt);
    // Fifteen digits are rejected rather than cut to fourteen, and month 13 is rejected.
    EXPECT_EQ(ftp::parseFtpTime("202311142213270"), std::nullopt);
    EXPECT_EQ(ftp::parseFtpTime("20231314221327"), std::nullopt);
    // The fact name is matched without regard to case, and only a fact named modify counts:
    // unique=modify=1 is a unique fact.
    EXPECT_EQ(ftp::timeInMlstReply({"250-Listing a.txt", " type=file;size=3;Modify=20231114221327; a.txt", "250 End"}),
              1700000007);
    EXPECT_EQ(ftp::timeInMlstReply({"250-Listing a.txt", " type=file;unique=modify=1; a.txt", "250 End"}),
              std::nullopt);
}

} // namespace
} // namespace lumora::test
