#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "vault/transfer.h"
#include "vault/ui/transfer_window.h"

namespace lumora::vault {

// The session's view of the window, called on the window's worker thread (and,
// for progress, the threads of further connections). Everything goes to the
// window as a queued call, in order; questions wait for the user's answer.
class Main::WindowView : public TransferView {
public:
    explicit WindowView(Main& window) : m_window(&window) {}

    // The window has gone: nothing reaches it any more, and a question waiting
    // for its answer gets No.
    void detach();

    // Calls queued for the window and not yet run.
    int pending() const { return m_pending; }

    // Runs `what` on the window's thread, after everything reported before.
    void call(std::function<void(Main&)> what);

    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files) override;
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files) override;
    void setStatus(const std::string& text) override;
    void message(const std::string& text, MessageIcon icon, const std::string& title) override;
    void explain(const std::string& text, const std::string& reason, MessageIcon icon,
                 const std::string& title) override;
    bool ask(const std::string& text, MessageIcon icon, const std::string& title) override;
    void busy(bool on) override;
    void transferring(bool on) override;
    void running(bool on) override;
    void progress(const TransferProgress& progress) override;
    std::shared_ptr<RecordKeys> askPassphrase(PassphraseUse use) override;

private:
    static constexpr auto kProgressInterval = std::chrono::milliseconds(50);

    // With m_mutex held: shows the latest progress report when its turn comes.
    void postProgressLocked();
    // With m_mutex held.
    void postLocked(std::function<void(Main&)> what);
    // With m_mutex held.
    void queueLocked(std::function<void(Main&)> what);
    // Runs `what` on the window's thread and waits for its answer; a window
    // that goes meanwhile answers false.
    bool wait(std::function<bool(Main&)> what);

    std::mutex m_mutex;
    std::condition_variable m_answered;
    Main* m_window;
    std::atomic<int> m_pending{0};
    TransferProgress m_latest;
    bool m_progressQueued = false; // a call showing m_latest is on its way
    bool m_progressHeld = false;   // m_latest has not been handed to a call yet
    std::chrono::steady_clock::time_point m_progressPosted;
};

} // namespace lumora::vault
