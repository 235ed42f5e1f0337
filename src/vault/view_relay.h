#pragma once

#include <atomic>

#include "vault/transfer.h"

namespace lumora::vault {

// Passes what a session reports on to the window's view, or, for a while, to a
// view of a caller's that stands in front of it (and passes on to the window's
// view what the user is still to see). The front changes between runs only, on
// the session's thread: no further connection reports then.
class ViewRelay : public TransferView {
public:
    explicit ViewRelay(TransferView& base) : m_base(base) {}

    // The window's own view.
    TransferView& base() const { return m_base; }

    // Puts a view in front for as long as it lives.
    class Front {
    public:
        Front(ViewRelay& relay, TransferView& front) : m_relay(relay) { m_relay.m_front = &front; }
        ~Front() { m_relay.m_front = nullptr; }
        Front(const Front&) = delete;
        Front& operator=(const Front&) = delete;

    private:
        ViewRelay& m_relay;
    };

    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files) override
    {
        now().showLocal(folder, directories, files);
    }
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files) override
    {
        now().showRemote(folder, directories, files);
    }
    void setStatus(const std::string& text) override { now().setStatus(text); }
    void message(const std::string& text, MessageIcon icon, const std::string& title) override
    {
        now().message(text, icon, title);
    }
    void explain(const std::string& text, const std::string& reason, MessageIcon icon,
                 const std::string& title) override
    {
        now().explain(text, reason, icon, title);
    }
    bool ask(const std::string& text, MessageIcon icon, const std::string& title) override
    {
        return now().ask(text, icon, title);
    }
    void busy(bool on) override { now().busy(on); }
    void transferring(bool on) override { now().transferring(on); }
    void running(bool on) override { now().running(on); }
    void progress(const TransferProgress& progress) override { now().progress(progress); }
    std::shared_ptr<RecordKeys> askPassphrase(PassphraseUse use) override { return now().askPassphrase(use); }

private:
    TransferView& now() const
    {
        TransferView* front = m_front;
        return front ? *front : m_base;
    }

    TransferView& m_base;
    std::atomic<TransferView*> m_front{nullptr};
};

} // namespace lumora::vault
