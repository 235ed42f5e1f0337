#include "vault/ui/transfer_window.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "vault/certificate_store.h"
#include "vault/ui/idle_watch.h"

namespace lumora::vault {
namespace {

using platform::fromUtf8;

std::atomic<int> g_enginesAlive{0};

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

wxString duration(double seconds)
{
    const auto whole = static_cast<long>(seconds + 0.5);
    if (whole >= 3600)
        return wxString::Format("%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return wxString::Format("%ld:%02ld", whole / 60, whole % 60);
}

wxString byteCount(std::uint64_t bytes)
{
    if (bytes < 10 * 1024)
        return wxString::Format("%llu B", static_cast<unsigned long long>(bytes));
    if (bytes < 10ull * 1024 * 1024)
        return wxString::Format("%llu KB", static_cast<unsigned long long>(bytes / 1024));
    return wxString::Format("%llu MB", static_cast<unsigned long long>(bytes / (1024 * 1024)));
}

wxListBox* makeList(wxWindow* parent, const wxString& name)
{
    return new wxListBox(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 120), 0, nullptr, wxLB_SINGLE,
                         wxDefaultValidator, name);
}

void fill(wxListBox* list, const std::vector<std::string>& items)
{
    wxArrayString texts;
    texts.reserve(items.size());
    for (const auto& item : items)
        texts.push_back(fromUtf8(item));
    list->Set(texts);
}

// A pane of the window: a frame holding the folder's path and its two lists, named
// <prefix>PWD, <prefix>Directories and <prefix>Files ("Local1" and "Remote" name
// the frames themselves).
wxStaticBoxSizer* makePane(wxWindow* parent, const wxString& caption, const wxString& prefix, wxStaticText*& pwd,
                           wxListBox*& directories, wxListBox*& files)
{
    auto* sizer = new wxStaticBoxSizer(wxVERTICAL, parent, caption);
    wxStaticBox* frame = sizer->GetStaticBox();
    frame->SetName(prefix == "Local" ? "Local1" : prefix);
    frame->SetBackgroundColour(platform::kWindowColour);
    pwd = new wxStaticText(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_START, prefix + "PWD");
    pwd->SetBackgroundColour(platform::kWindowColour);
    directories = makeList(frame, prefix + "Directories");
    files = makeList(frame, prefix + "Files");
    sizer->Add(pwd, 0, wxEXPAND | wxALL, 4);
    sizer->Add(directories, 1, wxEXPAND | wxALL, 4);
    sizer->Add(files, 1, wxEXPAND | wxALL, 4);
    return sizer;
}

} // namespace

// The window's thread: the FTP client, the session over it, and the commands
// waiting their turn. Shared by the window and the thread, so that a window
// closed in the middle of a transfer can go at once while the thread unwinds.
class Main::Backend {
public:
    Backend(State& state, std::unique_ptr<WindowView> holder);
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    ~Backend();

    void start(const std::shared_ptr<Backend>& self)
    {
        ++g_enginesAlive;
        std::thread([self] { self->loop(); }).detach();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_ending)
                return;
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    bool idle() const
    {
        std::lock_guard lock(m_mutex);
        return m_jobs.empty() && !m_working;
    }

    // The window has gone: nothing reaches it any more, the work under way
    // stops, waiting commands are dropped and the thread ends.
    void end();

    platform::FtpClient ftp;
    std::unique_ptr<WindowView> viewHolder;
    WindowView& view;
    ViewRelay relay;
    TransferSession session;

private:
    void loop()
    {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
                if (m_ending)
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_working = true;
            }
            job();
            std::lock_guard lock(m_mutex);
            m_working = false;
        }
        session.disconnectAll();
        ftp.setProgressCallback({});
        ftp.disconnect();
        // Nothing of the login outlives the window.
        ftp.setPassword({});
        --g_enginesAlive;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_working = false;
    bool m_ending = false;
};

// The session's view of the window, called on the window's thread (and, for
// progress, the threads of further connections). Everything goes to the window
// as a queued call, in order; questions wait for the user's answer.
class Main::WindowView : public TransferView {
public:
    explicit WindowView(Main& window) : m_window(&window) {}

    void detach()
    {
        {
            std::lock_guard lock(m_mutex);
            m_window = nullptr;
        }
        m_answered.notify_all();
    }

    int pending() const { return m_pending; }

    // Runs `what` on the window's thread, after everything reported before.
    void call(std::function<void(Main&)> what)
    {
        std::lock_guard lock(m_mutex);
        postLocked(std::move(what));
    }

    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files) override
    {
        call([=](Main& w) { w.showLocal(folder, directories, files); });
    }
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files) override
    {
        call([=](Main& w) { w.showRemote(folder, directories, files); });
    }
    void setStatus(const std::string& text) override
    {
        call([=](Main& w) { w.setStatus(text); });
    }
    void message(const std::string& text, MessageIcon icon, const std::string& title) override
    {
        wait([=](Main& w) {
            w.message(text, icon, title);
            return true;
        });
    }
    void explain(const std::string& text, const std::string& reason, MessageIcon icon,
                 const std::string& title) override
    {
        wait([=](Main& w) {
            w.message(text, icon, title, reason);
            return true;
        });
    }
    bool ask(const std::string& text, MessageIcon icon, const std::string& title) override
    {
        return wait([=](Main& w) { return w.ask(text, icon, title); });
    }
    void busy(bool on) override
    {
        call([=](Main& w) { w.busy(on); });
    }
    void transferring(bool on) override
    {
        call([=](Main& w) { w.transferring(on); });
    }
    void running(bool on) override
    {
        call([=](Main& w) { w.running(on); });
    }
    // Reports come far faster than anyone reads them, and every one shown costs
    // the window thread a redraw that the transfers' threads and a local server
    // then lack: the latest one is shown at most every 50 ms. One held back is
    // shown before anything else the window is told, so the window never shows an
    // older state after a newer one.
    void progress(const TransferProgress& progress) override
    {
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

private:
    static constexpr auto kProgressInterval = std::chrono::milliseconds(50);

    // With m_mutex held: shows the latest progress report when its turn comes.
    void postProgressLocked()
    {
        m_progressQueued = true;
        m_progressHeld = false;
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

    // With m_mutex held.
    void postLocked(std::function<void(Main&)> what)
    {
        if (m_progressHeld && !m_progressQueued && m_window)
            postProgressLocked();
        queueLocked(std::move(what));
    }

    // With m_mutex held.
    void queueLocked(std::function<void(Main&)> what)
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

    // Runs `what` on the window's thread and waits for its answer; a window
    // that goes meanwhile answers false.
    bool wait(std::function<bool(Main&)> what)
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
        m_answered.wait(lock, [&] { return answer->has_value() || !m_window; });
        return answer->value_or(false);
    }

    std::mutex m_mutex;
    std::condition_variable m_answered;
    Main* m_window;
    std::atomic<int> m_pending{0};
    TransferProgress m_latest;
    bool m_progressQueued = false; // a call showing m_latest is on its way
    bool m_progressHeld = false;   // m_latest has not been handed to a call yet
    std::chrono::steady_clock::time_point m_progressPosted;
};

Main::Backend::Backend(State& state, std::unique_ptr<WindowView> holder)
    : viewHolder(std::move(holder)), view(*viewHolder), relay(view), session(state, ftp, relay)
{
}

Main::Backend::~Backend() = default;

void Main::Backend::end()
{
    view.detach();
    session.abort();
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
}

Main::Main(State& state)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("保存聊天记录"), wxDefaultPosition, wxSize(680, 520),
              wxDEFAULT_FRAME_STYLE, "Main"),
      m_state(state)
{
    m_backend = std::make_shared<Backend>(m_state, std::make_unique<WindowView>(*this));
    build();
    platform::centreOnScreen(this);
    // The load runs here, before the thread starts: nothing else touches the
    // session yet.
    m_backend->session.load();
    LocalPWD->SetLabel(fromUtf8(m_backend->session.localFolder()));
    platform::setProgramIcon(this, m_state.appDir);
    m_backend->start(m_backend);

    Bind(wxEVT_CLOSE_WINDOW, &Main::onClose, this);
    // Work under way is the user's as much as a click; a question waiting for
    // an answer is not.
    m_idle = std::make_unique<IdleWatch>(
        [this] { return !m_stay.closing() && (m_sessionRunning || !m_backend->idle()) && m_boxesUp == 0; },
        [this] {
            if (!m_stay.closing())
                closeForIdle();
        });
    m_idle->setLimit(kIdleLimit);
}

Main::~Main()
{
    m_idle.reset();
    m_backend->end();
    while (m_busyCursor > 0) {
        wxEndBusyCursor();
        --m_busyCursor;
    }
}

platform::FtpClient& Main::ftp()
{
    return m_backend->ftp;
}

const TransferSession& Main::session() const
{
    return m_backend->session;
}

int Main::enginesAlive()
{
    return g_enginesAlive;
}

bool Main::settled() const
{
    return m_backend->idle() && m_backend->view.pending() == 0;
}

void Main::setConnections(int count)
{
    post([count](TransferSession& s) { s.setConnections(count); });
}

void Main::post(std::function<void(TransferSession&)> command)
{
    if (m_stay.closing())
        return;
    Backend* backend = m_backend.get();
    backend->post([backend, command = std::move(command)] { command(backend->session); });
}

bool Main::connect()
{
    auto done = std::make_shared<std::atomic<int>>(-1);
    Backend* backend = m_backend.get();
    backend->post([backend, done] { *done = backend->ftp.connect() ? 1 : 0; });
    // Window events run while the thread logs in.
    platform::StayAlive::Handler handler(m_stay);
    wxGUIEventLoop loop;
    wxTimer check;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // A window closed meanwhile has dropped the login, done or not.
        if ((*done >= 0 || m_stay.closing()) && loop.IsRunning())
            loop.Exit();
    });
    check.Start(10);
    if (*done < 0 && !m_stay.closing())
        loop.Run();
    check.Stop();
    return *done == 1;
}

void Main::runOnSession(SessionJob job, std::function<void()> done)
{
    if (m_stay.closing())
        return;
    ++m_callerJobs;
    updateButtons();
    Backend* backend = m_backend.get();
    backend->post([backend, job = std::move(job)] { job(backend->session, backend->relay); });
    backend->post([backend, done = std::move(done)] {
        backend->view.call([done](Main& w) {
            --w.m_callerJobs;
            w.updateButtons();
            if (done)
                done();
        });
    });
}

void Main::setIdleLimit(std::chrono::milliseconds limit)
{
    m_idle->setLimit(limit);
}

void Main::closeForIdle()
{
    // The window's thread stops, logs out and forgets the password; the login
    // dialog would fill in the one held for the run.
    m_backend->end();
    m_state.ftppass.clear();
    platform::StayAlive::Handler handler(m_stay);
    Close(true);
    platform::showMessage(nullptr, wxString::FromUTF8(kIdleClosed), platform::MsgButtons::Ok,
                          platform::MsgIcon::Information, "Note");
}

bool Main::Show(bool show)
{
    const bool changed = wxFrame::Show(show);
    if (show && !m_stay.closing())
        m_idle->start();
    if (show && !m_listingAsked) {
        // The login is done and nothing else uses the client yet.
        Security->SetLabel(fromUtf8(securityText(m_backend->ftp.security())));
        Security->SetForegroundColour(m_backend->ftp.security().encrypted ? GetForegroundColour() : *wxRED);
        Layout();
        // Listed when first shown, whether or not the desktop makes the window
        // active; the buttons wait for it.
        m_listingAsked = true;
        post([](TransferSession& s) { s.refreshBoth(); });
        Backend* backend = m_backend.get();
        backend->post([backend] {
            backend->view.call([](Main& w) {
                w.m_listed = true;
                w.updateButtons();
            });
        });
    }
    return changed;
}

void Main::build()
{
    auto* panel = new wxPanel(this, wxID_ANY);
    panel->SetBackgroundColour(platform::kWindowColour);

    auto* localSizer =
        makePane(panel, wxString::FromUTF8("本地聊天记录"), "Local", LocalPWD, LocalDirectories, LocalFiles);
    auto* remoteSizer =
        makePane(panel, wxString::FromUTF8("网上聊天记录"), "Remote", RemotePWD, RemoteDirectories, RemoteFiles);
    Local1 = localSizer->GetStaticBox();
    Remote = remoteSizer->GetStaticBox();

    auto* panes = new wxBoxSizer(wxHORIZONTAL);
    panes->Add(localSizer, 1, wxEXPAND | wxRIGHT, 4);
    panes->Add(remoteSizer, 1, wxEXPAND | wxLEFT, 4);

    BinaryMode = new wxRadioButton(panel, wxID_ANY, "Binary", wxDefaultPosition, wxDefaultSize, wxRB_GROUP,
                                   wxDefaultValidator, "BinaryMode");
    ASCIIMode = new wxRadioButton(panel, wxID_ANY, "ASCII", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                  "ASCIIMode");
    BinaryMode->SetBackgroundColour(platform::kWindowColour);
    ASCIIMode->SetBackgroundColour(platform::kWindowColour);
    BinaryMode->SetValue(true);
    Command1 = new wxButton(panel, wxID_ANY, wxString::FromUTF8("上传记录(保存)"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "Command1");
    Command1->SetToolTip(wxString::FromUTF8("注意:上传之前先应把上次的聊天记录下载下来,否则容易覆盖。"));
    Command2 = new wxButton(panel, wxID_ANY, wxString::FromUTF8("下载记录(还原)"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "Command2");
    Command2->SetToolTip(wxString::FromUTF8("下载上次的聊天记录。"));
    Exit = new wxButton(panel, wxID_ANY, wxString::FromUTF8("退出"), wxDefaultPosition, wxDefaultSize, 0,
                        wxDefaultValidator, "Exit");
    About = new wxButton(panel, wxID_ANY, wxString::FromUTF8("帮助"), wxDefaultPosition, wxDefaultSize, 0,
                         wxDefaultValidator, "About");

    auto* commands = new wxBoxSizer(wxHORIZONTAL);
    commands->Add(BinaryMode, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    commands->Add(ASCIIMode, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    commands->AddStretchSpacer();
    commands->Add(Command1, 0, wxRIGHT, 6);
    commands->Add(Command2, 0, wxRIGHT, 18);
    commands->Add(About, 0, wxRIGHT, 6);
    commands->Add(Exit, 0);

    Label1 = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE, "Label1");
    ProgressText = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE, "ProgressText");
    Progress = new wxGauge(panel, wxID_ANY, 1000, wxDefaultPosition, wxSize(-1, 16), wxGA_HORIZONTAL | wxGA_SMOOTH,
                           wxDefaultValidator, "Progress");

    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(panes, 1, wxEXPAND | wxALL, 8);
    all->Add(commands, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    // Whether the records travel encrypted, beside the status the user watches.
    Security = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "Security");
    auto* status = new wxBoxSizer(wxHORIZONTAL);
    status->Add(Label1, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    status->Add(Security, 0, wxALIGN_CENTER_VERTICAL);
    all->Add(status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    all->Add(ProgressText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    all->Add(Progress, 0, wxEXPAND | wxALL, 8);
    panel->SetSizer(all);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    SetSizer(frameSizer);
    SetMinSize(wxSize(560, 440));
    Layout();

    LocalDirectories->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent& event) {
        // During a run the local folder is the run's; it does not move.
        if (!m_runPending && !m_sessionRunning && m_callerJobs == 0)
            LocalCD1(platform::utf8(event.GetString()));
    });
    BinaryMode->Bind(wxEVT_RADIOBUTTON,
                     [this](wxCommandEvent&) { post([](TransferSession& s) { s.setBinary(true); }); });
    ASCIIMode->Bind(wxEVT_RADIOBUTTON,
                    [this](wxCommandEvent&) { post([](TransferSession& s) { s.setBinary(false); }); });
    Command1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { startRun(true); });
    Command2->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { startRun(false); });
    // Nothing to upload or download before the panes have been listed.
    updateButtons();
    Exit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    // 帮助 has no action of its own.
}

void Main::startRun(bool upload)
{
    if (!m_listed || m_runPending || m_sessionRunning || m_callerJobs > 0 || m_stay.closing())
        return;
    m_runPending = true;
    updateButtons();
    post([upload](TransferSession& s) {
        if (upload)
            s.upload();
        else
            s.download();
    });
    Backend* backend = m_backend.get();
    backend->post([backend] {
        backend->view.call([](Main& w) {
            w.m_runPending = false;
            w.updateButtons();
        });
    });
}

void Main::updateButtons()
{
    const bool free = !m_runPending && !m_sessionRunning && m_callerJobs == 0;
    Command1->Enable(m_listed && free);
    Command2->Enable(m_listed && free);
    BinaryMode->Enable(free);
    ASCIIMode->Enable(free);
}

void Main::LocalCD1(const std::string& folder)
{
    post([folder](TransferSession& s) { s.enterLocalFolder(folder); });
}
void Main::LocalMD1(const std::string& folder)
{
    post([folder](TransferSession& s) { s.makeLocalFolder(folder); });
}
void Main::LocalDEL1(const std::string& file)
{
    post([file](TransferSession& s) { s.deleteLocalFile(file); });
}
void Main::RemoteCD1(const std::string& folder)
{
    post([folder](TransferSession& s) { s.enterRemoteFolder(folder); });
}
void Main::RemoteMD1(const std::string& folder)
{
    post([folder](TransferSession& s) { s.makeRemoteFolder(folder); });
}
void Main::RefreshLocal()
{
    post([](TransferSession& s) { s.refreshLocal(); });
}
void Main::RefreshRemote()
{
    post([](TransferSession& s) { s.refreshRemote(); });
}
void Main::RefreshAll()
{
    post([](TransferSession& s) { s.refreshBoth(); });
}
void Main::ToRemote1(const std::string& file)
{
    post([file](TransferSession& s) { s.uploadFile(file); });
}
void Main::ToLocal1(const std::string& file)
{
    post([file](TransferSession& s) { s.downloadFile(file); });
}

void Main::onClose(wxCloseEvent&)
{
    // The thread stops what it does and winds down on its own; the window
    // need not wait for it.
    m_backend->end();
    if (!m_stay.destroy()) {
        // A message box (or the wait for the login) is on the stack below this
        // handler: the window goes once it has returned.
        Hide();
        // No longer the loaded transfer window: a new login gets a new one.
        SetName("Main (closing)");
    }
}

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
    BinaryMode->Show(!on);
    ASCIIMode->Show(!on);
}

void Main::running(bool on)
{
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
    if (report.file.empty() || m_stay.closing() || !m_sessionRunning)
        return;
    const std::uint64_t total = report.runTotal > 0 ? report.runTotal : report.fileTotal;
    const std::uint64_t done = report.runTotal > 0 ? report.runDone : report.fileDone;
    const int value = total > 0 ? static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total) : 0;
    if (Progress->GetValue() != value)
        Progress->SetValue(value);

    wxString text = fromUtf8(report.file) + "  " + byteCount(report.fileDone) + " / " + byteCount(report.fileTotal);
    if (report.filesTotal > 1)
        text += wxString::Format("    %zu / %zu", std::min(report.filesDone + 1, report.filesTotal), report.filesTotal);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_runStarted).count();
    if (elapsed >= 1.0 && done > m_runStartBytes) {
        const double speed = static_cast<double>(done - m_runStartBytes) / elapsed;
        text += "    " + byteCount(static_cast<std::uint64_t>(speed)) + "/s";
        if (total > done)
            text += wxString::FromUTF8("    剩余 ") + duration(static_cast<double>(total - done) / speed);
    }
    if (ProgressText->GetLabel() != text)
        ProgressText->SetLabel(text);
}

} // namespace lumora::vault
