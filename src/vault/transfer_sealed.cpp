// The session's side of the records kept encrypted: the passphrase a run needs,
// and the opening of an encrypted copy as it arrives.
#include "vault/transfer.h"

#include <random>
#include <system_error>

#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "vault/record_copies.h"
#include "vault/sealed_copy.h"
#include "vault/transfer_detail.h"

namespace fs = std::filesystem;

namespace lumora::vault {

std::shared_ptr<RecordKeys> TransferSession::recordKeys(PassphraseUse use)
{
    std::lock_guard lock(m_keysMutex);
    if (!mustAskPassphrase(m_state, use))
        return m_state.recordKeys;
    // Once given up, not asked again for every further record of the run.
    if (m_passphraseDeclined || m_aborted)
        return nullptr;
    auto keys = m_view.askPassphrase(use);
    if (!keys || m_aborted) {
        m_passphraseDeclined = true;
        return nullptr;
    }
    m_state.recordKeys = keys;
    return keys;
}

void TransferSession::startKeyedRun()
{
    std::lock_guard lock(m_keysMutex);
    m_passphraseDeclined = false;
    m_wrongPassphrase = false;
}

void TransferSession::endKeyedRun()
{
    std::lock_guard lock(m_keysMutex);
    // Records that a passphrase did not open were saved with another one: the
    // next run asks again rather than failing the same way.
    if (m_wrongPassphrase)
        forgetPassphrase(m_state);
    m_wrongPassphrase = false;
}

bool TransferSession::placeArrival(const fs::path& temporary, const fs::path& target, std::string& reason)
{
    std::error_code ec;
    reason = detail::kLocalUnwritable;
    if (!isEncryptedFile(temporary)) {
        // On the disk before it takes the record's name: a power cut soon after
        // "下载完成!" must not leave an empty record.
        return platform::replaceFileDurably(temporary, target);
    }
    const auto keys = recordKeys(PassphraseUse::Restore);
    if (!keys) {
        reason = kNoPassphraseOpen;
        return false;
    }
    std::random_device random;
    const fs::path opened = temporary.parent_path() / platform::utf8Path(downloadTemporaryName(random()));
    const CipherResult result = openSealedCopy(temporary, opened, target, *keys);
    if (result != CipherResult::Ok) {
        if (result == CipherResult::WrongPassphrase)
            m_wrongPassphrase = true;
        reason = cipherReason(result);
        return false;
    }
    fs::remove(temporary, ec);
    return true;
}

} // namespace lumora::vault
