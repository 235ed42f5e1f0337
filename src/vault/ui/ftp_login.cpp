#include "vault/ui/ftp_login.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "ftp/ftp_reason.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/scaled_layout.h"
#include "platform/ui/window_life.h"
#include "vault/certificate_store.h"
#include "vault/ui/ftp_settings.h"
#include "vault/ui/transfer_window.h"

namespace lumora::vault {
namespace {

using platform::fromUtf8;
using platform::utf8;

const char* certificateProblemText(ftp::CertificateProblem problem)
{
    using P = ftp::CertificateProblem;
    switch (problem) {
    case P::NameMismatch: return "证书上的名字与主机不符";
    case P::Expired: return "证书已过期";
    case P::NotYetValid: return "证书尚未生效";
    case P::SelfSigned: return "证书是自签名的,没有机构为它担保";
    case P::UnknownIssuer: return "证书的颁发者不受系统信任";
    case P::Unknown: break;
    }
    return "系统不能验证这个证书";
}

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
      m_state(state), m_provider(provider), m_scale(platform::layoutScale(this))
{
    build();
    layout(m_scale);
    platform::followLayoutScale(this, m_scale, [this](const platform::TwipScale& scale) { layout(scale); });
    platform::onRestyled(this, [this] {
        // A new text size reached the controls' measures after the layout.
        m_sizing.apply(m_scale, this);
        if (GetSizer()->GetMinSize() != m_laidOutFor)
            layout(m_scale);
    });
    platform::centreOnScreen(this);
    platform::setProgramIcon(this, m_state.appDir);
    fillAddress(fromUtf8(m_state.ftphost), fromUtf8(m_state.ftpuser), fromUtf8(m_state.ftppass));
    for (wxWindow* window : std::initializer_list<wxWindow*>{this, Frame1, Label1, Label2, Label3, Label4})
        window->SetBackgroundColour(platform::kWindowColour);

    Bind(wxEVT_CLOSE_WINDOW, &FTPLogin::onClose, this);
    OK->Bind(wxEVT_BUTTON, &FTPLogin::onOk, this);
    Cancel->Bind(wxEVT_BUTTON, &FTPLogin::onCancel, this);
    Command1->Bind(wxEVT_BUTTON, &FTPLogin::onBrowse, this);
    Command2->Bind(wxEVT_BUTTON, &FTPLogin::onSettings, this);
    // A password filled in belongs to its host: typed over another host, it
    // would go to whoever runs that one.
    Host->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { forgetPasswordOfOtherHost(); });
    Password->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { m_filled.reset(); });
}

void FTPLogin::fillAddress(const wxString& host, const wxString& user, const wxString& password)
{
    Host->ChangeValue(host);
    UserName->ChangeValue(user);
    Password->ChangeValue(password);
    m_filled = FilledPassword{certificateHostKey(utf8(host)), password};
}

void FTPLogin::forgetPasswordOfOtherHost()
{
    if (m_filled && Password->GetValue() == m_filled->password &&
        certificateHostKey(utf8(Host->GetValue())) != m_filled->host) {
        Password->ChangeValue(wxString());
        m_filled.reset();
    }
}

FTPLogin::~FTPLogin()
{
    m_stay.forget();
    if (m_worker.joinable()) {
        m_cancel = true;
        m_worker.join();
    }
    if (m_connecting) {
        wxEndBusyCursor();
        if (Main* main = m_main.get()) {
            main->Unbind(wxEVT_CLOSE_WINDOW, &FTPLogin::onMainClose, this);
            main->Close(true);
        }
    }
}

// The dialog's design, in twips: its margins, the measure of the note, and the
// text boxes.
constexpr int kMargin = 150;
constexpr int kNoteWidth = 5700;
constexpr int kBoxHeight = 420;

void FTPLogin::build()
{
    auto& sizing = m_sizing;
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* note = new wxStaticBoxSizer(wxVERTICAL, this, wxString::FromUTF8("注意:"));
    Frame1 = note->GetStaticBox();
    Label1 = new wxStaticText(Frame1, wxID_ANY, wxEmptyString);
    sizing.border(note->Add(Label1, 0, wxALL), 60);
    sizing.border(top->Add(note, 0, wxEXPAND | wxALL), kMargin);

    auto* fields = new wxFlexGridSizer(2, 0, 0);
    fields->AddGrowableCol(1);
    const auto row = [&](wxStaticText*& label, const char* caption, wxTextCtrl*& box, long style) {
        label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(caption));
        box = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
        sizing.atLeast(box, -1, kBoxHeight);
        sizing.border(fields->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT | wxBOTTOM), 90);
        sizing.border(fields->Add(box, 1, wxEXPAND | wxBOTTOM), 90);
    };
    row(Label2, "主机地址:", Host, 0);
    row(Label3, "用户名:", UserName, 0);
    row(Label4, "密码:", Password, wxTE_PASSWORD);
    sizing.border(top->Add(fields, 0, wxEXPAND | wxLEFT | wxRIGHT), kMargin);
    Status = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END, "Status");
    sizing.atLeast(Status, kNoteWidth, -1);
    sizing.border(top->Add(Status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    OK = new wxButton(this, wxID_OK, "OK");
    Cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("退出"));
    Command1 = new wxButton(this, wxID_ANY, wxString::FromUTF8("浏览"));
    Command1->SetToolTip(wxString::FromUTF8("一些免费主页空间的网址."));
    Command2 = new wxButton(this, wxID_ANY, wxString::FromUTF8("设置FTP"));
    Command2->SetToolTip(wxString::FromUTF8("此项适用于网吧,能设置一个固定的地址."));
    for (wxButton* button : {OK, Cancel, Command1, Command2})
        sizing.border(buttons->Add(button, 1, wxLEFT | wxRIGHT), 45);
    sizing.border(top->Add(buttons, 0, wxEXPAND | wxALL), kMargin);

    OK->SetDefault();
    SetAffirmativeId(wxID_OK);
    // Esc presses 退出: it gives up a connection being made, or closes the dialog.
    SetEscapeId(wxID_CANCEL);
    SetSizer(top);
}

void FTPLogin::layout(const platform::TwipScale& scale)
{
    m_scale = scale;
    m_sizing.apply(scale, this);
    showWrapped(*Label1, wxString::FromUTF8(kNote), scale.px(kNoteWidth));
    SetMinSize(wxDefaultSize);
    GetSizer()->SetSizeHints(this);
    m_laidOutFor = GetSizer()->GetMinSize();
    Layout();
}

void FTPLogin::onOk(wxCommandEvent&)
{
    if (m_connecting)
        return;
    for (const wxTextCtrl* box : {Host, UserName, Password})
        if (hasControlCharacter(utf8(box->GetValue()))) {
            {
                platform::StayAlive::Handler handler(m_stay);
                platform::showMessage(this, wxString::FromUTF8(kControlCharacterRefusal), platform::MsgButtons::Ok,
                                      platform::MsgIcon::Exclamation, "Note");
            }
            return;
        }
    // One transfer window at a time: a new address means a new connection.
    if (wxTopLevelWindow* old = platform::loadedWindow("Main"))
        old->Close(true);
    m_main = new Main(m_state);
    m_main->setConnections(m_state.ftpconnections);
    // The transfer window must stay until the worker is done with its client: a
    // close meanwhile (the program's end) gives the attempt up instead.
    m_main->Bind(wxEVT_CLOSE_WINDOW, &FTPLogin::onMainClose, this);
    startConnect();
}

void FTPLogin::connectNow()
{
    wxCommandEvent press(wxEVT_BUTTON, OK->GetId());
    onOk(press);
}

void FTPLogin::startConnect()
{
    forgetPasswordOfOtherHost();
    // The boxes keep what was typed; the placeholders become the default account
    // on the way to the client only.
    const FtpAddress boxes{utf8(Host->GetValue()), utf8(UserName->GetValue()), utf8(Password->GetValue())};
    const FtpAddress sent = substitutePlaceholders(boxes, m_provider);
    ftp::FtpClient& ftp = m_main->ftp();
    ftp.setHost(sent.host);
    ftp.setUserName(sent.user);
    ftp.setPassword(sent.password);
    // A fresh transfer window's client trusts what the user trusted before; one
    // trusted just now for this connection only stays on its client. A host
    // that spoke TLS before must speak it again.
    const HostTrust trust = hostTrust(sent.host);
    if (!trust.keyPin.empty())
        ftp.setTrustedKey(trust.keyPin);
    if (trust.tlsSeen)
        ftp.setTlsRequired(true);

    setConnecting(true);
    m_cancel = false;
    m_cancelled = false;
    m_worker = std::thread([this, &ftp] {
        auto connected = ftp.connect(m_cancel);
        CallAfter([this, connected = std::move(connected)] { onConnected(connected); });
    });
}

void FTPLogin::setConnecting(bool on)
{
    m_connecting = on;
    for (wxWindow* control : std::initializer_list<wxWindow*>{OK, Command1, Command2, Host, UserName, Password})
        control->Enable(!on);
    Status->SetLabel(on ? wxString::FromUTF8("正在连接...") : wxString());
    if (on)
        wxBeginBusyCursor();
    else
        wxEndBusyCursor();
    Layout();
    // A close while the worker connects waits for it; one that came meanwhile
    // ends the dialog here.
    if (on)
        m_attempt.emplace(m_stay);
    else
        m_attempt.reset();
}

void FTPLogin::onConnected(const ftp::Result<void>& connected)
{
    if (m_worker.joinable())
        m_worker.join();
    setConnecting(false);
    Main* main = m_main.get();
    // Lets the transfer window go; from here on nothing uses its client.
    const auto release = [this] {
        if (Main* held = m_main.get()) {
            held->Unbind(wxEVT_CLOSE_WINDOW, &FTPLogin::onMainClose, this);
            held->Close(true);
        }
    };

    if (m_stay.closing() || m_mainCloseRequested) {
        // Given up by closing a window (or by the program's end): nothing to report.
        release();
        m_stay.destroy();
        return;
    }
    if (m_cancelled || !main) {
        release();
        Status->SetLabel(wxString::FromUTF8(ftp::kReasonStopped));
        return;
    }
    if (!connected) {
        if (const auto& rejected = connected.failure().rejectedCertificate) {
            // The transfer window stays held while the user decides: it is
            // connected again on Yes.
            if (askTrust(*rejected)) {
                startConnect();
                return;
            }
            release();
            Status->SetLabel(wxString::FromUTF8("没有连接: 服务器证书不被信任"));
            return;
        }
        const wxString reason = fromUtf8(connected.failure().reason);
        release();
        Status->SetLabel(reason);
        {
            platform::StayAlive::Handler handler(m_stay);
            platform::showMessageWithReason(this, wxString::FromUTF8(kNoConnection), reason, platform::MsgButtons::Ok,
                                            platform::MsgIcon::Stop, "NOTE");
        }
        return;
    }
    // From now on this host must speak TLS (where there is a private place
    // to remember it).
    if (main->ftp().security().encrypted)
        rememberTls(main->ftp().host());
    main->Unbind(wxEVT_CLOSE_WINDOW, &FTPLogin::onMainClose, this);
    main->Show();
    // The transfer window enters the base folder on its own once this dialog
    // has gone: a folder it cannot enter shows a message, which must not find
    // this dialog half-closed beneath it.
    const std::vector<std::string> folders = baseFolders(main->ftp().host(), m_provider);
    main->CallAfter([main, folders, next = m_next] {
        const wxWeakRef<Main> alive(main);
        const auto gone = [&] {
            // Closed by the first folder's message, or by the program's end.
            return !alive || alive->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(alive.get());
        };
        for (const std::string& folder : folders) {
            if (gone())
                return;
            alive->RemoteCD1(folder);
        }
        if (next && !gone())
            next(*alive);
    });
    Destroy();
}

bool FTPLogin::askTrust(const ftp::FtpCertificate& certificate)
{
    const std::string details =
        "\n\n主机: " + ftp::oneLine(m_main->ftp().host()) + "\nSHA-256指纹: " + certificate.fingerprint +
        "\n主题: " + ftp::oneLine(certificate.subject) + "\n颁发者: " + ftp::oneLine(certificate.issuer) +
        "\n有效期: " + ftp::oneLine(certificate.validFrom) + " 至 " + ftp::oneLine(certificate.validUntil);
    const std::string text = certificate.keyChanged
                                 ? std::string(kCertificateChanged) + "\n\n" + kCertificateChangedRisk + details +
                                       "\n\n" + kTrustChangedQuestion
                                 : std::string(kCertificateUnverified) +
                                       "\n原因: " + certificateProblemText(certificate.problem) + details + "\n\n" +
                                       kTrustQuestion;
    bool yes = false;
    {
        platform::StayAlive::Handler handler(m_stay);
        // No is the default: Enter must never trust a server.
        yes = platform::showMessage(this, fromUtf8(text), platform::MsgButtons::YesNoDefaultNo,
                                    certificate.keyChanged ? platform::MsgIcon::Stop : platform::MsgIcon::Exclamation,
                                    "Note") == platform::MsgAnswer::Yes;
    }
    if (!yes || m_stay.closing() || m_mainCloseRequested || !m_main)
        return false;
    m_main->ftp().setTrustedKey(certificate.keyPin);
    if (!trustCertificate(m_main->ftp().host(), certificate)) {
        {
            platform::StayAlive::Handler handler(m_stay);
            platform::showMessage(this, wxString::FromUTF8(kTrustNotKept), platform::MsgButtons::Ok,
                                  platform::MsgIcon::Exclamation, "Note");
        }
        if (m_stay.closing() || m_mainCloseRequested || !m_main)
            return false;
    }
    return true;
}

void FTPLogin::onMainClose(wxCloseEvent&)
{
    m_mainCloseRequested = true;
    cancelAttempt();
}

void FTPLogin::cancelAttempt()
{
    m_cancel = true;
}

void FTPLogin::onCancel(wxCommandEvent&)
{
    if (m_connecting) {
        // 退出 while connecting gives the attempt up; the dialog stays.
        m_cancelled = true;
        cancelAttempt();
        return;
    }
    Close();
}

void FTPLogin::onBrowse(wxCommandEvent&)
{
    wxString sites;
    for (const std::string& site : freeSpaceSites())
        sites += (sites.empty() ? "" : "\r\n") + fromUtf8(site);
    {
        platform::StayAlive::Handler handler(m_stay);
        platform::showMessage(this, sites, platform::MsgButtons::Ok, platform::MsgIcon::None,
                              wxString::FromUTF8("申请空间的网站"));
    }
}

void FTPLogin::onSettings(wxCommandEvent&)
{
    // Usable after a save as well, so that a typo can be put right in the same run.
    if (wxTopLevelWindow* open = platform::loadedWindow("setftp1")) {
        open->Show();
        open->Raise();
        return;
    }
    (new setftp1(m_state, m_provider))->Show();
}

void FTPLogin::onClose(wxCloseEvent&)
{
    // With a message box up or the worker connecting, the attempt is given up and
    // the dialog goes once that is over.
    if (!m_stay.destroy())
        cancelAttempt();
}

} // namespace lumora::vault
