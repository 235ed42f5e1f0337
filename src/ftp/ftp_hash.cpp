// SHA-256, SHA-1, MD5 and CRC-32, streaming. Written out here because the FTP
// library links no crypto library on every build; the unit tests hold each to
// the published test vectors.
#include "ftp/ftp_hash.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace lumora::ftp {
namespace {

// Two lowercase hex digits per byte, high nibble first.
std::string toHex(const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// n must lie between 1 and 31, as every call here passes; a shift by 32 would be undefined
// behaviour.
std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// The block digests' common part: 64-byte blocks, then the padding with the
// message length in bits, big-endian (SHA) or little-endian (MD5).
class BlockDigest : public Digest {
public:
    // Buffers input into the 64-byte block and compresses each time the block fills, so bytes may
    // arrive in pieces of any size. m_length counts every byte added, and pad reads it for the
    // length field.
    void add(const unsigned char* data, std::size_t size) override
    {
        m_length += size;
        while (size > 0) {
            const std::size_t take = std::min(size, m_block.size() - m_used);
            std::copy(data, data + take, m_block.begin() + static_cast<std::ptrdiff_t>(m_used));
            m_used += take;
            data += take;
            size -= take;
            if (m_used == m_block.size()) {
                compress(m_block.data());
                m_used = 0;
            }
        }
    }

protected:
    // Appends 0x80, then zeros until the block holds 56 bytes, then the 8-byte bit length, whose
    // add fills the block and runs the last compress. A 55-byte message needs no zeros and fits
    // one block; a 56-byte one reaches 57 after the 0x80, so zeros wrap through a full block and a
    // second block carries the length. The length is taken first because add keeps raising
    // m_length, so hex() may run only once.
    void pad(bool bigEndian)
    {
        const std::uint64_t bits = m_length * 8;
        const unsigned char one = 0x80;
        add(&one, 1);
        const unsigned char zero = 0;
        while (m_used != 56)
            add(&zero, 1);
        unsigned char length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<unsigned char>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
        add(length, 8);
    }

    // Four bytes read as one word, most significant first, as the SHA digests read their message.
    static std::uint32_t bigWord(const unsigned char* p)
    {
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }

    // Four bytes read as one word, least significant first, as MD5 reads its message.
    static std::uint32_t littleWord(const unsigned char* p)
    {
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }

    // Writes each state word as four bytes in the chosen order, then hexes them: the word
    // 0x01020304 gives "01020304" big-endian and "04030201" little-endian.
    template <std::size_t N> static std::string words(const std::array<std::uint32_t, N>& state, bool bigEndian)
    {
        unsigned char bytes[N * 4];
        for (std::size_t i = 0; i < N; ++i)
            for (int b = 0; b < 4; ++b)
                bytes[i * 4 + b] = static_cast<unsigned char>(state[i] >> (bigEndian ? 24 - 8 * b : 8 * b));
        return toHex(bytes, sizeof bytes);
    }

    virtual void compress(const unsigned char* block) = 0;

private:
    std::array<unsigned char, 64> m_block{};
    // Count of bytes in m_block still waiting for compression; add resets it to 0 each time it
    // reaches 64.
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

class Sha256 final : public BlockDigest {
public:
    // Pads with a big-endian length and prints the eight state words big-endian.
    std::string hex() override
    {
        pad(true);
        return words(m_state, true);
    }

private:
    // Expands the 16 block words into 64 schedule words, runs 64 rounds on a copy of the state
    // with the round constants below, then adds the result into the state.
    void compress(const unsigned char* block) override
    {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = bigWord(block + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The structured binding copies the state, so m_state changes only in the final additions.
        auto [a, b, c, d, e, f, g, h] = m_state;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const std::uint32_t next[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 8; ++i)
            m_state[i] += next[i];
    }

    std::array<std::uint32_t, 8> m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

class Sha1 final : public BlockDigest {
public:
    std::string hex() override
    {
        pad(true);
        return words(m_state, true);
    }

private:
    // Expands 16 words to 80 by a one-bit rotation of earlier words, then runs 80 rounds in four
    // groups of 20, each group with its own mixing function and constant.
    void compress(const unsigned char* block) override
    {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = bigWord(block + 4 * i);
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        auto [a, b, c, d, e] = m_state;
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f;
            std::uint32_t k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            // Each round moves the five registers down one place, rotating b by 30 as it becomes
            // c.
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        const std::uint32_t next[5] = {a, b, c, d, e};
        for (int i = 0; i < 5; ++i)
            m_state[i] += next[i];
    }

    std::array<std::uint32_t, 5> m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
};

class Md5 final : public BlockDigest {
public:
    // MD5 pads with a little-endian length and prints its state words little-endian, unlike the
    // SHA digests.
    std::string hex() override
    {
        pad(false);
        return words(m_state, false);
    }

private:
    void compress(const unsigned char* block) override
    {
        static constexpr int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        static constexpr std::uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = littleWord(block + 4 * i);
        // Four groups of 16 rounds, each with its own mixing function and its own order g of
        // message words; round 17, for instance, uses word (5 * 17 + 1) % 16 = 6.
        auto [a, b, c, d] = m_state;
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Registers rotate: the old d becomes a, and b gains the rotated sum with this round's
            // shift.
            const std::uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + k[i] + m[g], shifts[i]);
            a = next;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    std::array<std::uint32_t, 4> m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

// CRC-32 as zip and the XCRC command compute it (reflected, polynomial 0xEDB88320).
class Crc32 final : public Digest {
public:
    void add(const unsigned char* data, std::size_t size) override
    {
        // Built on first use and shared; a static local is initialised only once, even with
        // concurrent callers. Each entry runs its byte through eight shift steps with the
        // reflected polynomial.
        static const auto table = [] {
            std::array<std::uint32_t, 256> t{};
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int bit = 0; bit < 8; ++bit)
                    c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        for (std::size_t i = 0; i < size; ++i)
            m_crc = table[(m_crc ^ data[i]) & 0xff] ^ (m_crc >> 8);
    }

    std::string hex() override
    {
        // The register starts as all ones and is inverted at the end, so empty input gives
        // "00000000"; the value is printed most significant byte first.
        const std::uint32_t value = m_crc ^ 0xffffffffu;
        const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value)};
        return toHex(bytes, 4);
    }

private:
    std::uint32_t m_crc = 0xffffffffu;
};

} // namespace

std::unique_ptr<Digest> Digest::make(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Sha256: return std::make_unique<Sha256>();
    case HashAlgorithm::Sha1: return std::make_unique<Sha1>();
    case HashAlgorithm::Md5: return std::make_unique<Md5>();
    case HashAlgorithm::Crc32: return std::make_unique<Crc32>();
    }
    // Reached only for a value outside the four cases; SHA-256 is then the fallback, as in the
    // three name functions below.
    return std::make_unique<Sha256>();
}

std::string_view hashName(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Sha256: return "SHA-256";
    case HashAlgorithm::Sha1: return "SHA-1";
    case HashAlgorithm::Md5: return "MD5";
    case HashAlgorithm::Crc32: return "CRC32";
    }
    return "SHA-256";
}

std::string_view hashCommand(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Sha256: return "XSHA256";
    case HashAlgorithm::Sha1: return "XSHA1";
    case HashAlgorithm::Md5: return "XMD5";
    case HashAlgorithm::Crc32: return "XCRC";
    }
    return "XSHA256";
}

std::size_t hashDigits(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Sha256: return 64;
    case HashAlgorithm::Sha1: return 40;
    case HashAlgorithm::Md5: return 32;
    case HashAlgorithm::Crc32: return 8;
    }
    return 64;
}

std::optional<FileHash> hashFile(const std::filesystem::path& file, HashAlgorithm algorithm)
{
#ifdef _WIN32
    // On Windows the native wide path goes to _wfopen; elsewhere the narrow path goes to fopen.
    std::FILE* in = ::_wfopen(file.c_str(), L"rb");
#else
    std::FILE* in = std::fopen(file.c_str(), "rb");
#endif
    if (!in)
        return std::nullopt;
    auto digest = Digest::make(algorithm);
    // Reading in 64 KiB chunks keeps memory flat for files of any size.
    std::vector<unsigned char> buffer(1 << 16);
    bool failed = false;
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        digest->add(buffer.data(), got);
        // A short read ends the loop at end of file or on error, and ferror tells the two apart;
        // an error discards the partial digest. The last add may get zero bytes, which changes
        // nothing.
        if (got < buffer.size()) {
            failed = std::ferror(in) != 0;
            break;
        }
    }
    std::fclose(in);
    if (failed)
        return std::nullopt;
    return FileHash{algorithm, digest->hex()};
}

} // namespace lumora::ftp
