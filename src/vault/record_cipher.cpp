/*
 * Encrypts a chat record whole in memory into a 99-byte header followed by libsodium secretstream
 * chunks, and decrypts it back. RecordKeys turns the passphrase into a stream key and a check key
 * with Argon2id, and caches them per salt and limits. The header's unkeyed checksum tells a
 * damaged file apart from one opened with a wrong passphrase, which its keyed check catches before
 * any chunk is read. encryptFile and decryptFile add reading and writing, and wipe the plain text
 * afterwards.
 */
#include "vault/record_cipher.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/file_system.h"

namespace lumora::vault {

namespace {

// Header layout: 10 magic bytes, the version byte, opslimit and memlimit as 4-byte little-endian,
// a 16-byte salt, the 8-byte plain size, the 24-byte stream header, the keyed check and the
// checksum, ending at byte 99.
constexpr std::size_t kVersionAt = 10;
constexpr std::size_t kOpsAt = 11;
constexpr std::size_t kMemAt = 15;
constexpr std::size_t kSaltAt = 19;
constexpr std::size_t kSizeAt = 35;
constexpr std::size_t kStreamAt = 43;
constexpr std::size_t kCheckAt = 67;
constexpr std::size_t kChecksumAt = 83;
constexpr std::size_t kHashBytes = 16;

// A change in any width here or in libsodium's sizes stops the build instead of shifting offsets.
static_assert(kCipherMagic.size() == kVersionAt);
static_assert(kStreamAt + crypto_secretstream_xchacha20poly1305_HEADERBYTES == kCheckAt);
static_assert(kChecksumAt + kHashBytes == kCipherHeaderSize);
static_assert(crypto_pwhash_SALTBYTES == std::tuple_size_v<RecordKeys::Salt>);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == 32);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == kCipherChunkOverhead);

// A header that names limits above these was not written by this program: a
// planted one would make every restore spend gigabytes.
constexpr std::uint32_t kMostOps = 8;
// 256 MiB; limits above these or below crypto_pwhash's minimums read as Unsupported.
constexpr std::uint32_t kMostMemory = 256u << 20;

// Clears key material and plain text whatever way a scope is left.
template <typename T> struct Wiped {
    // Zeroes only the object's own bytes, which suits the inline key arrays and stream state it
    // wraps here.
    T value{};
    ~Wiped() { sodium_memzero(&value, sizeof value); }
};

// clear() alone would reset the size and leave the bytes in the buffer.
void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

void putLittle(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Starts at the highest byte and shifts left, so bytes 01 02 give 0x0201; the caller keeps at +
// count in range.
std::uint64_t getLittle(std::string_view bytes, std::size_t at, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

const unsigned char* raw(std::string_view bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::array<unsigned char, kHashBytes> hashOf(std::string_view bytes, const unsigned char* key, std::size_t keyBytes)
{
    std::array<unsigned char, kHashBytes> hash{};
    crypto_generichash(hash.data(), hash.size(), raw(bytes), bytes.size(), key, keyBytes);
    return hash;
}

bool sameHash(const std::array<unsigned char, kHashBytes>& hash, std::string_view stored)
{
    // sodium_memcmp takes the same time wherever the bytes differ; `stored` must hold 16 bytes.
    return sodium_memcmp(hash.data(), stored.data(), hash.size()) == 0;
}

// What a header says, once its own checksum holds.
struct Header {
    RecordKeys::Limits limits{};
    RecordKeys::Salt salt{};
    std::uint64_t plainSize = 0;
};

// Cheapest checks first: magic, length, version, then the unkeyed checksum over bytes 0 to 82, so
// a damaged header is Altered before its limits are believed and bounded.
CipherResult readHeader(std::string_view bytes, Header& header)
{
    if (!startsEncrypted(bytes))
        return CipherResult::NotEncrypted;
    if (bytes.size() < kCipherHeaderSize)
        return CipherResult::Truncated;
    if (static_cast<unsigned char>(bytes[kVersionAt]) != kCipherVersion)
        return CipherResult::Unsupported;
    if (!sameHash(hashOf(bytes.substr(0, kChecksumAt), nullptr, 0), bytes.substr(kChecksumAt, kHashBytes)))
        return CipherResult::Altered;
    header.limits.opslimit = static_cast<std::uint32_t>(getLittle(bytes, kOpsAt, 4));
    header.limits.memlimit = static_cast<std::uint32_t>(getLittle(bytes, kMemAt, 4));
    if (header.limits.opslimit < crypto_pwhash_OPSLIMIT_MIN || header.limits.opslimit > kMostOps ||
        header.limits.memlimit < crypto_pwhash_MEMLIMIT_MIN || header.limits.memlimit > kMostMemory)
        return CipherResult::Unsupported;
    std::copy_n(bytes.begin() + kSaltAt, header.salt.size(), header.salt.begin());
    header.plainSize = getLittle(bytes, kSizeAt, 8);
    return CipherResult::Ok;
}

// The keys that open a header whose checksum holds.
CipherResult openHeader(std::string_view bytes, const Header& header, RecordKeys& keys, RecordKeys::Keys& opened)
{
    // forSalt may run Argon2id or return cached keys; its copy is zeroed once moved into `opened`,
    // which callers wipe.
    auto found = keys.forSalt(header.salt, header.limits);
    if (!found)
        return CipherResult::NoCipher;
    opened = *found;
    sodium_memzero(&*found, sizeof *found);
    // The checksum already held, so a keyed check over bytes 0 to 66 that fails means another
    // passphrase, not damage.
    if (!sameHash(hashOf(bytes.substr(0, kCheckAt), opened.check.data(), opened.check.size()),
                  bytes.substr(kCheckAt, kHashBytes)))
        return CipherResult::WrongPassphrase;
    return CipherResult::Ok;
}

std::uint64_t chunkCount(std::uint64_t plainSize)
{
    // An empty record still gets one chunk to carry the FINAL tag: 0 gives 1, kCipherChunk gives
    // 1, kCipherChunk + 1 gives 2.
    return plainSize == 0 ? 1 : (plainSize + kCipherChunk - 1) / kCipherChunk;
}

} // namespace

std::string_view cipherReason(CipherResult result)
{
    switch (result) {
    case CipherResult::Ok: break;
    case CipherResult::NotEncrypted: return "不是加密的聊天记录";
    case CipherResult::WrongPassphrase: return "口令不对,无法打开加密的聊天记录";
    case CipherResult::Truncated: return "网上的文件不完整";
    case CipherResult::Altered: return "网上的文件已被改动";
    case CipherResult::Unsupported: return "这个文件由新版本的程序加密,无法打开";
    case CipherResult::CannotRead: return "无法读取文件";
    case CipherResult::CannotWrite: return "无法写入文件";
    case CipherResult::NoCipher: return "无法加密或解密:内存不足";
    }
    return "";
}

bool cipherAvailable()
{
    // sodium_init runs once, in a thread-safe static; it returns 1 when already initialized, so
    // any non-negative result counts.
    static const bool available = sodium_init() >= 0;
    return available;
}

RecordKeys::Limits RecordKeys::interactiveLimits()
{
    return {static_cast<std::uint32_t>(crypto_pwhash_OPSLIMIT_INTERACTIVE),
            static_cast<std::uint32_t>(crypto_pwhash_MEMLIMIT_INTERACTIVE)};
}

// The passphrase is copied and kept for later derivations; nothing is derived until a key is asked
// for.
RecordKeys::RecordKeys(std::string_view passphrase, Limits limits) : m_passphrase(passphrase), m_limits(limits) {}

RecordKeys::~RecordKeys()
{
    wipe(m_passphrase);
    for (auto& entry : m_keys)
        sodium_memzero(&entry.second, sizeof entry.second);
}

void RecordKeys::markConfirmed()
{
    std::lock_guard lock(m_mutex);
    m_confirmed = true;
}

bool RecordKeys::confirmed() const
{
    std::lock_guard lock(m_mutex);
    return m_confirmed;
}

int RecordKeys::derivations() const
{
    std::lock_guard lock(m_mutex);
    return m_derivations;
}

// Callers hold m_mutex. The cache key is the salt plus both limits, so the same salt under other
// limits derives anew; the count rises even when crypto_pwhash fails.
std::optional<RecordKeys::Keys> RecordKeys::deriveLocked(const Salt& salt, Limits limits)
{
    const auto key = std::make_pair(salt, std::make_pair(limits.opslimit, limits.memlimit));
    if (const auto found = m_keys.find(key); found != m_keys.end())
        return found->second;
    if (!cipherAvailable())
        return std::nullopt;
    // One Argon2id output of 64 bytes gives both keys, so neither is used for two purposes.
    Wiped<std::array<unsigned char, 64>> derived;
    ++m_derivations;
    if (crypto_pwhash(derived.value.data(), derived.value.size(), m_passphrase.data(), m_passphrase.size(), salt.data(),
                      limits.opslimit, limits.memlimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    Keys keys;
    // Bytes 0 to 31 become the secretstream key, 32 to 63 the key of the header check.
    std::copy_n(derived.value.begin(), 32, keys.stream.begin());
    std::copy_n(derived.value.begin() + 32, 32, keys.check.begin());
    m_keys.emplace(key, keys);
    return keys;
}

std::optional<std::pair<RecordKeys::Salt, RecordKeys::Keys>> RecordKeys::forEncryption()
{
    std::lock_guard lock(m_mutex);
    if (!cipherAvailable())
        return std::nullopt;
    // One salt per object: every record it encrypts shares it, so Argon2id runs once however many
    // records follow.
    if (!m_encryptionSalt) {
        Salt salt;
        randombytes_buf(salt.data(), salt.size());
        m_encryptionSalt = salt;
    }
    auto keys = deriveLocked(*m_encryptionSalt, m_limits);
    if (!keys)
        return std::nullopt;
    std::optional<std::pair<Salt, Keys>> result(std::in_place, *m_encryptionSalt, *keys);
    sodium_memzero(&*keys, sizeof *keys);
    return result;
}

std::optional<RecordKeys::Keys> RecordKeys::forSalt(const Salt& salt, Limits limits)
{
    std::lock_guard lock(m_mutex);
    return deriveLocked(salt, limits);
}

bool startsEncrypted(std::string_view firstBytes)
{
    return firstBytes.starts_with(kCipherMagic);
}

bool isEncryptedFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file shorter than the magic, or one that cannot be opened, counts as not encrypted.
    char bytes[kCipherMagic.size()];
    if (!in.read(bytes, sizeof bytes))
        return false;
    return startsEncrypted(std::string_view(bytes, sizeof bytes));
}

std::uint64_t cipherSize(std::uint64_t plainSize)
{
    // An empty record: 99 + 0 + 1 * 17 = 116 bytes, 17 being each chunk's overhead.
    return kCipherHeaderSize + plainSize + chunkCount(plainSize) * kCipherChunkOverhead;
}

std::optional<std::uint64_t> plainSize(std::uint64_t cipherSize)
{
    // 116 bytes, the header and one empty chunk, is the least any record takes.
    if (cipherSize < kCipherHeaderSize + kCipherChunkOverhead)
        return std::nullopt;
    const std::uint64_t body = cipherSize - kCipherHeaderSize;
    constexpr std::uint64_t kWhole = kCipherChunk + kCipherChunkOverhead;
    // Rounding up by kCipherChunk + 17 counts the chunks. A full chunk plus an empty one,
    // kCipherChunk + 133 bytes, counts two chunks and kCipherChunk plain bytes, whose real size is
    // kCipherChunk + 116, so it is refused.
    const std::uint64_t chunks = (body + kWhole - 1) / kWhole;
    const std::uint64_t plain = body - chunks * kCipherChunkOverhead;
    // An empty last chunk follows only an empty record: some sizes belong to none.
    if (::lumora::vault::cipherSize(plain) != cipherSize)
        return std::nullopt;
    return plain;
}

// Needs only the header bytes, so a passphrase can be tried on a file's start before the rest is
// read; the keys are wiped on return.
CipherResult checkHeader(std::string_view header, RecordKeys& keys)
{
    Header read;
    if (const CipherResult result = readHeader(header, read); result != CipherResult::Ok)
        return result;
    Wiped<RecordKeys::Keys> opened;
    return openHeader(header, read, keys, opened.value);
}

CipherResult encryptRecord(std::string_view plain, std::string& cipher, RecordKeys& keys)
{
    cipher.clear();
    auto found = keys.forEncryption();
    if (!found)
        return CipherResult::NoCipher;
    Wiped<RecordKeys::Keys> key;
    key.value = found->second;
    sodium_memzero(&found->second, sizeof found->second);
    const RecordKeys::Limits limits = keys.encryptionLimits();

    cipher.reserve(cipherSize(plain.size()));
    // In layout order; init_push makes the stream header, then come the keyed check over the bytes
    // so far and the unkeyed checksum over those and the check.
    cipher += kCipherMagic;
    cipher += static_cast<char>(kCipherVersion);
    putLittle(cipher, limits.opslimit, 4);
    putLittle(cipher, limits.memlimit, 4);
    cipher.append(reinterpret_cast<const char*>(found->first.data()), found->first.size());
    putLittle(cipher, plain.size(), 8);
    Wiped<crypto_secretstream_xchacha20poly1305_state> state;
    unsigned char streamHeader[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(&state.value, streamHeader, key.value.stream.data());
    cipher.append(reinterpret_cast<const char*>(streamHeader), sizeof streamHeader);
    const auto check = hashOf(cipher, key.value.check.data(), key.value.check.size());
    cipher.append(reinterpret_cast<const char*>(check.data()), check.size());
    const auto checksum = hashOf(cipher, nullptr, 0);
    cipher.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());

    const std::uint64_t chunks = chunkCount(plain.size());
    for (std::uint64_t i = 0; i < chunks; ++i) {
        // substr clips the last piece and gives the one empty piece of an empty record; only the
        // last chunk is tagged FINAL, so a cut stream shows.
        const std::string_view piece = plain.substr(i * kCipherChunk, kCipherChunk);
        const std::size_t at = cipher.size();
        cipher.resize(at + piece.size() + kCipherChunkOverhead);
        const unsigned char tag = i + 1 == chunks ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                  : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        crypto_secretstream_xchacha20poly1305_push(&state.value, reinterpret_cast<unsigned char*>(cipher.data() + at),
                                                   nullptr, raw(piece), piece.size(), nullptr, 0, tag);
    }
    return CipherResult::Ok;
}

CipherResult decryptRecord(std::string_view cipher, std::string& plain, RecordKeys& keys)
{
    // Wiped first, so any failure below leaves no plain text.
    wipe(plain);
    Header header;
    if (const CipherResult result = readHeader(cipher, header); result != CipherResult::Ok)
        return result;
    // The size alone tells a cut record before the passphrase costs anything.
    const std::uint64_t expected = cipherSize(header.plainSize);
    // A header claiming 0 plain bytes needs exactly 116; fewer is Truncated, more Altered.
    if (cipher.size() < expected)
        return CipherResult::Truncated;
    if (cipher.size() > expected)
        return CipherResult::Altered;
    Wiped<RecordKeys::Keys> key;
    if (const CipherResult result = openHeader(cipher, header, keys, key.value); result != CipherResult::Ok)
        return result;

    Wiped<crypto_secretstream_xchacha20poly1305_state> state;
    // The stream header sits at offset 43; chunks start at byte 99, after the header's own checks.
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state.value, raw(cipher.substr(kStreamAt)),
                                                        key.value.stream.data()) != 0)
        return CipherResult::Altered;
    plain.resize(header.plainSize);
    const std::uint64_t chunks = chunkCount(header.plainSize);
    std::size_t from = kCipherHeaderSize;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        // Every chunk holds kCipherChunk plain bytes but the last, which holds the rest; pull
        // writes straight into its place.
        const std::size_t length = std::min<std::size_t>(kCipherChunk, header.plainSize - i * kCipherChunk);
        unsigned char tag = 0;
        const bool opened =
            crypto_secretstream_xchacha20poly1305_pull(
                &state.value, reinterpret_cast<unsigned char*>(plain.data() + i * kCipherChunk), nullptr, &tag,
                raw(cipher.substr(from)), length + kCipherChunkOverhead, nullptr, 0) == 0;
        const bool last = i + 1 == chunks;
        // FINAL must mark the last chunk and no other; a chunk that fails or a misplaced tag
        // discards everything decrypted so far.
        if (!opened || (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) != last) {
            wipe(plain);
            return CipherResult::Altered;
        }
        from += length + kCipherChunkOverhead;
    }
    return CipherResult::Ok;
}

namespace {

using Transform = CipherResult (*)(std::string_view, std::string&, RecordKeys&);

// The encrypted copy is only what an upload sends, and it holds nothing readable:
// written straight, without the wait for the disk that a record's own bytes get.
bool writeCipher(const std::filesystem::path& file, const std::string& bytes)
{
    {
        // The stream closes at the scope's end, before a failed copy is removed.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) && out.flush())
            return true;
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return false;
}

// Reads the whole source and transforms it in memory; the function pointer chooses how the result
// is written. The input is wiped either way, since for encryption it is the plain record.
CipherResult transformFile(Transform transform, const std::filesystem::path& from, const std::filesystem::path& to,
                           RecordKeys& keys)
{
    std::optional<std::string> input = platform::readFile(from);
    if (!input)
        return CipherResult::CannotRead;
    std::string output;
    CipherResult result = transform(*input, output, keys);
    wipe(*input);
    if (result == CipherResult::Ok) {
        const bool written =
            transform == encryptRecord ? writeCipher(to, output) : platform::replaceFile(to, output, true);
        if (!written)
            result = CipherResult::CannotWrite;
    }
    // Only decrypted output is plain text.
    if (transform == decryptRecord)
        wipe(output);
    return result;
}

} // namespace

CipherResult encryptFile(const std::filesystem::path& plain, const std::filesystem::path& cipher, RecordKeys& keys)
{
    return transformFile(encryptRecord, plain, cipher, keys);
}

// A wrong passphrase or a damaged file writes nothing to `plain`.
CipherResult decryptFile(const std::filesystem::path& cipher, const std::filesystem::path& plain, RecordKeys& keys)
{
    return transformFile(decryptRecord, cipher, plain, keys);
}

} // namespace lumora::vault
