#include "vault/ui/ftp_login.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "vault/ui/ftp_settings.h"
#include "vault/ui/transfer_window.h"

namespace lumora::vault {
namespace {

using platform::fromUtf8;
using platform::utf8;

const char* const kNote =
    "在此处输入你的FTP地址,即主页空间地址,如果没有的话请上网申请一个.如果不知通哪里有请单击浏览.如果你不想申请,"
    "那本软件将直接用默认的主页空间（直接OK即可）,进行聊天记录保存,但是随时都有丢失的可能,如果丢失,作者概不负责."
    "尽请三思,但作者绝对保证用户OICQ的安全.谢谢使用本软件!!!";

} // namespace

void showFtpLogin(State& state)
{
    if (wxTopLevelWindow* open = platform::loadedWindow("FTPLogin")) {
        open->Show();
        open->Raise();
        return;
    }
    (new FTPLogin(state))->Show();
}

FTPLogin::FTPLogin(State& state, const FtpProvider& provider)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8("选择FTP地址"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxDIALOG_NO_PARENT, "FTPLogin"),
      m_state(state), m_provider(provider)
{
    build();
    platform::centreOnScreen(this);
    platform::setProgramIcon(this, m_state.appDir);
    Host->ChangeValue(fromUtf8(m_state.ftphost));
    UserName->ChangeValue(fromUtf8(m_state.ftpuser));
    Password->ChangeValue(fromUtf8(m_state.ftppass));
    for (wxWindow* window : std::initializer_list<wxWindow*>{this, Frame1, Label1, Label2, Label3, Label4})
        window->SetBackgroundColour(platform::kWindowColour);

    Bind(wxEVT_CLOSE_WINDOW, &FTPLogin::onClose, this);
    OK->Bind(wxEVT_BUTTON, &FTPLogin::onOk, this);
    Cancel->Bind(wxEVT_BUTTON, &FTPLogin::onCancel, this);
    Command1->Bind(wxEVT_BUTTON, &FTPLogin::onBrowse, this);
    Command2->Bind(wxEVT_BUTTON, &FTPLogin::onSettings, this);
}

FTPLogin::~FTPLogin() = default;

void FTPLogin::build()
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* note = new wxStaticBoxSizer(wxVERTICAL, this, wxString::FromUTF8("注意:"));
    Frame1 = note->GetStaticBox();
    Label1 = new wxStaticText(Frame1, wxID_ANY, wxEmptyString);
    Label1->SetLabelText(wrapCharacters(*Label1, wxString::FromUTF8(kNote), FromDIP(380)));
    note->Add(Label1, 0, wxALL, FromDIP(4));
    top->Add(note, 0, wxEXPAND | wxALL, FromDIP(10));

    auto* fields = new wxFlexGridSizer(2, FromDIP(6), FromDIP(8));
    fields->AddGrowableCol(1);
    const auto row = [&](wxStaticText*& label, const char* caption, wxTextCtrl*& box, long style) {
        label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(caption));
        box = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
        fields->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
        fields->Add(box, 1, wxEXPAND);
    };
    row(Label2, "主机地址:", Host, 0);
    row(Label3, "用户名:", UserName, wxTE_PASSWORD);
    row(Label4, "密码:", Password, wxTE_PASSWORD);
    top->Add(fields, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    OK = new wxButton(this, wxID_OK, "OK");
    Cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("退出"));
    Command1 = new wxButton(this, wxID_ANY, wxString::FromUTF8("浏览"));
    Command1->SetToolTip(wxString::FromUTF8("一些免费主页空间的网址."));
    Command2 = new wxButton(this, wxID_ANY, wxString::FromUTF8("设置FTP"));
    Command2->SetToolTip(wxString::FromUTF8("此项适用于网吧,能设置一个固定的地址."));
    for (wxButton* button : {OK, Cancel, Command1, Command2})
        buttons->Add(button, 1, wxLEFT | wxRIGHT, FromDIP(3));
    top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(10));

    OK->SetDefault();
    SetAffirmativeId(wxID_OK);
    // Esc presses 退出 only: while a connection is being made it does nothing.
    SetEscapeId(wxID_CANCEL);
    SetSizerAndFit(top);
}

void FTPLogin::onOk(wxCommandEvent&)
{
    if (m_connecting)
        return;
    m_connecting = true;
    ++m_handlers;
    OK->Disable();
    Cancel->Disable();

    const FtpAddress boxes{utf8(Host->GetValue()), utf8(UserName->GetValue()), utf8(Password->GetValue())};
    const FtpAddress sent = substitutePlaceholders(boxes, m_provider);
    if (sent.password != boxes.password)
        Password->ChangeValue(fromUtf8(sent.password));
    if (sent.user != boxes.user)
        UserName->ChangeValue(fromUtf8(sent.user));

    // One transfer window at a time: a new address means a new connection.
    if (wxTopLevelWindow* old = platform::loadedWindow("Main"))
        old->Close(true);
    m_main = new Main(m_state);
    const bool connected = connect(*m_main, sent);

    if (m_closeRequested || m_mainCloseRequested) {
        // Given up by closing a window (or by the program's end): nothing to report.
        if (m_main)
            m_main->Close(true);
    } else if (!connected) {
        platform::showMessage(this, wxString::FromUTF8("没有连接到指定的主机!"), platform::MsgButtons::Ok,
                              platform::MsgIcon::Stop, "NOTE");
        if (m_main)
            m_main->Close(true);
    } else if (Main* main = m_main.get()) {
        main->Show();
        // The transfer window enters the base folder on its own once this dialog
        // has gone: a folder it cannot enter shows a message, which must not find
        // this dialog half-closed beneath it.
        const std::vector<std::string> folders = baseFolders(main->ftp().host(), m_provider);
        main->CallAfter([main, folders] {
            const wxWeakRef<Main> alive(main);
            for (const std::string& folder : folders) {
                // Closed by the first folder's message, or by the program's end.
                if (!alive || alive->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(alive.get()))
                    return;
                alive->RemoteCD1(folder);
            }
        });
    }
    --m_handlers;
    Destroy();
}

bool FTPLogin::connect(Main& main, const FtpAddress& address)
{
    // While the client connects, window events run: the transfer window may be
    // closed meanwhile (the program's end does so). It must stay until connect()
    // has returned, so its close is held here and turned into an abort.
    main.Bind(wxEVT_CLOSE_WINDOW, &FTPLogin::onMainClose, this);
    platform::FtpClient& ftp = main.ftp();
    ftp.setHost(address.host);
    ftp.setUserName(address.user);
    ftp.setPassword(address.password);
    bool connected = false;
    {
        wxBusyCursor hourglass;
        m_inConnect = true;
        connected = main.connect();
        m_inConnect = false;
    }
    main.Unbind(wxEVT_CLOSE_WINDOW, &FTPLogin::onMainClose, this);
    return connected;
}

void FTPLogin::onMainClose(wxCloseEvent&)
{
    m_mainCloseRequested = true;
    if (m_inConnect && m_main)
        m_main->ftp().abort();
}

void FTPLogin::onCancel(wxCommandEvent&)
{
    Close();
}

void FTPLogin::onBrowse(wxCommandEvent&)
{
    wxString sites;
    for (const std::string& site : freeSpaceSites())
        sites += (sites.empty() ? "" : "\r\n") + fromUtf8(site);
    ++m_handlers;
    platform::showMessage(this, sites, platform::MsgButtons::Ok, platform::MsgIcon::None,
                          wxString::FromUTF8("申请空间的网站"));
    --m_handlers;
    finishIfClosing();
}

void FTPLogin::onSettings(wxCommandEvent&)
{
    if (m_state.ftpset) {
        ++m_handlers;
        platform::showMessage(this, wxString::FromUTF8("请退出后再运行些项!"), platform::MsgButtons::Ok,
                              platform::MsgIcon::Information, "Note");
        --m_handlers;
        finishIfClosing();
        return;
    }
    if (wxTopLevelWindow* open = platform::loadedWindow("setftp1")) {
        open->Show();
        open->Raise();
        return;
    }
    (new setftp1(m_state, m_provider))->Show();
}

void FTPLogin::onClose(wxCloseEvent&)
{
    if (m_handlers > 0) {
        // A handler is still on the stack (connecting, or a message box): give up
        // the connection and go once it has unwound.
        m_closeRequested = true;
        if (m_inConnect && m_main)
            m_main->ftp().abort();
        return;
    }
    Destroy();
}

void FTPLogin::finishIfClosing()
{
    if (m_handlers == 0 && m_closeRequested)
        Destroy();
}

} // namespace lumora::vault
