/*
 * Runs a worker's queued jobs, one at a time and in order, on a detached thread that holds a
 * shared reference to the worker. post() appends under the mutex and wakes the loop. stop() aborts
 * the session, sets the ending flag and drops waiting jobs; the loop then logs out, clears the
 * password and lowers the live count.
 */
#include "vault/transfer_worker.h"

#include <atomic>
#include <thread>

namespace lumora::vault {
namespace {

// Raised in start() before the thread exists and lowered as the loop's last step.
std::atomic<int> g_alive{0};

} // namespace

std::shared_ptr<TransferWorker> TransferWorker::create(State& state, std::unique_ptr<TransferView> view)
{
    return std::shared_ptr<TransferWorker>(new TransferWorker(state, std::move(view)));
}

TransferWorker::TransferWorker(State& state, std::unique_ptr<TransferView> view)
    : m_view(std::move(view)), m_relay(*m_view), m_session(state, m_ftp, m_relay)
{
}

TransferWorker::~TransferWorker() = default;

int TransferWorker::alive()
{
    return g_alive;
}

void TransferWorker::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    ++g_alive;
    // The thread holds the worker: it may outlive its window.
    std::thread([self = shared_from_this()] { self->loop(); }).detach();
}

void TransferWorker::post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ending)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool TransferWorker::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs.empty() && !m_working;
}

void TransferWorker::stop()
{
    m_session.abort();
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
}

void TransferWorker::loop()
{
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            if (m_ending)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Set before the lock drops, so idle() never sees an empty queue while this job is
            // taken but not yet started.
            m_working = true;
        }
        // Runs outside the lock, so post(), idle() and stop() do not wait on a long transfer.
        job(*this);
        std::lock_guard lock(m_mutex);
        m_working = false;
    }
    m_session.disconnectAll();
    m_ftp.setProgressCallback({});
    m_ftp.disconnect();
    // Nothing of the login outlives the window.
    m_ftp.setPassword({});
    --g_alive;
}

} // namespace lumora::vault
