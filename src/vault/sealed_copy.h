#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vault/record_cipher.h"

// The steps between a record and its encrypted copy on the server: the copy an
// upload sends in the record's place, and the opening of a downloaded copy into
// the record folder. The transfers themselves stay as they are: they move the
// encrypted file and check its size as they check a record's.
namespace lumora::vault {

// Our own texts, in the manner of the program's own.
inline constexpr const char* kNoPassphraseSave = "没有输入口令,聊天记录没有上传!";
inline constexpr const char* kNoPassphraseOpen = "没有输入口令,无法打开加密的聊天记录";

// An encrypted copy of a record, readable by its owner alone, in the system's
// temporary folder (never in the record folder, where it could be taken for a
// record). Removed when the object goes.
class SealedCopy {
public:
    // Encrypts `record`, which was `plainSize` bytes when the run looked at it.
    // Empty, with `reason` said for the user, when it cannot be read, has changed
    // size since, or the temporary cannot be written.
    static std::optional<SealedCopy> make(const std::filesystem::path& record, std::uint64_t plainSize,
                                          RecordKeys& keys, std::string& reason);
    ~SealedCopy();
    SealedCopy(SealedCopy&& other) noexcept;
    SealedCopy& operator=(SealedCopy&& other) noexcept;
    SealedCopy(const SealedCopy&) = delete;
    SealedCopy& operator=(const SealedCopy&) = delete;

    const std::filesystem::path& file() const { return m_file; }
    // What the server must report once it has stored the whole copy.
    std::uint64_t size() const { return m_size; }

private:
    SealedCopy(std::filesystem::path file, std::uint64_t size) : m_file(std::move(file)), m_size(size) {}
    void remove();

    std::filesystem::path m_file;
    std::uint64_t m_size = 0;
};

// Opens the downloaded encrypted copy `downloaded` into `target`: decrypted and
// authenticated in memory, written into `temporary` (a name of the program's own
// beside the target, made readable by the owner alone), flushed, and only then
// moved over the target. On anything but Ok the target is as it was and the
// temporary is gone; the downloaded copy is the caller's either way.
CipherResult openSealedCopy(const std::filesystem::path& downloaded, const std::filesystem::path& temporary,
                            const std::filesystem::path& target, RecordKeys& keys);

// A record's size as the plans weigh it: the plain size of a server copy that is
// kept encrypted (the listing gives the encrypted one). `encrypted` says the
// records are kept so; a size no encrypted record has is taken as it is.
std::uint64_t recordSizeOnServer(std::uint64_t listed, bool encrypted);

} // namespace lumora::vault
