#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Records kept encrypted on the server: a record is encrypted on this machine
// before it leaves and decrypted (and authenticated) after it comes back. The key
// comes from the user's passphrase through Argon2id; the content goes through
// XChaCha20-Poly1305 secretstream in chunks, the last one tagged final so that a
// cut file is refused. File names stay as they are: the header tells an encrypted
// record from a plain one.
//
// An encrypted record, all numbers little-endian:
//   0  "LUMORA-ENC"              10 bytes; no chat record starts so
//  10  version                    1 byte, 1
//  11  Argon2id opslimit          4 bytes
//  15  Argon2id memlimit          4 bytes, in bytes
//  19  salt                      16 bytes
//  35  plain size                 8 bytes
//  43  secretstream header       24 bytes
//  67  key check                 16 bytes: BLAKE2b of bytes 0..66 keyed by the passphrase's key
//  83  header checksum           16 bytes: BLAKE2b of bytes 0..82, no key
//  99  chunks: 64 KiB of content each (the last one shorter, or empty for an
//      empty record), each 17 bytes longer once encrypted
// The checksum tells a damaged header from a wrong passphrase; the key check
// tells a wrong passphrase before a single byte is decrypted.
namespace lumora::vault {

inline constexpr std::string_view kCipherMagic = "LUMORA-ENC";
inline constexpr unsigned char kCipherVersion = 1;
inline constexpr std::size_t kCipherHeaderSize = 99;
inline constexpr std::size_t kCipherChunk = 64 * 1024;
inline constexpr std::size_t kCipherChunkOverhead = 17;

// What became of an encryption or a decryption.
enum class CipherResult {
    Ok,
    NotEncrypted,    // the file does not start with the header's magic: a plain record
    WrongPassphrase, // the header is whole, and the passphrase opens it not
    Truncated,       // shorter than its header says, or cut inside the header
    Altered,         // a byte was changed or added: the content fails its check
    Unsupported,     // a later version of the format, or limits this program will not spend
    CannotRead,      // the source could not be read, or changed while it was read
    CannotWrite,     // the destination could not be written
    NoCipher,        // libsodium could not start, or a key could not be derived (out of memory)
};

// Why a record could not be encrypted or restored, in the program's words, for
// a message that names the file; empty for Ok.
std::string_view cipherReason(CipherResult result);

// Starts libsodium once; false when it cannot run. Every function below calls it.
bool cipherAvailable();

// The passphrase of a run and the keys derived from it. Argon2id takes a good part
// of a second and 64 MiB on purpose, so each salt's key is derived once and kept:
// a run encrypts every record under one fresh salt (one derivation), and a
// restore derives once per salt it meets. Shared by the run's connections; key
// material is wiped when the object goes.
class RecordKeys {
public:
    // The limits new records are encrypted with; reading takes those of each header.
    struct Limits {
        std::uint32_t opslimit;
        std::uint32_t memlimit;
    };
    static Limits interactiveLimits();

    explicit RecordKeys(std::string_view passphrase, Limits limits = interactiveLimits());
    ~RecordKeys();
    RecordKeys(const RecordKeys&) = delete;
    RecordKeys& operator=(const RecordKeys&) = delete;

    // The two keys of one salt: the stream's and the header check's.
    struct Keys {
        std::array<unsigned char, 32> stream;
        std::array<unsigned char, 32> check;
    };
    using Salt = std::array<unsigned char, 16>;

    // The salt and keys new records are encrypted under in this object's life.
    // Empty when the derivation failed (out of memory).
    std::optional<std::pair<Salt, Keys>> forEncryption();
    // The keys of a salt and limits read from a header, derived on first use.
    std::optional<Keys> forSalt(const Salt& salt, Limits limits);

    // The limits new records are encrypted with.
    Limits encryptionLimits() const { return m_limits; }

    // Whether the passphrase was typed twice, so that records may be saved with it.
    void markConfirmed();
    bool confirmed() const;

    // How many Argon2id derivations ran: what the cache saves shows here.
    int derivations() const;

private:
    std::optional<Keys> deriveLocked(const Salt& salt, Limits limits);

    mutable std::mutex m_mutex;
    std::string m_passphrase;
    Limits m_limits;
    std::optional<Salt> m_encryptionSalt;
    std::map<std::pair<Salt, std::pair<std::uint32_t, std::uint32_t>>, Keys> m_keys;
    int m_derivations = 0;
    bool m_confirmed = false;
};

// Whether bytes read from the start of a file are those of an encrypted record.
bool startsEncrypted(std::string_view firstBytes);
// Whether the file is an encrypted record, by its header's magic. False when it
// cannot be read.
bool isEncryptedFile(const std::filesystem::path& file);

// The size of a record of `plainSize` bytes once encrypted.
std::uint64_t cipherSize(std::uint64_t plainSize);
// The plain size of an encrypted record of `cipherSize` bytes; empty when no
// record encrypts to that size. What the server lists is enough to compare an
// encrypted copy with a local record.
std::optional<std::uint64_t> plainSize(std::uint64_t cipherSize);

// Checks a header (the first kCipherHeaderSize bytes of a record, or more)
// against the passphrase without decrypting: Ok, NotEncrypted, Truncated,
// Altered, Unsupported, WrongPassphrase or NoCipher.
CipherResult checkHeader(std::string_view header, RecordKeys& keys);

// In memory: a whole record encrypted into `cipher`, or a whole encrypted record
// decrypted into `plain`. A wrong passphrase and a cut record are told from the
// header and the size before anything is decrypted; on anything but Ok the output
// is left empty.
CipherResult encryptRecord(std::string_view plain, std::string& cipher, RecordKeys& keys);
CipherResult decryptRecord(std::string_view cipher, std::string& plain, RecordKeys& keys);

// The same on files. Decryption replaces its output whole (written beside,
// flushed to the disk and renamed, readable by the owner alone) or, on anything
// but Ok, leaves it as it was: a refused record never overwrites anything.
// Encryption writes its output straight (it is what an upload sends, not a
// record: the upload's own checks stand for it) and removes it on a failure to
// write; any other failure leaves it alone.
CipherResult encryptFile(const std::filesystem::path& plain, const std::filesystem::path& cipher, RecordKeys& keys);
CipherResult decryptFile(const std::filesystem::path& cipher, const std::filesystem::path& plain, RecordKeys& keys);

} // namespace lumora::vault
