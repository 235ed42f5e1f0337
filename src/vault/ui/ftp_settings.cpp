/*
 * Builds and runs the window that sets the program's default FTP address. The constructor creates
 * the controls, lays them out in twips at the window's current scale, fills them from the State's
 * ftp fields and binds the buttons. Later scale or style changes run the layout again on the same
 * controls. 设置 checks and saves the address through saveAddress, copies it into State only after
 * that save succeeded, and writes it into an open login dialog; 还原 refills the boxes from the
 * provider's defaults without saving. Closing goes through StayAlive, so a message box still on
 * screen returns before the window is destroyed.
 */
#include "vault/ui/ftp_settings.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcscreen.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/scaled_layout.h"
#include "platform/ui/window_life.h"
#include "vault/ui/ftp_login.h"

namespace lumora::vault {
namespace {

using platform::fromUtf8;
using platform::utf8;

const char* const kNote = "注意:添入此项后,该FTP地址即主页空间地址,成为本软件默认地址,在登入对话框中直接登入即可。"
                          "但是为了安全起见尽量不要添写密码。";

// Why a save was refused; the address stays in the boxes for the user to mend.
const char* refusal(SaveProblem problem)
{
    // Each problem has its own message; onSave calls this only when the problem is not None.
    switch (problem) {
    case SaveProblem::None: break;
    case SaveProblem::ControlCharacter: return kControlCharacterRefusal;
    case SaveProblem::FieldTooLong: return "主机、用户名和密码都不能超过30个字符!";
    case SaveProblem::NotInCodePage: return "主机或用户名中有无法保存的字符!";
    case SaveProblem::PasswordDoesNotFit: return "密码中有无法保存的字符,请换一个密码!";
    case SaveProblem::CannotWrite: return "无法写入ftp.txt,地址没有保存!";
    }
    // Reached for None and for any value outside the listed cases.
    return "";
}

} // namespace

// Builds lines greedily: a character joins the current line unless the line measured with it would
// pass width, in which case the line is ended first. The line must be non-empty before a break, so
// one character wider than width still gets a line of its own. An existing newline ends a line and
// restarts the measure. For example, with width 30 and glyphs 12 pixels wide, the third character
// gives 36 > 30, so each line holds two characters.
wxString wrapCharacters(const wxWindow& window, const wxString& text, int width)
{
    wxString wrapped;
    wxString line;
    for (const wxUniChar character : text) {
        if (character == '\n') {
            wrapped += line + '\n';
            line.clear();
            continue;
        }
        if (!line.empty() && window.GetTextExtent(line + character).x > width) {
            wrapped += line + '\n';
            line.clear();
        }
        line += character;
    }
    // The last line gets no trailing newline.
    return wrapped + line;
}

void showWrapped(wxStaticText& label, const wxString& text, int width)
{
    label.SetLabelText(wrapCharacters(label, text, width));
    // Clearing the old minimum first lets the label shrink when the new text needs fewer lines
    // than before.
    label.SetMinSize(wxDefaultSize);
    label.InvalidateBestSize();
    // The toolkit may space lines closer than a line of the font.
    wxScreenDC dc;
    dc.SetFont(label.GetFont());
    wxSize least = dc.GetMultiLineTextExtent(label.GetLabelText());
    // IncTo keeps the larger value in each dimension, so neither the font's own line height nor
    // the toolkit's measure is cut off.
    least.IncTo(label.GetBestSize());
    label.SetMinSize(least);
}

// Order matters: build creates the controls and sizers, layout sizes them, and only then are the
// scale and restyle callbacks registered, both of which call layout on controls that must already
// exist.
setftp1::setftp1(State& state, const FtpProvider& provider)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8("设置FTP地址"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxDIALOG_NO_PARENT, "setftp1"),
      m_state(state), m_provider(provider), m_scale(platform::layoutScale(this))
{
    build();
    layout(m_scale);
    platform::followLayoutScale(this, m_scale, [this](const platform::TwipScale& scale) { layout(scale); });
    platform::onRestyled(this, [this] {
        // A new text size reached the controls' measures after the layout.
        m_sizing.apply(m_scale, this);
        // A full layout runs only when what the controls need has changed; otherwise applying the
        // measures again is enough.
        if (GetSizer()->GetMinSize() != m_laidOutFor)
            layout(m_scale);
    });
    for (wxWindow* window : std::initializer_list<wxWindow*>{this, Frame1, Frame2, Frame3, Label1, Label2, Label3,
                                                             Label4, ConnectionsLabel, Encrypt})
        window->SetBackgroundColour(platform::kWindowColour);
    Text1->ChangeValue(fromUtf8(m_state.ftphost));
    Text2->ChangeValue(fromUtf8(m_state.ftppass));
    Text3->ChangeValue(fromUtf8(m_state.ftpuser));
    // A stored count outside 1..kMostConnections is clamped, so 0 selects the first entry and any
    // larger number the last; the choice index is the count minus one.
    Connections->SetSelection(std::clamp(m_state.ftpconnections, 1, kMostConnections) - 1);
    Encrypt->SetValue(m_state.ftpencrypt);
    platform::centreOnScreen(this);
    platform::setProgramIcon(this, m_state.appDir);

    Bind(wxEVT_CLOSE_WINDOW, &setftp1::onClose, this);
    Command1->Bind(wxEVT_BUTTON, &setftp1::onSave, this);
    Command2->Bind(wxEVT_BUTTON, &setftp1::onRestore, this);
    // Close goes through onClose, so 取消 ends the window the same way as the title bar.
    Command3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    Encrypt->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        // Only ticking warns. The handler holds the window while the box is up, so a close
        // meanwhile waits until it returns.
        if (!event.IsChecked())
            return;
        platform::StayAlive::Handler handler(m_stay);
        platform::showMessage(this, wxString::FromUTF8(kForgottenPassphraseWarning), platform::MsgButtons::Ok,
                              platform::MsgIcon::Exclamation, "Note");
    });
}

// The window's design, in twips: its margins, the labels' column and the text
// boxes, and the measure of the note.
constexpr int kMargin = 150;
constexpr int kInner = 60;
constexpr int kLabelWidth = 840;
constexpr int kBoxWidth = 3600;
constexpr int kBoxHeight = 420;
// The note wraps at this measure, turned into pixels by the scale in layout.
constexpr int kNoteWidth = 4800;

// Adds everything top-down to one vertical sizer. Margins and minimums are recorded in m_sizing in
// twips and only become pixels when layout applies them at a scale.
void setftp1::build()
{
    auto& sizing = m_sizing;
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Creates one captioned frame holding a right-aligned label and a text box that takes the
    // remaining width, and hands the new widgets back through the reference parameters so they
    // land in the named members.
    const auto frame = [&](wxStaticBox*& box, const char* title, wxStaticText*& label, const char* caption,
                           wxTextCtrl*& text, long style) {
        auto* sizer = new wxStaticBoxSizer(wxHORIZONTAL, this, title);
        box = sizer->GetStaticBox();
        label = new wxStaticText(box, wxID_ANY, wxString::FromUTF8(caption), wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
        text = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
        sizing.atLeast(label, kLabelWidth, -1);
        // A box's own measure comes too early inside a frame, before its text's
        // size is known: its height is given.
        sizing.atLeast(text, kBoxWidth, kBoxHeight);
        sizing.border(sizer->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL), kInner);
        sizing.border(sizer->Add(text, 1, wxALIGN_CENTER_VERTICAL | wxALL), kInner);
        sizing.border(top->Add(sizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);
    };
    // Host, user name, password: the order of the login dialog.
    frame(Frame1, "URL", Label1, "主机:", Text1, 0);
    // Both the user name and the password boxes mask what is typed.
    frame(Frame3, "USER", Label4, "用户名:", Text3, wxTE_PASSWORD);
    frame(Frame2, "PSWD", Label2, "密码:", Text2, wxTE_PASSWORD);

    // Hosts limit the connections of one address, and a café's machines share one.
    auto* connections = new wxBoxSizer(wxHORIZONTAL);
    ConnectionsLabel = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("同时连接:"));
    wxArrayString counts;
    // The entries run from 1 to kMostConnections, so a selection index is the count minus one.
    for (int count = 1; count <= kMostConnections; ++count)
        counts.push_back(wxString::Format("%d", count));
    Connections =
        new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, counts, 0, wxDefaultValidator, "Connections");
    sizing.border(connections->Add(ConnectionsLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT), 90);
    connections->Add(Connections, 0, wxALIGN_CENTER_VERTICAL);
    sizing.border(top->Add(connections, 0, wxLEFT | wxRIGHT | wxTOP), kMargin);

    // Off unless the user ticks it, each time: in a café the next customer
    // reads whatever is saved here.
    SavePassword = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8(kSavePasswordCaption), wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, "SavePassword");
    SavePassword->SetValue(false);
    sizing.border(top->Add(SavePassword, 0, wxLEFT | wxRIGHT | wxTOP), kMargin);
    Encrypt = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("加密网上的聊天记录"), wxDefaultPosition, wxDefaultSize,
                             0, wxDefaultValidator, "Encrypt");
    sizing.border(top->Add(Encrypt, 0, wxLEFT | wxRIGHT | wxTOP), kMargin);

    // Left empty here: the note is filled and wrapped in layout, since its wrap width depends on
    // the scale.
    Label3 = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizing.border(top->Add(Label3, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP), kMargin);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    Command1 = new wxButton(this, wxID_ANY, wxString::FromUTF8("设置"));
    Command2 = new wxButton(this, wxID_ANY, wxString::FromUTF8("还原"));
    Command3 = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消"));
    sizing.border(buttons->Add(Command1, 0, wxRIGHT), kMargin);
    sizing.border(buttons->Add(Command2, 0, wxRIGHT), kMargin);
    buttons->Add(Command3);
    // Esc acts as the 取消 button.
    SetEscapeId(wxID_CANCEL);
    sizing.border(top->Add(buttons, 0, wxALIGN_CENTER | wxALL), kMargin);
    SetSizer(top);
}

// Can run at any time: stores the scale, turns the twip measures into pixels, evens out the label
// column, rewraps the note, then recomputes the window's minimum and records it in m_laidOutFor
// for the restyle check.
void setftp1::layout(const platform::TwipScale& scale)
{
    m_scale = scale;
    m_sizing.apply(scale, this);
    // One column of labels: the three boxes line up whatever the captions need.
    wxSize labels(0, -1);
    for (const wxStaticText* label : {Label1, Label2, Label4})
        labels.x = std::max(labels.x, label->GetMinSize().x);
    // Label3 is left out: it is the note, not a caption.
    for (wxStaticText* label : {Label1, Label2, Label4})
        label->SetMinSize(labels);
    showWrapped(*Label3, wxString::FromUTF8(kNote), scale.px(kNoteWidth));
    // Dropping the previous minimum lets SetSizeHints shrink the window when the new scale is
    // smaller.
    SetMinSize(wxDefaultSize);
    GetSizer()->SetSizeHints(this);
    m_laidOutFor = GetSizer()->GetMinSize();
    Layout();
}

void setftp1::onSave(wxCommandEvent&)
{
    // Exactly as typed: trailing spaces in the host are part of what is saved.
    const FtpAddress address{utf8(Text1->GetValue()), utf8(Text3->GetValue()), utf8(Text2->GetValue()),
                             Connections->GetSelection() + 1, Encrypt->GetValue()};
    // Whether the password goes into the file depends on the SavePassword tick; on any problem
    // State and the boxes stay as they are.
    const SaveProblem problem = saveAddress(m_state, address, SavePassword->GetValue());
    if (problem != SaveProblem::None) {
        // Held while the message box is up, so a close meanwhile waits until it returns.
        platform::StayAlive::Handler handler(m_stay);
        platform::showMessage(this, wxString::FromUTF8(refusal(problem)), platform::MsgButtons::Ok,
                              platform::MsgIcon::Exclamation, "Note");
        return;
    }
    // Only a save that reached the file counts.
    m_state.ftpset = true;
    // State takes the typed password whatever SavePassword says; only saveAddress sees that tick.
    m_state.ftphost = address.host;
    m_state.ftpuser = address.user;
    m_state.ftppass = address.password;
    m_state.ftpconnections = address.connections;
    m_state.ftpencrypt = address.encrypt;
    // The login dialog, if open, is found by its window name and given the boxes' values as typed.
    if (auto* login = dynamic_cast<FTPLogin*>(platform::loadedWindow("FTPLogin")))
        login->fillAddress(Text1->GetValue(), Text3->GetValue(), Text2->GetValue());
    // Even a forced close goes through onClose and m_stay.
    Close(true);
}

// Only refills the controls: nothing is saved or made current until 设置, and SavePassword keeps its
// state.
void setftp1::onRestore(wxCommandEvent&)
{
    Text1->ChangeValue(fromUtf8(m_provider.host));
    Text3->ChangeValue(fromUtf8(std::string(kPlaceholderUser)));
    Text2->ChangeValue(fromUtf8(std::string(kPlaceholderPassword)));
    Connections->SetSelection(kDefaultConnections - 1);
    Encrypt->SetValue(false);
}

// Never vetoes: m_stay destroys the window now, or once a running message box has returned.
void setftp1::onClose(wxCloseEvent&)
{
    m_stay.destroy();
}

} // namespace lumora::vault
