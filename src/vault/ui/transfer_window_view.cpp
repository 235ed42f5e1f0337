/*
 * Carries what the transfer worker reports from its thread to the window's thread and shows it
 * there. Each WindowView method wraps a call on Main in a function and queues it with CallAfter
 * under m_mutex. Questions and message boxes block the worker in wait() until the window thread
 * answers, or until detach() clears the window. Progress reports are merged: only the latest is
 * kept and posted, and a held one goes ahead of any other call. Main's handlers then fill labels,
 * lists, cursor and gauge, counting open boxes in m_boxesUp for the idle close.
 */
#include "vault/ui/transfer_window_view.h"

#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "vault/ui/passphrase_dialog.h"

namespace lumora::vault {
namespace {

using platform::fromUtf8;

// Any value the switch does not name, None included, falls through to no icon.
platform::MsgIcon toMsgIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return platform::MsgIcon::Information;
    case MessageIcon::Exclamation: return platform::MsgIcon::Exclamation;
    case MessageIcon::Stop: return platform::MsgIcon::Stop;
    case MessageIcon::None: break;
    }
    return platform::MsgIcon::None;
}

// Rounds to whole seconds, then gives m:ss, or h:mm:ss from an hour up: 3725.4 s gives "1:02:05"
// and 89.6 s gives "1:30".
wxString duration(double seconds)
{
    const auto whole = static_cast<long>(seconds + 0.5);
    if (whole >= 3600)
        return wxString::Format("%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return wxString::Format("%ld:%02ld", whole / 60, whole % 60);
}

// Units change at ten of each, so a figure keeps at least two digits; division truncates: 10239
// gives "10239 B", 10240 gives "10 KB", 10485760 gives "10 MB".
wxString byteCount(std::uint64_t bytes)
{
    if (bytes < 10 * 1024)
        return wxString::Format("%llu B", static_cast<unsigned long long>(bytes));
    if (bytes < 10ull * 1024 * 1024)
        return wxString::Format("%llu KB", static_cast<unsigned long long>(bytes / 1024));
    return wxString::Format("%llu MB", static_cast<unsigned long long>(bytes / (1024 * 1024)));
}

// Replaces the list's whole contents in one Set call; an empty vector empties the list.
void fill(wxListBox* list, const std::vector<std::string>& items)
{
    wxArrayString texts;
    texts.reserve(items.size());
    for (const auto& item : items)
        texts.push_back(fromUtf8(item));
    list->Set(texts);
}

} // namespace

void Main::WindowView::detach()
{
    {
        // After this, queueLocked drops all new work and wait() refuses new questions.
        std::lock_guard lock(m_mutex);
        m_window = nullptr;
    }
    // A worker blocked in wait() wakes, sees no window and returns false, so a pending question
    // counts as answered No.
    m_answered.notify_all();
}

// The worker does not wait for this. It goes through postLocked so that a held progress report is
// queued ahead of it.
void Main::WindowView::call(std::function<void(Main&)> what)
{
    std::lock_guard lock(m_mutex);
    postLocked(std::move(what));
}

void Main::WindowView::showLocal(const std::string& folder, const std::vector<std::string>& directories,
                                 const std::vector<std::string>& files)
{
    // [=] copies the folder and both vectors into the function, since the references do not
    // outlive this call.
    call([=](Main& w) { w.showLocal(folder, directories, files); });
}

void Main::WindowView::showRemote(const std::string& folder, const std::vector<std::string>& directories,
                                  const std::vector<std::string>& files)
{
    call([=](Main& w) { w.showRemote(folder, directories, files); });
}

void Main::WindowView::setStatus(const std::string& text)
{
    call([=](Main& w) { w.setStatus(text); });
}

void Main::WindowView::message(const std::string& text, MessageIcon icon, const std::string& title)
{
    // Blocks the worker until the box is closed; the true only satisfies wait's signature.
    wait([=](Main& w) {
        w.message(text, icon, title);
        return true;
    });
}

void Main::WindowView::explain(const std::string& text, const std::string& reason, MessageIcon icon,
                               const std::string& title)
{
    wait([=](Main& w) {
        w.message(text, icon, title, reason);
        return true;
    });
}

bool Main::WindowView::ask(const std::string& text, MessageIcon icon, const std::string& title)
{
    return wait([=](Main& w) { return w.ask(text, icon, title); });
}

std::shared_ptr<RecordKeys> Main::WindowView::askPassphrase(PassphraseUse use)
{
    // The shared slot stays null when the window is detached, so the worker then gets no keys, as
    // when the user gives up.
    auto keys = std::make_shared<std::shared_ptr<RecordKeys>>();
    wait([=](Main& w) {
        *keys = w.askPassphrase(use);
        return true;
    });
    return *keys;
}

void Main::WindowView::busy(bool on)
{
    // Not waited for; the cursor changes whenever the window thread reaches it.
    call([=](Main& w) { w.busy(on); });
}

void Main::WindowView::transferring(bool on)
{
    call([=](Main& w) { w.transferring(on); });
}

void Main::WindowView::running(bool on)
{
    call([=](Main& w) { w.running(on); });
}

// Reports come far faster than anyone reads them, and every one shown costs the
// window thread a redraw that the transfers' threads and a local server then
// lack: the latest one is shown at most every 50 ms. One held back is shown
// before anything else the window is told, so the window never shows an older
// state after a newer one.
void Main::WindowView::progress(const TransferProgress& progress)
{
    // Each report replaces m_latest. Nothing is posted while one is already queued, because that
    // one reads m_latest only when it runs. Nothing is posted while detached, or within
    // kProgressInterval of the last post. A report held back is posted by a later report past the
    // interval, or ahead of the next call.
    std::lock_guard lock(m_mutex);
    m_latest = progress;
    m_progressHeld = true;
    if (m_progressQueued || !m_window)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_progressPosted < kProgressInterval)
        return;
    m_progressPosted = now;
    postProgressLocked();
}

void Main::WindowView::postProgressLocked()
{
    // m_progressQueued blocks further posts until the window thread has read m_latest.
    m_progressQueued = true;
    m_progressHeld = false;
    // m_latest is read when the function runs, not now, so it shows the newest report, held ones
    // included. It takes the lock itself because CallAfter runs it after this lock is gone.
    queueLocked([this](Main& w) {
        TransferProgress latest;
        {
            std::lock_guard lock(m_mutex);
            latest = m_latest;
            m_progressQueued = false;
        }
        w.progress(latest);
    });
}

void Main::WindowView::postLocked(std::function<void(Main&)> what)
{
    if (m_progressHeld && !m_progressQueued && m_window)
        postProgressLocked();
    queueLocked(std::move(what));
}

// The caller holds m_mutex. m_pending counts functions queued but not yet run, which settled()
// reads.
void Main::WindowView::queueLocked(std::function<void(Main&)> what)
{
    if (!m_window)
        return;
    ++m_pending;
    Main* window = m_window;
    window->CallAfter([this, window, what = std::move(what)] {
        --m_pending;
        what(*window);
    });
}

// The answer lives in a shared optional, so the function can still write it after a detached
// worker has returned false.
bool Main::WindowView::wait(std::function<bool(Main&)> what)
{
    auto answer = std::make_shared<std::optional<bool>>();
    std::unique_lock lock(m_mutex);
    if (!m_window)
        return false;
    postLocked([this, answer, what = std::move(what)](Main& w) {
        const bool result = what(w);
        {
            std::lock_guard lock(m_mutex);
            *answer = result;
        }
        m_answered.notify_all();
    });
    // The predicate is checked under m_mutex, so a wakeup without an answer or a detach only waits
    // again.
    m_answered.wait(lock, [&] { return answer->has_value() || !m_window; });
    return answer->value_or(false);
}

// What the thread reports, shown on the window's thread.

void Main::showLocal(const std::string& folder, const std::vector<std::string>& directories,
                     const std::vector<std::string>& files)
{
    LocalPWD->SetLabel(fromUtf8(folder));
    fill(LocalDirectories, directories);
    fill(LocalFiles, files);
}

void Main::showRemote(const std::string& folder, const std::vector<std::string>& directories,
                      const std::vector<std::string>& files)
{
    RemotePWD->SetLabel(fromUtf8(folder));
    fill(RemoteDirectories, directories);
    fill(RemoteFiles, files);
}

void Main::setStatus(const std::string& text)
{
    Label1->SetLabel(fromUtf8(text));
}

void Main::message(const std::string& text, MessageIcon icon, const std::string& title, const std::string& reason)
{
    // A closing window shows no more boxes. The handler defers destruction until the box returns.
    // m_boxesUp keeps the idle close from firing while the user reads.
    if (m_stay.closing())
        return;
    platform::StayAlive::Handler handler(m_stay);
    ++m_boxesUp;
    platform::showMessageWithReason(this, fromUtf8(text), fromUtf8(reason), platform::MsgButtons::Ok, toMsgIcon(icon),
                                    title.empty() ? platform::kAppTitle : fromUtf8(title));
    --m_boxesUp;
}

bool Main::ask(const std::string& text, MessageIcon icon, const std::string& title)
{
    // Closing answers No without asking.
    if (m_stay.closing())
        return false;
    platform::StayAlive::Handler handler(m_stay);
    ++m_boxesUp;
    const bool yes =
        platform::showMessage(this, fromUtf8(text), platform::MsgButtons::YesNo, toMsgIcon(icon),
                              title.empty() ? platform::kAppTitle : fromUtf8(title)) == platform::MsgAnswer::Yes;
    --m_boxesUp;
    return yes;
}

std::shared_ptr<RecordKeys> Main::askPassphrase(PassphraseUse use)
{
    if (m_stay.closing())
        return nullptr;
    platform::StayAlive::Handler handler(m_stay);
    ++m_boxesUp;
    auto keys = askRecordKeys(this, m_state, use);
    --m_boxesUp;
    return keys;
}

// Each begin is counted, so an end never outnumbers the begins, and the destructor ends any still
// open.
void Main::busy(bool on)
{
    if (on) {
        wxBeginBusyCursor();
        ++m_busyCursor;
    } else if (m_busyCursor > 0) {
        wxEndBusyCursor();
        --m_busyCursor;
    }
}

void Main::transferring(bool on)
{
    // The transfer mode cannot be changed mid-transfer, so its choice is hidden.
    BinaryMode->Show(!on);
    ASCIIMode->Show(!on);
}

void Main::running(bool on)
{
    // Speed is measured from here, so each run starts its clock and byte count afresh.
    m_sessionRunning = on;
    updateButtons();
    // The bar and its text belong to the run under way; between runs they rest
    // empty instead of showing the last figures of a finished one.
    Progress->SetValue(0);
    ProgressText->SetLabel("");
    m_runStarted = std::chrono::steady_clock::now();
    m_runStartBytes = 0;
}

void Main::progress(const TransferProgress& report)
{
    // A merged report that lands after running(false) is dropped here.
    if (report.file.empty() || m_stay.closing() || !m_sessionRunning)
        return;
    // Whole-run figures are used when known, else the file's. done is clamped to total, so the
    // gauge stays within 0 to 1000: 250 MB done of 1000 MB gives 250.
    const std::uint64_t total = report.runTotal > 0 ? report.runTotal : report.fileTotal;
    const std::uint64_t done = report.runTotal > 0 ? report.runDone : report.fileDone;
    const int value = total > 0 ? static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total) : 0;
    if (Progress->GetValue() != value)
        Progress->SetValue(value);

    wxString text = fromUtf8(report.file) + "  " + byteCount(report.fileDone) + " / " + byteCount(report.fileTotal);
    // Files the server has confirmed: the one under way counts once it is through.
    if (report.filesTotal > 1)
        text += wxString::Format("    %zu / %zu", report.filesConfirmed, report.filesTotal);
    // Needs a second and some bytes. 5 MB in 2 s gives 2621440 B/s, shown as "2560 KB/s". With 15
    // MB left that is 6 s, shown as "0:06".
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_runStarted).count();
    if (elapsed >= 1.0 && done > m_runStartBytes) {
        const double speed = static_cast<double>(done - m_runStartBytes) / elapsed;
        text += "    " + byteCount(static_cast<std::uint64_t>(speed)) + "/s";
        if (total > done)
            text += wxString::FromUTF8("    剩余 ") + duration(static_cast<double>(total - done) / speed);
    }
    // Set only when the text changes, sparing a redraw.
    if (ProgressText->GetLabel() != text)
        ProgressText->SetLabel(text);
}

} // namespace lumora::vault
