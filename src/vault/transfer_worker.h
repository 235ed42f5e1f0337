#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ftp/ftp_client.h"
#include "state/state.h"
#include "vault/transfer.h"
#include "vault/view_relay.h"

namespace lumora::vault {

// The thread behind a transfer window: the FTP client, the session over it, and
// the jobs waiting their turn, run one after another in the order given. Shared
// by the window and the thread, so that a window closed in the middle of a
// transfer can go at once while the thread unwinds on its own.
class TransferWorker : public std::enable_shared_from_this<TransferWorker> {
public:
    using Job = std::function<void(TransferWorker&)>;

    // The session reports to `view` (through the relay), which lives as long as
    // the worker. Nothing runs until start().
    static std::shared_ptr<TransferWorker> create(State& state, std::unique_ptr<TransferView> view);
    ~TransferWorker();
    TransferWorker(const TransferWorker&) = delete;
    TransferWorker& operator=(const TransferWorker&) = delete;

    // Before start() these belong to the caller; after it, to the jobs.
    ftp::FtpClient& ftp() { return m_ftp; }
    TransferSession& session() { return m_session; }
    ViewRelay& relay() { return m_relay; }
    TransferView& view() { return *m_view; }

    // Starts the thread, once.
    void start();
    // Queues `job` behind those waiting; dropped once stopped.
    void post(Job job);
    // True when no job waits or runs.
    bool idle() const;
    // The job under way stops at its next step, those waiting are dropped, and
    // the thread logs out, forgets the password and ends. Returns at once; safe
    // from any thread, and more than once. A job waiting for the view's answer
    // still waits: the view must stop answering first.
    void stop();

    // Workers whose thread has not ended yet, the stopped ones still winding down
    // among them.
    static int alive();

private:
    TransferWorker(State& state, std::unique_ptr<TransferView> view);
    void loop();

    ftp::FtpClient m_ftp;
    std::unique_ptr<TransferView> m_view;
    ViewRelay m_relay;
    TransferSession m_session;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_started = false;
    bool m_working = false;
    bool m_ending = false;
};

} // namespace lumora::vault
