/*
 * Stands between a record and its encrypted copy. For upload, a record is encrypted into a fresh
 * file in the system's temporary folder. For download, a fetched copy is decrypted in memory into
 * a temporary beside the target, which then durably replaces the target. Both paths create their
 * file empty and owner-only before a byte is written. SealedCopy owns its temporary: a move hands
 * the path over and clears it in the source, so exactly one object removes the file.
 */
#include "vault/sealed_copy.h"

#include <sodium.h>

#include <fstream>
#include <random>
#include <system_error>

#include "platform/file_system.h"
#include "vault/transfer_detail.h"

namespace fs = std::filesystem;

namespace lumora::vault {

namespace {

// An empty file readable by its owner alone, made before a byte goes in.
bool makeOwnerOnly(const fs::path& file)
{
    {
        // The inner scope closes the stream before the permissions change. If they cannot be set,
        // the empty file is removed again and nothing is left behind.
        std::ofstream create(file, std::ios::binary | std::ios::trunc);
        if (!create)
            return false;
    }
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) {
        fs::remove(file, ec);
        return false;
    }
    return true;
}

fs::path freshTemporary()
{
    std::error_code ec;
    // When the system names no temporary folder, the current folder is used instead.
    fs::path folder = fs::temp_directory_path(ec);
    if (ec)
        folder = fs::current_path(ec);
    std::random_device random;
    // Two random_device draws make a clash with an existing name unlikely; makeOwnerOnly would
    // truncate such a file.
    return folder / ("lumora-sealed-" + std::to_string(random()) + std::to_string(random()) + ".tmp");
}

} // namespace

std::optional<SealedCopy> SealedCopy::make(const fs::path& record, std::uint64_t plainSize, RecordKeys& keys,
                                           std::string& reason)
{
    const fs::path file = freshTemporary();
    if (!makeOwnerOnly(file)) {
        reason = detail::kLocalUnwritable;
        return std::nullopt;
    }
    // Built before encrypting so that its destructor removes the file on every early return below.
    // The expected size comes from the plain size the caller measured.
    SealedCopy copy(file, cipherSize(plainSize));
    const CipherResult result = encryptFile(record, file, keys);
    if (result != CipherResult::Ok) {
        // An unreadable record gets the transfer's own text for that; every other result takes
        // cipherReason's.
        reason = result == CipherResult::CannotRead ? detail::kLocalUnreadable : std::string(cipherReason(result));
        return std::nullopt;
    }
    // The header holds the size that was read: another one means the record
    // changed since the run weighed it, and the deletion offer would be wrong.
    std::error_code ec;
    // An error reading the size fails too, through ec.
    if (fs::file_size(file, ec) != copy.m_size || ec) {
        reason = detail::kSizeDiffers;
        return std::nullopt;
    }
    return copy;
}

SealedCopy::SealedCopy(SealedCopy&& other) noexcept : m_file(std::move(other.m_file)), m_size(other.m_size)
{
    other.m_file.clear();
}

SealedCopy& SealedCopy::operator=(SealedCopy&& other) noexcept
{
    if (this != &other) {
        // Drops this object's own file before taking over the other's.
        remove();
        m_file = std::move(other.m_file);
        m_size = other.m_size;
        other.m_file.clear();
    }
    return *this;
}

SealedCopy::~SealedCopy()
{
    remove();
}

void SealedCopy::remove()
{
    if (m_file.empty())
        return;
    std::error_code ec;
    fs::remove(m_file, ec);
    m_file.clear();
}

CipherResult openSealedCopy(const fs::path& downloaded, const fs::path& temporary, const fs::path& target,
                            RecordKeys& keys)
{
    std::optional<std::string> cipher = platform::readFile(downloaded);
    if (!cipher)
        return CipherResult::CannotRead;
    std::string plain;
    CipherResult result = decryptRecord(*cipher, plain, keys);
    if (result == CipherResult::Ok) {
        // Starts as CannotWrite, so failing to create, write, flush or replace all report that.
        result = CipherResult::CannotWrite;
        if (makeOwnerOnly(temporary)) {
            bool written = false;
            {
                std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                // The stream is flushed and checked, then closed at the brace, before the file is
                // moved over the target.
                written = out.write(plain.data(), static_cast<std::streamsize>(plain.size())) && out.flush();
            }
            if (written && platform::replaceFileDurably(temporary, target))
                result = CipherResult::Ok;
        }
    }
    // The decrypted text is wiped from memory whatever the result.
    if (!plain.empty())
        sodium_memzero(plain.data(), plain.size());
    std::error_code ec;
    // On success replaceFileDurably has already moved the temporary onto the target; otherwise it
    // is removed and the target stays as it was.
    if (result != CipherResult::Ok)
        fs::remove(temporary, ec);
    return result;
}

std::uint64_t recordSizeOnServer(std::uint64_t listed, bool encrypted)
{
    if (!encrypted)
        return listed;
    // A listed size no encrypted record can have (a cut upload, say) is used as listed.
    return plainSize(listed).value_or(listed);
}

} // namespace lumora::vault
