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
#include "vault/restore_plan.h"
#include "vault/sealed_copy.h"
#include "vault/transfer_detail.h"

namespace fs = std::filesystem;

namespace lumora::vault {

using namespace detail;

void TransferSession::download()
{
    if (m_running)
        return;
    RunScope run(m_running, m_view);
    m_aborted = false;
    m_view.setStatus(kDownloading);

    const std::string& number = m_state.qqnumber;
    if (m_state.inuserdir) {
        // Already in the user's folder: its files as they are now.
        if (!listRemoteForRun())
            return;
    } else {
        // A folder that could not be listed is not a folder without records:
        // list it again, and stop with the reason when that fails too.
        if (m_remoteListFailed && !listRemoteForRun())
            return;
        const bool found = !number.empty() && std::find(m_remote.directories.begin(), m_remote.directories.end(),
                                                        number) != m_remote.directories.end();
        if (!found) {
            m_view.message(kNoRecords, MessageIcon::Information, kNote);
            m_view.setStatus("");
            return;
        }
        if (auto entered = withSession([&] { return m_ftp.enterFolder(number); }); !entered) {
            if (m_aborted)
                return;
            m_view.setStatus("");
            m_view.explain(kRemoteFolderUnenterable, entered.failure().reason, MessageIcon::Exclamation, kNote);
            return;
        }
        if (!listRemoteForRun())
            return;
        m_state.inuserdir = true;
    }

    // The user's local record folder, made when this machine has none yet. The
    // records go there or nowhere.
    const std::string records = platform::joinWindowsPath(platform::tidyWindowsFolder(m_state.oicqpath), number);
    if (const auto host = number.empty() ? std::nullopt : platform::hostPath(records)) {
        std::error_code ec;
        fs::create_directory(*host, ec);
    }
    if (number.empty() || !enterLocal(records)) {
        m_view.setStatus("");
        m_view.message(kLocalFolderUnusable, MessageIcon::Exclamation, kNote);
        return;
    }
    removeAbandonedPartFiles();

    // Each record from the server's newest whole copy, which may lie under a
    // temporary name when an upload was cut before it could take the record's.
    const std::vector<std::string> unread = m_unreadLines;
    std::vector<ServerCopy> copies;
    std::vector<std::string> unsafe;
    for (const auto& copy : readServerFolder(m_remoteRecords).copies) {
        if (safeLocalName(copy.record.name))
            copies.push_back(copy);
        else
            unsafe.push_back(copy.record.name);
    }
    std::vector<LocalRecord> here;
    for (const auto& name : m_local.files) {
        const auto host = localHost(name);
        if (const auto now = host ? stamp(*host) : std::nullopt)
            here.push_back({name, now->size, secondsSince1970(now->modified)});
    }
    std::vector<RemoteRecord> offered;
    for (const auto& copy : copies) {
        offered.push_back(copy.record);
        offered.back().size = recordSizeOnServer(copy.record.size, m_state.ftpencrypt);
    }
    const RestorePlan plan = planRestore(here, offered);
    const bool replace =
        !plan.worthKeeping.empty() && m_view.ask(plan.replaceQuestion, MessageIcon::Exclamation, kNote);
    if (m_aborted)
        return;
    std::erase_if(copies, [&](const ServerCopy& copy) { return !restores(plan, copy.record.name, replace); });
    // The server copies' exact times where the listing gave none, asked
    // together: they tell an unchanged local record, and each restored one
    // takes its copy's.
    {
        std::vector<RemoteRecord*> undated;
        for (auto& copy : copies)
            if (!copy.record.modifiedExact && copy.source == copy.record.name)
                undated.push_back(&copy.record);
        fillExactTimes(undated);
        if (m_aborted)
            return;
    }
    // Local records that the listing alone proves the same as the server's
    // copies stay as they are, out of the run.
    std::erase_if(copies, [&](const ServerCopy& copy) {
        const auto here = localHost(copy.record.name);
        return here && copy.record.modifiedExact && !m_ftp.features().hash && unchangedHere(m_ftp, copy, *here);
    });

    std::vector<std::string> files;
    std::vector<std::uint64_t> sizes;
    for (const auto& copy : copies) {
        files.push_back(copy.record.name);
        sizes.push_back(copy.record.size);
    }
    std::vector<std::string> reasons(files.size());
    // Records kept encrypted: the passphrase before the run when they are meant
    // to be; otherwise only once an encrypted one arrives.
    startKeyedRun();
    if (m_state.ftpencrypt && !files.empty())
        recordKeys(PassphraseUse::Restore);
    std::vector<DownloadAttempt> attempts(files.size());
    const auto outcomes = runFiles(files, sizes, [&](ftp::FtpClient& ftp, std::size_t i) {
        const ServerCopy& copy = copies[i];
        // A local record proven the same as the server's copy stays as it is.
        if (const auto here = localHost(copy.record.name);
            here && attempts[i].temporary.empty() && unchangedHere(ftp, copy, *here))
            return Outcome::Stored;
        if (m_aborted)
            return Outcome::Aborted;
        const auto time = copy.record.modifiedExact ? copy.record.modified : std::nullopt;
        return fetchFile(ftp, copy.record.name, copy.source, copy.record.size, attempts[i], reasons[i], time);
    });
    endKeyedRun();
    if (m_aborted)
        return;
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (outcomes[i] != Outcome::Stored)
            failed.push_back(withReason(files[i], reasons[i]));
    refreshLocal();

    m_view.setStatus("");
    m_state.downdone = true;
    m_view.setStatus(failed.empty() && unread.empty() ? kDownloadDone : kDownloadIncomplete);
    if (!unread.empty())
        m_view.message(namedList(kUnreadListing, unread), MessageIcon::Exclamation, kNote);
    if (!unsafe.empty())
        m_view.message(namedList(kUnsafeNames, unsafe), MessageIcon::Exclamation, kNote);
    if (!failed.empty())
        m_view.message(namedList(kNotDownloaded, failed), MessageIcon::Exclamation, kNote);
}

} // namespace lumora::vault
