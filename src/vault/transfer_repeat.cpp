// The repeat visit: a record the other side holds unchanged does not cross the
// line again, and a transfer cut by a lost session continues from what arrived.
// A record counts as unchanged only when that is proven: a digest the server
// computes, or the size and the exact time this program itself set on the
// other side when it last moved the record. A LIST date or the size alone never
// skips a record.
#include <chrono>
#include <system_error>

#include "ftp/ftp_hash.h"
#include "vault/transfer.h"
#include "vault/transfer_detail.h"

namespace fs = std::filesystem;

namespace lumora::vault {

namespace {

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The program gives a copy only a time from before the second it moves it in,
// so two files written in the same recent moment, one here and one there, are
// no proof: a matching time counts only once it is a little in the past.
bool provenTime(const std::optional<std::int64_t>& there, std::int64_t here)
{
    constexpr std::int64_t kSettled = 2;
    return there && *there == here && here + kSettled <= secondsNow();
}

} // namespace

TransferSession::DownloadAttempt::~DownloadAttempt()
{
    // A part-filled copy that no retry continued is nobody's.
    if (!temporary.empty()) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
}

std::optional<std::int64_t> TransferSession::exactTime(ftp::FtpClient& ftp, const std::string& name,
                                                       const std::optional<std::int64_t>& listed, bool listedExact)
{
    if (listed && listedExact)
        return listed;
    if (const auto asked = ftp.modified(name))
        return *asked;
    return std::nullopt;
}

void TransferSession::fillExactTimes(const std::vector<RemoteRecord*>& copies)
{
    if (copies.empty() || !m_binary)
        return;
    std::vector<std::string> names;
    for (const auto* copy : copies)
        names.push_back(copy->name);
    std::vector<std::optional<std::int64_t>> times;
    withSession([&] {
        auto asked = m_ftp.modified(names);
        if (asked)
            times = std::move(*asked);
        return asked ? ftp::Result<void>() : ftp::Result<void>(asked.failure());
    });
    for (std::size_t i = 0; i < times.size() && i < copies.size(); ++i) {
        if (times[i]) {
            copies[i]->modified = times[i];
            copies[i]->modifiedExact = true;
        }
    }
}

std::optional<bool> TransferSession::digestSays(ftp::FtpClient& ftp, const std::string& remote, const fs::path& local)
{
    const auto algorithm = ftp.features().hash;
    if (!algorithm)
        return std::nullopt;
    if (const auto theirs = ftp.hash(remote)) {
        const auto ours = ftp::hashFile(local, *algorithm);
        return ours && *ours == *theirs;
    }
    if (!ftp.connected() || m_aborted)
        return false;
    return std::nullopt; // refused for this file
}

bool TransferSession::sameCopy(ftp::FtpClient& ftp, const RemoteRecord& server, bool encrypted, const fs::path& local,
                               const LocalStamp& now)
{
    if (encrypted) {
        // An encrypted copy is made anew each time: no digest of it can match,
        // and its plain size follows from its own.
        if (server.size <= now.size || recordSizeOnServer(server.size, true) != now.size)
            return false;
    } else {
        // In ASCII mode a copy may differ by its line ends.
        if (!m_binary || server.size != now.size)
            return false;
        if (const auto said = digestSays(ftp, server.name, local))
            return *said;
    }
    return provenTime(exactTime(ftp, server.name, server.modified, server.modifiedExact),
                      secondsSince1970(now.modified));
}

bool TransferSession::unchangedOnServer(ftp::FtpClient& ftp, const RemoteRecord& server, const fs::path& local,
                                        const LocalStamp& now)
{
    // Records kept encrypted go up encrypted, even over a plain copy left from
    // before.
    return sameCopy(ftp, server, m_state.ftpencrypt, local, now);
}

bool TransferSession::unchangedHere(ftp::FtpClient& ftp, const ServerCopy& copy, const fs::path& local)
{
    // A copy under a temporary name is newer than any the program restored.
    if (copy.source != copy.record.name || !m_binary)
        return false;
    const auto now = stamp(local);
    if (!now)
        return false;
    // A folder may hold plain and encrypted copies: the sizes tell which.
    const std::uint64_t listed = copy.record.size;
    const bool encrypted = listed != now->size && recordSizeOnServer(listed, true) == now->size;
    return sameCopy(ftp, copy.record, encrypted, local, *now);
}

std::optional<std::int64_t> TransferSession::timeToKeep(const fs::path& local, const LocalStamp& before) const
{
    // A file changed while it went up, or in the very second it was looked at,
    // could change again within the same second: its time would not tell.
    const std::int64_t seconds = secondsSince1970(before.modified);
    const auto now = stamp(local);
    if (!now || !(*now == before) || seconds >= secondsNow())
        return std::nullopt;
    return seconds;
}

ftp::Result<std::optional<std::uint64_t>> TransferSession::sendCopy(ftp::FtpClient& ftp, const fs::path& sent,
                                                                    std::uint64_t size, const std::string& temporary,
                                                                    bool mayResume, bool& resumed)
{
    resumed = false;
    if (mayResume) {
        if (const auto there = ftp.size(temporary); there && *there > 0 && *there <= size) {
            resumed = true;
            if (*there == size)
                return std::optional<std::uint64_t>(*there); // all of it arrived; only the reply was lost
            auto continued = ftp.store(sent, temporary, *there);
            // A server that will not continue a file takes it whole.
            if (continued || !ftp.connected() || m_aborted)
                return continued;
            resumed = false;
        }
        if (m_aborted)
            return ftp::Failure{};
    }
    return ftp.store(sent, temporary);
}

ftp::Result<std::optional<std::uint64_t>> TransferSession::fetchCopy(ftp::FtpClient& ftp, const std::string& source,
                                                                     const fs::path& temporary, bool mayResume,
                                                                     bool& resumed)
{
    resumed = false;
    std::error_code ec;
    const auto had = mayResume ? fs::file_size(temporary, ec) : 0;
    if (!ec && had > 0) {
        resumed = true;
        auto continued = ftp.fetch(source, temporary, had);
        if (continued || !ftp.connected() || m_aborted)
            return continued;
        resumed = false; // the server will not continue a file: the whole of it once more
    }
    return ftp.fetch(source, temporary);
}

} // namespace lumora::vault
