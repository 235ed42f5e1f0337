#include "vault/ui/transfer_window.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"

namespace lumora::vault {
namespace {

using platform::fromUtf8;

// Keeps a count of what is on the stack, whatever way the call leaves.
class DepthScope {
public:
    explicit DepthScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthScope() { --m_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& m_depth;
};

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

Main::Main(State& state)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("保存聊天记录"), wxDefaultPosition, wxSize(680, 520),
              wxDEFAULT_FRAME_STYLE, "Main"),
      m_state(state), m_closeTimer(this)
{
    TransferView& view = *this;
    m_session = std::make_unique<TransferSession>(m_state, m_ftp, view);
    build();
    platform::centreOnScreen(this);
    m_session->load();
    LocalPWD->SetLabel(fromUtf8(m_session->localFolder()));
    platform::setProgramIcon(this, m_state.appDir);

    Bind(wxEVT_ACTIVATE, &Main::onActivate, this);
    Bind(wxEVT_CLOSE_WINDOW, &Main::onClose, this);
    Bind(wxEVT_TIMER, &Main::onCloseTimer, this, m_closeTimer.GetId());
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        listFirstTime();
    });
}

Main::~Main()
{
    m_closeTimer.Stop();
    // The client outlives the session it reports to: it must not call back into it.
    m_ftp.setProgressCallback([](std::uint64_t, std::uint64_t) {});
    m_ftp.disconnect();
    while (m_busyCursor > 0) {
        wxEndBusyCursor();
        --m_busyCursor;
    }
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
    all->Add(Label1, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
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
        if (!m_session->runningNow())
            LocalCD1(platform::utf8(event.GetString()));
    });
    BinaryMode->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { m_session->setBinary(true); });
    ASCIIMode->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { m_session->setBinary(false); });
    // A click that arrives while the connection is busy (a listing under way) is
    // ignored: the client does one thing at a time.
    Command1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_busyDepth == 0)
            guarded([this] { m_session->upload(); });
    });
    Command2->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_busyDepth == 0)
            guarded([this] { m_session->download(); });
    });
    Exit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    // 帮助 has no action of its own.
}

template <typename F> void Main::guarded(F&& command)
{
    if (m_closeRequested)
        return;
    {
        DepthScope depth(m_busyDepth);
        command();
    }
    finishIfClosing();
}

void Main::finishIfClosing()
{
    if (!m_closeRequested || m_busyDepth > 0 || IsBeingDeleted())
        return;
    m_closeTimer.Stop();
    m_ftp.disconnect();
    Destroy();
}

void Main::LocalCD1(const std::string& folder)
{
    guarded([&] { m_session->LocalCD1(folder); });
}
void Main::LocalMD1(const std::string& folder)
{
    guarded([&] { m_session->LocalMD1(folder); });
}
void Main::LocalDEL1(const std::string& file)
{
    guarded([&] { m_session->LocalDEL1(file); });
}
void Main::RemoteCD1(const std::string& folder)
{
    guarded([&] { m_session->RemoteCD1(folder); });
}
void Main::RemoteMD1(const std::string& folder)
{
    guarded([&] { m_session->RemoteMD1(folder); });
}
void Main::RefreshLocal()
{
    guarded([&] { m_session->RefreshLocal(); });
}
void Main::RefreshRemote()
{
    guarded([&] { m_session->RefreshRemote(); });
}
void Main::RefreshAll()
{
    guarded([&] { m_session->RefreshAll(); });
}
void Main::ToRemote1(const std::string& file)
{
    guarded([&] { m_session->ToRemote1(file); });
}
void Main::ToLocal1(const std::string& file)
{
    guarded([&] { m_session->ToLocal1(file); });
}

void Main::onActivate(wxActivateEvent& event)
{
    event.Skip();
    if (!event.GetActive() || m_activated)
        return;
    m_activated = true;
    m_firstListingPending = true;
    listFirstTime();
}

void Main::listFirstTime()
{
    // The window may become active while the login dialog's RemoteCD1 is still
    // listing; the first listing then waits for an idle moment.
    if (!m_firstListingPending || m_busyDepth > 0 || m_closeRequested)
        return;
    m_firstListingPending = false;
    guarded([this] {
        platform::letEventsRun();
        if (!m_closeRequested)
            m_session->RefreshAll();
    });
}

void Main::onClose(wxCloseEvent&)
{
    if (m_busyDepth > 0) {
        // A transfer (or the connect) is on the stack below this handler: stop it
        // and go once it has returned. The timer covers calls that did not come
        // through this window, such as the login dialog's connect.
        m_closeRequested = true;
        m_session->abort();
        Hide();
        // No longer the loaded transfer window: a new login gets a new one.
        SetName("Main (closing)");
        if (!m_closeTimer.IsRunning())
            m_closeTimer.Start(50);
        return;
    }
    m_closeRequested = true;
    finishIfClosing();
}

void Main::onCloseTimer(wxTimerEvent&)
{
    finishIfClosing();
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
    // Shown before the next step blocks.
    Label1->Refresh();
    Label1->Update();
}

void Main::message(const std::string& text, MessageIcon icon, const std::string& title)
{
    if (m_closeRequested)
        return;
    DepthScope depth(m_busyDepth);
    platform::showMessage(this, fromUtf8(text), platform::MsgButtons::Ok, toMsgIcon(icon),
                          title.empty() ? platform::kAppTitle : fromUtf8(title));
}

bool Main::ask(const std::string& text, MessageIcon icon, const std::string& title)
{
    if (m_closeRequested)
        return false;
    DepthScope depth(m_busyDepth);
    return platform::showMessage(this, fromUtf8(text), platform::MsgButtons::YesNo, toMsgIcon(icon),
                                 title.empty() ? platform::kAppTitle : fromUtf8(title)) == platform::MsgAnswer::Yes;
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
    if (on) {
        DepthScope depth(m_busyDepth);
        platform::letEventsRun();
    }
}

void Main::running(bool on)
{
    Command1->Enable(!on);
    Command2->Enable(!on);
    BinaryMode->Enable(!on);
    ASCIIMode->Enable(!on);
    // The bar and its text belong to the run under way; between runs they rest
    // empty instead of showing the last figures of a finished one.
    Progress->SetValue(0);
    ProgressText->SetLabel("");
}

void Main::progress(const TransferProgress& report)
{
    const std::string& file = report.file;
    const std::uint64_t fileDone = report.fileDone, fileTotal = report.fileTotal;
    const std::uint64_t runDone = report.runDone, runTotal = report.runTotal;
    DepthScope depth(m_busyDepth);
    if (!file.empty() && !m_closeRequested) {
        const std::uint64_t total = runTotal > 0 ? runTotal : fileTotal;
        const std::uint64_t done = runTotal > 0 ? runDone : fileDone;
        const int value = total > 0 ? static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total) : 0;
        if (Progress->GetValue() != value)
            Progress->SetValue(value);
        wxString text = fromUtf8(file) + "  " + byteCount(fileDone) + " / " + byteCount(fileTotal);
        if (runTotal > 0)
            text += "    " + byteCount(runDone) + " / " + byteCount(runTotal);
        if (ProgressText->GetLabel() != text)
            ProgressText->SetLabel(text);
    }
    platform::letEventsRun();
}

} // namespace lumora::vault
