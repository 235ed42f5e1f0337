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

#include <atomic>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/scaled_layout.h"
#include "vault/certificate_store.h"
#include "vault/transfer_worker.h"
#include "vault/ui/idle_watch.h"
#include "vault/ui/transfer_window_view.h"

namespace lumora::vault {
namespace {

using platform::fromUtf8;

// The window's design, in twips: its client area at 100 %, the margin around and
// between its parts, and the smallest size of a folder list.
constexpr int kClientWidth = 9300;
constexpr int kClientHeight = 6900;
constexpr int kMargin = 120;
constexpr int kInner = 60;
constexpr int kListWidth = 2400;
constexpr int kListHeight = 1200;
// A line of text: labels made empty hold any line the program puts in later.
constexpr int kLineHeight = 285;

wxListBox* makeList(wxWindow* parent, const wxString& name)
{
    return new wxListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE,
                         wxDefaultValidator, name);
}

// A pane of the window: a frame holding the folder's path and its two lists, named
// <prefix>PWD, <prefix>Directories and <prefix>Files ("Local1" and "Remote" name
// the frames themselves). The two panes are built alike, so that neither needs
// more room than the other: a long path is shortened, not given more width.
wxStaticBoxSizer* makePane(wxWindow* parent, const wxString& caption, const wxString& prefix, wxStaticText*& pwd,
                           wxListBox*& directories, wxListBox*& files, platform::TwipSizing& sizing)
{
    auto* sizer = new wxStaticBoxSizer(wxVERTICAL, parent, caption);
    wxStaticBox* frame = sizer->GetStaticBox();
    frame->SetName(prefix == "Local" ? "Local1" : prefix);
    frame->SetBackgroundColour(platform::kWindowColour);
    pwd = new wxStaticText(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                           wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_START, prefix + "PWD");
    pwd->SetBackgroundColour(platform::kWindowColour);
    directories = makeList(frame, prefix + "Directories");
    files = makeList(frame, prefix + "Files");
    sizing.minSize(pwd, kListWidth, kLineHeight);
    sizing.minSize(directories, kListWidth, kListHeight);
    sizing.minSize(files, kListWidth, kListHeight);
    sizing.border(sizer->Add(pwd, 0, wxEXPAND | wxALL), kInner);
    sizing.border(sizer->Add(directories, 1, wxEXPAND | wxALL), kInner);
    sizing.border(sizer->Add(files, 1, wxEXPAND | wxALL), kInner);
    return sizer;
}

} // namespace

Main::Main(State& state)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("保存聊天记录"), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE, "Main"),
      m_state(state), m_scale(platform::layoutScale(this))
{
    auto view = std::make_unique<WindowView>(*this);
    m_view = view.get();
    m_worker = TransferWorker::create(m_state, std::move(view));
    build();
    layout(m_scale);
    platform::followLayoutScale(this, m_scale, [this](const platform::TwipScale& scale) { layout(scale); });
    platform::onRestyled(this, [this] {
        // A new text size reached the controls' measures after the layout.
        m_sizing.apply(m_scale, this);
        if (m_panel->GetSizer()->GetMinSize() != m_laidOutFor)
            layout(m_scale);
    });
    platform::centreOnScreen(this);
    // The load runs here, before the thread starts: nothing else touches the
    // session yet.
    m_worker->session().load();
    LocalPWD->SetLabel(fromUtf8(m_worker->session().localFolder()));
    platform::setProgramIcon(this, m_state.appDir);
    m_worker->start();

    Bind(wxEVT_CLOSE_WINDOW, &Main::onClose, this);
    // Work under way is the user's as much as a click; a question waiting for
    // an answer is not.
    m_idle = std::make_unique<IdleWatch>(
        [this] { return !m_stay.closing() && (m_sessionRunning || !m_worker->idle()) && m_boxesUp == 0; },
        [this] {
            if (!m_stay.closing())
                closeForIdle();
        });
    m_idle->setLimit(kIdleLimit);
}

Main::~Main()
{
    m_idle.reset();
    endWork();
    while (m_busyCursor > 0) {
        wxEndBusyCursor();
        --m_busyCursor;
    }
}

ftp::FtpClient& Main::ftp()
{
    return m_worker->ftp();
}

const TransferSession& Main::session() const
{
    return m_worker->session();
}

int Main::enginesAlive()
{
    return TransferWorker::alive();
}

bool Main::settled() const
{
    return m_worker->idle() && m_view->pending() == 0;
}

void Main::setConnections(int count)
{
    post([count](TransferSession& s) { s.setConnections(count); });
}

void Main::post(std::function<void(TransferSession&)> command)
{
    if (m_stay.closing())
        return;
    m_worker->post([command = std::move(command)](TransferWorker& worker) { command(worker.session()); });
}

void Main::whenReached(std::function<void(Main&)> what)
{
    WindowView* view = m_view;
    m_worker->post([view, what = std::move(what)](TransferWorker&) { view->call(what); });
}

void Main::endWork()
{
    // A question the thread waits on is answered No before the session is
    // aborted, so that it unwinds rather than waits.
    m_view->detach();
    m_worker->stop();
}

bool Main::connect()
{
    auto done = std::make_shared<std::atomic<int>>(-1);
    m_worker->post([done](TransferWorker& worker) { *done = worker.ftp().connect() ? 1 : 0; });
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
    m_worker->post([job = std::move(job)](TransferWorker& worker) { job(worker.session(), worker.relay()); });
    whenReached([done = std::move(done)](Main& w) {
        --w.m_callerJobs;
        w.updateButtons();
        if (done)
            done();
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
    endWork();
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
        Security->SetLabel(fromUtf8(securityText(m_worker->ftp().security())));
        Security->SetForegroundColour(m_worker->ftp().security().encrypted ? GetForegroundColour() : *wxRED);
        // The security text may need more room than the empty label had.
        fitToContent();
        // Listed when first shown, whether or not the desktop makes the window
        // active; the buttons wait for it.
        m_listingAsked = true;
        post([](TransferSession& s) { s.refreshBoth(); });
        whenReached([](Main& w) {
            w.m_listed = true;
            w.updateButtons();
        });
    }
    return changed;
}

void Main::build()
{
    auto* panel = new wxPanel(this, wxID_ANY);
    panel->SetBackgroundColour(platform::kWindowColour);
    m_panel = panel;
    auto& sizing = m_sizing;

    auto* localSizer =
        makePane(panel, wxString::FromUTF8("本地聊天记录"), "Local", LocalPWD, LocalDirectories, LocalFiles, sizing);
    auto* remoteSizer = makePane(panel, wxString::FromUTF8("网上聊天记录"), "Remote", RemotePWD, RemoteDirectories,
                                 RemoteFiles, sizing);
    Local1 = localSizer->GetStaticBox();
    Remote = remoteSizer->GetStaticBox();

    // Cells of one width: the two folders side by side, alike.
    auto* panes = new wxGridSizer(1, 2, 0, 0);
    sizing.border(panes->Add(localSizer, 1, wxEXPAND | wxRIGHT), kInner);
    sizing.border(panes->Add(remoteSizer, 1, wxEXPAND | wxLEFT), kInner);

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
    sizing.border(commands->Add(BinaryMode, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT), 120);
    sizing.border(commands->Add(ASCIIMode, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT), 120);
    commands->AddStretchSpacer();
    sizing.border(commands->Add(Command1, 0, wxRIGHT), 90);
    sizing.border(commands->Add(Command2, 0, wxRIGHT), 270);
    sizing.border(commands->Add(About, 0, wxRIGHT), 90);
    commands->Add(Exit, 0);

    Label1 = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE, "Label1");
    ProgressText = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE, "ProgressText");
    Progress = new wxGauge(panel, wxID_ANY, 1000, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH,
                           wxDefaultValidator, "Progress");
    sizing.minSize(Progress, -1, 240);
    sizing.atLeast(Label1, -1, kLineHeight);
    sizing.atLeast(ProgressText, -1, kLineHeight);

    auto* all = new wxBoxSizer(wxVERTICAL);
    sizing.border(all->Add(panes, 1, wxEXPAND | wxALL), kMargin);
    sizing.border(all->Add(commands, 0, wxEXPAND | wxLEFT | wxRIGHT), kMargin);
    // Whether the records travel encrypted, beside the status the user watches.
    Security = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "Security");
    auto* status = new wxBoxSizer(wxHORIZONTAL);
    sizing.border(status->Add(Label1, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT), kMargin);
    status->Add(Security, 0, wxALIGN_CENTER_VERTICAL);
    sizing.border(all->Add(status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);
    sizing.border(all->Add(ProgressText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);
    sizing.border(all->Add(Progress, 0, wxEXPAND | wxALL), kMargin);
    panel->SetSizer(all);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    SetSizer(frameSizer);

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

void Main::layout(const platform::TwipScale& scale)
{
    m_scale = scale;
    m_sizing.apply(scale, this);
    // The designed size at this scale, as far as the screen holds it, or more
    // where the user's font needs it.
    wxSize client =
        platform::fittingScale(scale, this, {kClientWidth, kClientHeight}).size(kClientWidth, kClientHeight);
    client.IncTo(m_panel->GetSizer()->GetMinSize());
    SetMinClientSize(wxDefaultSize);
    SetClientSize(client);
    SetMinClientSize(m_panel->GetSizer()->GetMinSize());
    m_laidOutFor = m_panel->GetSizer()->GetMinSize();
    Layout();
}

void Main::fitToContent()
{
    m_panel->InvalidateBestSize();
    const wxSize least = m_panel->GetSizer()->GetMinSize();
    SetMinClientSize(least);
    wxSize client = GetClientSize();
    if (client.x < least.x || client.y < least.y) {
        client.IncTo(least);
        SetClientSize(client);
    }
    Layout();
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
    whenReached([](Main& w) {
        w.m_runPending = false;
        w.updateButtons();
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
    endWork();
    if (!m_stay.destroy()) {
        // A message box (or the wait for the login) is on the stack below this
        // handler: the window goes once it has returned.
        Hide();
        // No longer the loaded transfer window: a new login gets a new one.
        SetName("Main (closing)");
    }
}

} // namespace lumora::vault
