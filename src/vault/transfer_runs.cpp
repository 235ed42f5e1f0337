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

void TransferSession::upload()
{
    if (m_running)
        return;
    RunScope run(m_running, m_view);
    m_aborted = false;
    m_view.setStatus(kUploading);

    const bool entered = m_state.inuserdir || m_state.downdone;
    if (auto usable = entered ? ftp::Result<void>() : makeAndEnterRemote(m_state.qqnumber); !usable) {
        if (m_aborted)
            return;
        m_view.setStatus("");
        m_view.explain(kRemoteFolderUnusable, usable.failure().reason, MessageIcon::Exclamation, kNote);
        return;
    }
    // The plan weighs the server's copies as they are now; a folder that could
    // not be listed is no empty folder.
    if (entered)
        refreshRemote();
    if (!listingUsable())
        return;
    removeAbandonedPartFiles();

    // The files as they are now; what the pane shows later does not change the run.
    const ServerFolder server = readServerFolder(m_remoteRecords);
    UploadPlanInput input{{}, {}, m_local.folder, m_state.oicqpath, m_state.qqnumber, m_binary};
    for (const auto& copy : server.copies) {
        input.remote.push_back(copy.record);
        input.remote.back().size = recordSizeOnServer(copy.record.size, m_state.ftpencrypt);
    }
    std::map<std::string, std::optional<LocalStamp>> stampOf;
    for (const auto& name : m_local.files) {
        if (isDownloadTemporary(name) || isUploadTemporary(name))
            continue; // the program's own, never a record
        const auto host = localHost(name);
        const auto now = host ? stamp(*host) : std::nullopt;
        stampOf[name] = now;
        input.local.push_back({name, now ? now->size : 0, now ? secondsSince1970(now->modified) : 0});
    }
    const UploadPlan plan = planUpload(input);
    const bool keep = !plan.worthKeeping.empty() && m_view.ask(plan.keepQuestion, MessageIcon::Exclamation, kNote);
    if (m_aborted)
        return;
    const std::vector<std::string> files = filesToUpload(input, plan, keep);
    // Records kept encrypted: the passphrase before anything leaves, and no
    // record leaves without it.
    startKeyedRun();
    if (m_state.ftpencrypt && !files.empty() && !recordKeys(PassphraseUse::Save)) {
        if (m_aborted)
            return;
        m_view.setStatus("");
        m_view.message(kNoPassphraseSave, MessageIcon::Exclamation, kNote);
        return;
    }
    std::vector<std::optional<LocalStamp>> stamps;
    std::vector<std::uint64_t> sizes;
    std::vector<std::vector<ServerTemporary>> leftovers;
    std::vector<UploadAttempt> attempts(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i];
        stamps.push_back(stampOf[name]);
        sizes.push_back(stamps.back() ? stamps.back()->size : 0);
        const auto found = server.temporaries.find(name);
        leftovers.push_back(found != server.temporaries.end() ? found->second : std::vector<ServerTemporary>{});
        // Only a copy under the record's own name, with no newer one beside
        // it, may be the same as the local file.
        for (const auto& copy : server.copies)
            if (copy.record.name == name && copy.source == name)
                attempts[i].server = copy.record;
    }
    m_stored.clear();
    m_attemptNames.clear();

    // The exact times of the server's copies that may be the same as the local
    // files, where the listing gave none, asked together.
    {
        std::vector<RemoteRecord*> undated;
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto& copy = attempts[i].server;
            if (copy && !copy->modifiedExact && stamps[i] &&
                recordSizeOnServer(copy->size, m_state.ftpencrypt) == stamps[i]->size)
                undated.push_back(&*copy);
        }
        fillExactTimes(undated);
        if (m_aborted)
            return;
    }
    // Records whose server copy the listing alone proves unchanged stay out of
    // the run; the others are weighed, and sent where they differ, on the run's
    // connections.
    std::vector<Outcome> outcomes(files.size(), Outcome::Stored);
    std::vector<std::size_t> sending;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto host = localHost(files[i]);
        const auto& copy = attempts[i].server;
        const bool byListing = copy && copy->modifiedExact && (m_state.ftpencrypt || !m_ftp.features().hash);
        if (host && stamps[i] && leftovers[i].empty() && byListing &&
            unchangedOnServer(m_ftp, *copy, *host, *stamps[i]))
            m_stored[host->string()] = *stamps[i];
        else
            sending.push_back(i);
    }
    std::vector<std::string> sendingNames;
    std::vector<std::uint64_t> sendingSizes;
    for (const std::size_t i : sending) {
        sendingNames.push_back(files[i]);
        sendingSizes.push_back(sizes[i]);
    }
    std::vector<std::string> stored;
    std::vector<std::string> failed;
    std::vector<std::string> reasons(files.size());
    const auto sent = runFiles(sendingNames, sendingSizes, [&](ftp::FtpClient& ftp, std::size_t k) {
        const std::size_t i = sending[k];
        return storeFile(ftp, files[i], stamps[i], leftovers[i], attempts[i], reasons[i]);
    });
    if (m_aborted)
        return;
    for (std::size_t k = 0; k < sending.size(); ++k)
        outcomes[sending[k]] = sent[k];
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (outcomes[i] == Outcome::Stored)
            stored.push_back(files[i]);
        else
            failed.push_back(withReason(files[i], reasons[i]));
    }
    const bool tidied = finishCutReplacements(server, files);
    if (m_aborted)
        return;
    // The pane shows the server's folder as the run left it; a run that
    // changed nothing there leaves the listing it began with.
    if (!sending.empty() || tidied)
        refreshRemote();
    if (m_aborted)
        return;

    m_state.inuserdir = true;
    m_view.setStatus("");
    offerDeletion(plan, offerableForDeletion(plan, stored), failed);
}

void TransferSession::offerDeletion(const UploadPlan& plan, const std::vector<std::string>& stored,
                                    const std::vector<std::string>& failed)
{
    if (!plan.deletionAllowed) {
        if (!failed.empty())
            m_view.message(namedList(kNotUploaded, failed), MessageIcon::Exclamation, kNote);
        m_view.message(noDeletionMessage(plan, failed.empty()), MessageIcon::Information, kNote);
        return;
    }
    bool yes;
    if (failed.empty()) {
        yes = m_view.ask(kAskDelete, MessageIcon::Information, kNote);
    } else {
        m_view.message(namedList(kNotUploaded, failed), MessageIcon::Exclamation, kNote);
        if (stored.empty() || m_aborted)
            return;
        yes = m_view.ask(kAskDeleteStored, MessageIcon::Information, kNote);
    }
    if (!yes || m_aborted)
        return;

    // From the last entry to the first: each deletion re-lists the pane, and the
    // entries before the one deleted keep their places.
    std::vector<std::string> changed;
    for (std::size_t i = m_local.files.size(); i-- > 0;) {
        if (i >= m_local.files.size())
            continue;
        const std::string name = m_local.files[i];
        const auto host = localHost(name);
        const auto record = host ? m_stored.find(host->string()) : m_stored.end();
        if (record == m_stored.end())
            continue; // not stored by this upload: it stays
        const auto now = stamp(*host);
        if (!now || !(*now == record->second)) {
            changed.push_back(name);
            continue;
        }
        deleteLocalFile(name);
    }
    if (!changed.empty())
        m_view.message(namedList(kChangedNotDeleted, changed), MessageIcon::Exclamation, kNote);
}

// A record that an earlier run left only under a verified temporary name (cut
// after the old copy was deleted) takes its own name again, when this run did
// not store it anyway. Where the host will not rename, the copy stays for the
// restore, which finds it there.
bool TransferSession::finishCutReplacements(const ServerFolder& server, const std::vector<std::string>& uploaded)
{
    bool tried = false;
    std::vector<std::string> listed;
    for (const auto& record : m_remoteRecords)
        listed.push_back(record.name);
    for (const auto& copy : server.copies) {
        const std::string& name = copy.record.name;
        if (copy.source == name || std::find(listed.begin(), listed.end(), name) != listed.end() ||
            std::find(uploaded.begin(), uploaded.end(), name) != uploaded.end())
            continue;
        tried = true;
        withSession([&] { return madeOrConnected(m_ftp.rename(copy.source, name)); });
        if (m_aborted)
            break;
    }
    return tried;
}

bool TransferSession::listingUsable()
{
    if (m_aborted)
        return false;
    if (!m_remoteListFailed)
        return true;
    m_view.setStatus("");
    m_view.explain(kRemoteListFailed, m_remoteListReason, MessageIcon::Exclamation, kNote);
    return false;
}

bool TransferSession::listRemoteForRun()
{
    refreshRemote();
    return listingUsable();
}

void TransferSession::removeAbandonedPartFiles()
{
    if (!isRecordFolder(m_local.folder, m_state.oicqpath, m_state.qqnumber))
        return;
    const auto folder = platform::hostPath(m_local.folder);
    const auto entries = folder ? platform::listDirectory(*folder) : std::nullopt;
    if (!entries)
        return;
    // A download writes its temporary while it runs and gives up once nothing
    // has moved for a short while: one left alone this long belongs to a run
    // that was killed, here or in another copy of the program.
    const auto abandoned = fs::file_time_type::clock::now() - kPartFileAbandoned;
    for (const auto& entry : *entries) {
        if (!isDownloadTemporary(entry.name))
            continue;
        const fs::path file = *folder / platform::utf8Path(entry.name);
        std::error_code ec;
        const auto written = fs::last_write_time(file, ec);
        if (!ec && written < abandoned && fs::is_regular_file(file, ec))
            fs::remove(file, ec);
    }
}

} // namespace lumora::vault
