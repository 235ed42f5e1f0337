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
#include "vault/transfer_detail.h"

namespace fs = std::filesystem;

namespace lumora::vault {

using namespace detail;

std::vector<TransferSession::Outcome>
TransferSession::runFiles(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                          const std::function<Outcome(ftp::FtpClient&, std::size_t)>& job)
{
    const bool wasConnected = m_ftp.connected();
    if (wasConnected)
        m_view.transferring(true);
    std::vector<Outcome> outcomes;
    {
        BusyScope busy(m_view);
        startRun(names.size(), std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));
        outcomes = runOnLanes(names, sizes, job);
        startRun(0, 0);
    }
    if (wasConnected && !m_aborted)
        m_view.transferring(false);
    return outcomes;
}

std::vector<TransferSession::Outcome>
TransferSession::runOnLanes(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                            const std::function<Outcome(ftp::FtpClient&, std::size_t)>& job)
{
    const std::size_t count = names.size();
    std::vector<Outcome> outcomes(count, Outcome::Aborted);
    const std::size_t extra = count > 1 ? std::min<std::size_t>(m_connections - 1, count - 1) : 0;
    while (m_extra.size() < extra) {
        const std::size_t lane = m_extra.size() + 1;
        m_extra.push_back(std::make_unique<ftp::FtpClient>());
        m_extra.back()->shareLineWith(m_ftp);
        m_extra.back()->setProgressCallback(
            [this, lane](std::uint64_t done, std::uint64_t total) { laneProgress(lane, done, total); });
    }
    {
        std::lock_guard lock(m_progressMutex);
        m_lanes.resize(1 + m_extra.size());
        for (std::size_t i = 0; i < m_extra.size(); ++i)
            m_lanes[i + 1] = Lane(m_extra[i].get());
    }

    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t lane) {
        ftp::FtpClient& ftp = *m_lanes[lane].ftp;
        while (!m_aborted) {
            const std::size_t i = next++;
            if (i >= count)
                break;
            laneStarts(lane, names[i], sizes[i]);
            outcomes[i] = retryOnLostSession(ftp, [&] { return job(ftp, i); });
            if (outcomes[i] == Outcome::Aborted)
                break;
            laneEnds(lane, outcomes[i] == Outcome::Stored);
        }
    };

    // Further connections log in one after another, each only once the one
    // before it was let in: hosts cap the logins per address, and a refusal
    // means this run does with the connections it has.
    enum class Phase { Waiting, LoggingIn, Working, Gone };
    std::mutex loginMutex;
    std::condition_variable loginTurn;
    std::size_t loggedIn = 1;
    bool refused = false;
    std::vector<std::atomic<Phase>> phases(extra);
    for (auto& phase : phases)
        phase = Phase::Waiting;
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k <= extra; ++k) {
        helpers.emplace_back([&, k] {
            auto& phase = phases[k - 1];
            {
                std::unique_lock lock(loginMutex);
                loginTurn.wait(lock, [&] { return loggedIn >= k || refused || m_aborted || next >= count; });
                if (loggedIn < k || m_aborted || next >= count) {
                    phase = Phase::Gone;
                    return;
                }
                phase = Phase::LoggingIn;
            }
            ftp::FtpClient& ftp = *m_extra[k - 1];
            bool ok = ftp.connected();
            if (!ok) {
                ftp.copySettingsFrom(m_ftp);
                ok = !m_aborted && next < count && ftp.connect();
            }
            if (ok) {
                ftp.setBinary(m_binary);
                std::lock_guard lock(m_folderMutex);
                ftp.followFolder(m_ftp);
            }
            {
                std::lock_guard lock(loginMutex);
                if (ok)
                    ++loggedIn;
                else
                    refused = true;
                phase = ok ? Phase::Working : Phase::Gone;
            }
            loginTurn.notify_all();
            if (ok) {
                work(k);
                // Nothing is left for this connection: it says goodbye now,
                // beside the others' last files, rather than one after another
                // once the run is through.
                ftp.disconnect();
                phase = Phase::Gone;
            }
        });
    }
    work(0);
    // Every file is taken: logins still under way are no longer wanted.
    loginTurn.notify_all();
    for (std::size_t k = 0; k < extra; ++k) {
        while (phases[k] != Phase::Gone && phases[k] != Phase::Working) {
            if (phases[k] == Phase::LoggingIn)
                m_extra[k]->abort();
            loginTurn.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (auto& helper : helpers)
        helper.join();
    m_connectionsUsed = static_cast<int>(loggedIn);
    // Further sessions end with the run (each one has ended its own above, or
    // never logged in): left idle until the next one, the server may end them
    // at any moment (an idle timeout) while the main session is kept alive by
    // the panes' own commands.
    disconnectAll();
    return outcomes;
}
} // namespace lumora::vault
