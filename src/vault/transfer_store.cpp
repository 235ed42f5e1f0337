#include "vault/transfer.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <numeric>
#include <random>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "platform/win_path.h"
#include "platform/windows_name.h"
#include "vault/named_list.h"
#include "vault/record_copies.h"
#include "vault/sealed_copy.h"
#include "vault/transfer_detail.h"

namespace fs = std::filesystem;

namespace lumora::vault {

using namespace detail;

namespace {

// Gives a connection back its transfer mode, however a store ends.
struct ModeBack {
    ftp::FtpClient& ftp;
    bool binary;
    ~ModeBack() { ftp.setBinary(binary); }
};

} // namespace

bool TransferSession::sizeMatches(std::uint64_t localSize, std::uint64_t remoteSize, const fs::path& localFile) const
{
    // An encrypted copy is no text: its bytes go as they are in either mode.
    if (m_binary || isEncryptedFile(localFile))
        return localSize == remoteSize;
    // An ASCII transfer may add or drop one CR per line end, nothing else.
    const auto [cr, lf] = lineEnds(localFile);
    return remoteSize + cr >= localSize && remoteSize <= localSize + lf;
}

std::uint32_t TransferSession::nextAttempt()
{
    std::lock_guard lock(m_attemptMutex);
    return static_cast<std::uint32_t>(m_attempts());
}

TransferSession::Outcome TransferSession::storeFile(ftp::FtpClient& ftp, const std::string& name,
                                                    const std::optional<LocalStamp>& before,
                                                    const std::vector<ServerTemporary>& leftovers,
                                                    UploadAttempt& attempt, std::string& reason)
{
    const auto host = localHost(name);
    if (!host || !before || !safeLocalName(name)) {
        reason = kLocalUnreadable;
        return Outcome::Failed;
    }
    // What the server holds already, proven the same, stays as it is: the
    // record counts as stored and verified.
    if (attempt.server && attempt.temporary.empty() && unchangedOnServer(ftp, *attempt.server, *host, *before))
        return settleStored(ftp, leftovers, *host, *before, reason);
    if (m_aborted)
        return Outcome::Aborted;
    // Records kept encrypted: what goes up, is verified and may be sent again
    // is the encrypted copy, in binary whatever the mode. A retry continues the
    // same encrypted bytes.
    if (m_state.ftpencrypt && !attempt.sealed) {
        const auto keys = recordKeys(PassphraseUse::Save);
        reason = kNoPassphraseSave;
        if (!keys)
            return m_aborted ? Outcome::Aborted : Outcome::Failed;
        auto sealed = SealedCopy::make(*host, before->size, *keys, reason);
        if (!sealed)
            return Outcome::Failed;
        attempt.sealed = std::make_shared<SealedCopy>(std::move(*sealed));
    }
    const SealedCopy* sealed = attempt.sealed.get();
    const fs::path& sent = sealed ? sealed->file() : *host;
    const std::uint64_t sentSize = sealed ? sealed->size() : before->size;
    const bool binary = m_binary || sealed;
    ftp.setBinary(binary);
    const ModeBack modeBack{ftp, m_binary};
    // A name of this attempt's own: a copy that a given-up attempt's connection
    // still delivers lands beside this one, never on it. Only the copy of an
    // attempt whose session was lost while the server stored it is continued:
    // its one STOR has arrived, nothing of it can come later.
    const bool mayResume = binary && !attempt.temporary.empty();
    const std::string temporary =
        mayResume ? attempt.temporary
                  : attemptName(name, nextAttempt(), binary ? std::optional<std::uint64_t>(sentSize) : std::nullopt);
    attempt.temporary.clear();
    // What this run's earlier attempts at the file left goes too once it is
    // stored: their copies, whole or not, hold these same bytes at most.
    std::vector<ServerTemporary> abandoned = leftovers;
    {
        std::lock_guard lock(m_attemptMutex);
        auto& made = m_attemptNames[name];
        for (const auto& earlier : made)
            if (earlier != temporary && earlier != readyName(temporary))
                abandoned.push_back({earlier, false});
        if (!mayResume) {
            made.push_back(temporary);
            made.push_back(readyName(temporary));
        }
    }
    // The server's own count of what it stored, asked on the upload's request:
    // only a copy of the full size may take the real name.
    bool resumed = false;
    const auto size = sendCopy(ftp, sent, sentSize, temporary, mayResume, resumed);
    if (m_aborted)
        return Outcome::Aborted;
    reason = size ? kSizeDiffers : size.failure().reason;
    bool ok = size && *size && sizeMatches(sentSize, **size, sent);
    // A copy continued after a lost session is checked once more where the
    // server computes digests: its size alone could hide bytes out of place.
    if (ok && resumed)
        ok = digestSays(ftp, temporary, sent).value_or(true);
    if (!ok) {
        // A lost session leaves the copy for the retry to continue.
        if (!size && !ftp.connected() && binary)
            attempt.temporary = temporary;
        else
            ftp.remove(temporary);
        return m_aborted ? Outcome::Aborted : Outcome::Failed;
    }
    const auto time = binary ? timeToKeep(*host, *before) : std::nullopt;
    const Outcome outcome = replaceRemote(ftp, temporary, name, sent, sentSize, time, reason);
    if (m_aborted)
        return Outcome::Aborted;
    return outcome == Outcome::Stored ? settleStored(ftp, abandoned, *host, *before, reason) : outcome;
}

// The record's own name holds a verified copy: what earlier attempts left goes,
// and the record counts as stored as the run found it.
TransferSession::Outcome TransferSession::settleStored(ftp::FtpClient& ftp,
                                                       const std::vector<ServerTemporary>& abandoned,
                                                       const fs::path& local, const LocalStamp& before,
                                                       std::string& reason)
{
    const Outcome outcome = removeLeftovers(ftp, abandoned, reason);
    if (m_aborted)
        return Outcome::Aborted;
    if (outcome == Outcome::Stored) {
        reason.clear();
        std::lock_guard lock(m_progressMutex);
        m_stored[local.string()] = before;
    }
    return outcome;
}

// The record's own name holds a verified copy now: what earlier attempts left
// is abandoned. A whole one that stayed would be taken for a newer version by
// the next restore, so the record counts as stored only once those are gone.
TransferSession::Outcome TransferSession::removeLeftovers(ftp::FtpClient& ftp,
                                                          const std::vector<ServerTemporary>& leftovers,
                                                          std::string& reason)
{
    for (const auto& leftover : leftovers) {
        const auto removed = ftp.remove(leftover.name);
        if (removed || !leftover.whole)
            continue;
        if (m_aborted)
            return Outcome::Aborted;
        reason = removed.failure().reason;
        return Outcome::Failed;
    }
    return Outcome::Stored;
}

// Gives the verified copy under `temporary` the record's name. The server's
// old copy goes only once the new one has shown it can be renamed; on a host
// that renames nothing, the file goes up once more under its own name and
// counts when that copy has the full size too. Whatever stops it, a whole copy
// stays on the server, the old one or the verified temporary, which the next
// restore prefers to the record's own name.
TransferSession::Outcome TransferSession::replaceRemote(ftp::FtpClient& ftp, const std::string& temporary,
                                                        const std::string& name, const fs::path& localFile,
                                                        std::uint64_t size, std::optional<std::int64_t> time,
                                                        std::string& reason)
{
    // The verified copy takes the local file's time on its way to the record's
    // name: the next run can tell it unchanged.
    const auto renamed = time ? ftp.rename(temporary, name, *time) : ftp.rename(temporary, name);
    if (renamed)
        return Outcome::Stored;
    if (m_aborted)
        return Outcome::Aborted;
    reason = renamed.failure().reason;
    // Another attempt may go on a new connection: a rename that still arrives
    // late puts this verified copy, the same bytes, under the record's name.
    if (!ftp.connected())
        return Outcome::Failed;
    // Some servers will not rename onto an existing file: a rename to a free
    // name tells them from those that rename nothing.
    const std::string ready = readyName(temporary);
    if (const auto freed = ftp.rename(temporary, ready); !freed) {
        if (m_aborted)
            return Outcome::Aborted;
        reason = freed.failure().reason;
        if (!ftp.connected())
            return Outcome::Failed;
        return storeDirectly(ftp, temporary, name, localFile, size, reason);
    }
    if (m_aborted)
        return Outcome::Aborted;
    if (const auto removed = ftp.remove(name); !removed) {
        if (m_aborted)
            return Outcome::Aborted;
        // The failure's own reason, not that of the clean-up after it.
        reason = removed.failure().reason;
        if (!ftp.connected())
            return Outcome::Held; // the DELE may still arrive: the record now lies whole under `ready`
        ftp.remove(ready);
        return m_aborted ? Outcome::Aborted : Outcome::Failed;
    }
    const auto placed = ftp.rename(ready, name);
    if (placed)
        return Outcome::Stored;
    if (m_aborted)
        return Outcome::Aborted;
    reason = placed.failure().reason;
    if (!ftp.connected())
        return Outcome::Held;
    return storeDirectly(ftp, ready, name, localFile, size, reason);
}

// The file once more under its own name, beside its verified copy `verified`,
// which stays until this one has the full size too. A connection lost on the
// way may still deliver its STOR later: the record is not tried again in this
// run, and the verified copy stays for the next restore to take.
TransferSession::Outcome TransferSession::storeDirectly(ftp::FtpClient& ftp, const std::string& verified,
                                                        const std::string& name, const fs::path& localFile,
                                                        std::uint64_t size, std::string& reason)
{
    const auto stored = ftp.store(localFile, name);
    if (m_aborted)
        return Outcome::Aborted;
    if (!stored || !*stored || !sizeMatches(size, **stored, localFile)) {
        reason = stored ? kSizeDiffers : stored.failure().reason;
        return ftp.connected() ? Outcome::Failed : Outcome::Held;
    }
    // Both copies are whole and alike now; one left behind costs only space.
    ftp.remove(verified);
    return m_aborted ? Outcome::Aborted : Outcome::Stored;
}

TransferSession::Outcome TransferSession::fetchFile(ftp::FtpClient& ftp, const std::string& name,
                                                    const std::string& source, std::optional<std::uint64_t> listed,
                                                    DownloadAttempt& attempt, std::string& reason,
                                                    std::optional<std::int64_t> time)
{
    reason = kLocalUnwritable;
    if (!safeLocalName(name) || m_local.folder.empty())
        return Outcome::Failed;
    const auto folder = platform::hostPath(m_local.folder);
    if (!folder)
        return Outcome::Failed;
    const fs::path target = *folder / platform::utf8Path(name);
    std::error_code ec;
    // A hidden name of our own beside the old file: the old one stays whole until
    // the new one is complete. A retry after a lost session continues the one an
    // earlier attempt filled in part.
    const bool mayResume = !attempt.temporary.empty() && fs::exists(attempt.temporary, ec);
    if (!mayResume) {
        std::random_device random;
        attempt.temporary = *folder / platform::utf8Path(downloadTemporaryName(random()));
        // Chat records are for their owner's eyes: the file is made readable by
        // the owner alone before a byte goes in, and the rename keeps its mode.
        {
            std::ofstream create(attempt.temporary, std::ios::binary);
            if (!create) {
                attempt.temporary.clear();
                return Outcome::Failed;
            }
        }
        fs::permissions(attempt.temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        ec);
        if (ec)
            return Outcome::Failed;
    }
    const fs::path temporary = attempt.temporary;
    // The size the server gave before sending (on the download's own request)
    // and the listing's size must both agree with what arrived: a server that
    // understates one of them cannot make a short copy look whole.
    bool resumed = false;
    const auto fetched = fetchCopy(ftp, source, temporary, mayResume, resumed);
    bool ok = static_cast<bool>(fetched);
    const std::uint64_t announcedSize = ok && *fetched ? **fetched : 0;
    const bool announced = ok && fetched->has_value();
    reason = ok ? kSizeDiffers : fetched.failure().reason;
    if (!ok && !m_aborted && !ftp.connected()) {
        // The session was lost: what arrived stays for the retry to continue.
        return Outcome::Failed;
    }
    if (ok && !m_aborted) {
        const auto got = fs::file_size(temporary, ec);
        bool checked = false;
        ok = !ec;
        if (announced) {
            ok = ok && sizeMatches(got, announcedSize, temporary);
            checked = true;
        }
        if (listed) {
            ok = ok && sizeMatches(got, *listed, temporary);
            checked = true;
        }
        ok = ok && checked;
    }
    if (ok && resumed && !m_aborted)
        ok = digestSays(ftp, source, temporary).value_or(true);
    // The server copy's exact time, asked before the copy takes the record's
    // place: given to the local record, it tells the next run that the two are
    // the same.
    if (ok && !m_aborted && m_binary && !time)
        time = exactTime(ftp, source, std::nullopt, false);
    if (ok && !m_aborted)
        ok = placeArrival(temporary, target, reason);
    if (!ok || m_aborted) {
        fs::remove(temporary, ec);
        attempt.temporary.clear();
        return m_aborted ? Outcome::Aborted : Outcome::Failed;
    }
    attempt.temporary.clear();
    if (time && m_binary)
        fs::last_write_time(
            target, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(*time))), ec);
    return Outcome::Stored;
}

void TransferSession::uploadFile(const std::string& file)
{
    const auto host = localHost(file);
    std::optional<LocalStamp> before;
    UploadAttempt attempt;
    moveOneFile(
        file,
        [&] {
            before = host ? stamp(*host) : std::nullopt;
            return before ? before->size : 0;
        },
        [&](std::string& reason) { return storeFile(m_ftp, file, before, {}, attempt, reason); }, kUploadFailed,
        &TransferSession::refreshRemote);
}

void TransferSession::downloadFile(const std::string& file)
{
    if (!safeLocalName(file)) {
        m_view.message(namedList(kUnsafeNames, {file}), MessageIcon::Exclamation, kNote);
        return;
    }
    DownloadAttempt attempt;
    moveOneFile(
        file,
        [&] {
            const auto listed = m_remoteSizes.find(file);
            return listed != m_remoteSizes.end() ? listed->second : 0;
        },
        [&](std::string& reason) {
            const auto listed = m_remoteSizes.find(file);
            return fetchFile(m_ftp, file, file,
                             listed != m_remoteSizes.end() ? std::optional(listed->second) : std::nullopt, attempt,
                             reason);
        },
        kDownloadFailed, &TransferSession::refreshLocal);
}

void TransferSession::moveOneFile(const std::string& file, const std::function<std::uint64_t()>& size,
                                  const std::function<Outcome(std::string& reason)>& move, const char* failed,
                                  void (TransferSession::*refresh)())
{
    const bool wasConnected = m_ftp.connected();
    if (wasConnected) {
        m_view.transferring(true);
        if (m_aborted)
            return;
    }
    Outcome outcome;
    std::string reason;
    startKeyedRun();
    {
        BusyScope busy(m_view);
        const std::uint64_t total = size();
        startRun(1, total);
        laneStarts(0, file, total);
        outcome = retryOnLostSession(m_ftp, [&] { return move(reason); });
        startRun(0, 0);
    }
    endKeyedRun();
    if (outcome == Outcome::Aborted)
        return;
    if (wasConnected)
        m_view.transferring(false);
    if (outcome == Outcome::Failed || outcome == Outcome::Held)
        m_view.explain(failed, reason, MessageIcon::Exclamation, {});
    else
        (this->*refresh)();
}
} // namespace lumora::vault
