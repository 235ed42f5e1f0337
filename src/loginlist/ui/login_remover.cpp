#include "loginlist/ui/login_remover.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include <wx/combobox.h>
#include <wx/dcscreen.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "loginlist/oicq_config.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/utf8_path.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace lumora::loginlist {
namespace {

using namespace texts;

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

const char* const kFrameCaption = "OICQ登录号去除器";
const char* const kNumberLabel = "用户号码:";
const char* const kDeleteOne = "删除一个";
const char* const kDeleteAll = "全部删除";
const char* const kLookupCaption = "手动查找";
const char* const kRemoveCaption = "册除";
const char* const kHelpCaption = "帮助";
const char* const kPathLabel = "打开OICQ默认路径:";

wxString text(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

constexpr int kFrameLeft = 90;
constexpr int kFrameTop = 720;

// The best size a new native control of a kind takes with `font`: the toolkit
// reports a control's best size for a new font only later, a new control's at once.
template <class Control> wxSize newControlSize(wxWindow* parent, const wxFont& font, const wxString& label)
{
    auto* holder = new wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(1, 1));
    holder->Hide();
    holder->SetFont(font);
    const wxSize size = (new Control(holder, wxID_ANY, label))->GetBestSize();
    holder->Destroy();
    return size;
}

// Gives a label or option button `font`, stepped down to fit `room`, and the size
// it then takes: its caption's extent and the room around it that a new control
// of its kind takes.
template <class Control> void fitCaption(Control* control, const wxSize& room, const wxFont& font)
{
    wxScreenDC dc;
    dc.SetFont(font);
    const wxSize margin = newControlSize<Control>(control->GetParent(), font, control->GetLabel()) -
                          dc.GetMultiLineTextExtent(control->GetLabel());
    platform::fitToRoom(control, room, font, margin);
}

} // namespace

LoginRemover::LoginRemover(wxWindow* mainWindow, State& state, const platform::TwipScale& scale)
    : m_window(mainWindow), m_state(state)
{
    // The frame comes first so that the controls drawn over it stay on top.
    Frame1_0 =
        new wxStaticBox(m_window, wxID_ANY, text(kFrameCaption), wxDefaultPosition, wxDefaultSize, 0, "Frame1_0");

    const wxIconBundle icons = platform::loadProgramIcons(m_state.appDir);
    if (icons.IsOk())
        m_picture = wxBitmap(icons.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER));
    if (!m_picture.IsOk())
        m_picture = platform::loadSkin({}, wxSize(32, 32));
    Image1 = new wxStaticBitmap(m_window, wxID_ANY, m_picture, wxDefaultPosition, wxDefaultSize, 0, "Image1");

    Label1 = new wxStaticText(m_window, wxID_ANY, text(kNumberLabel), wxDefaultPosition, wxDefaultSize, 0, "Label1");
    platform::useNarrowComboPadding();
    Combo1 = new wxComboBox(m_window, wxID_ANY, text(kNotLookedUp), wxDefaultPosition, wxDefaultSize, 0, nullptr,
                            wxCB_DROPDOWN, wxDefaultValidator, "Combo1");
    Option1 = new wxRadioButton(m_window, wxID_ANY, text(kDeleteOne), wxDefaultPosition, wxDefaultSize, wxRB_GROUP,
                                wxDefaultValidator, "Option1");
    Option2 = new wxRadioButton(m_window, wxID_ANY, text(kDeleteAll), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "Option2");
    Option1->SetValue(true);
    Frame1_1 = new wxStaticLine(m_window, wxID_ANY, wxDefaultPosition, wxSize(60, 4), wxLI_HORIZONTAL, "Frame1_1");

    Label5 = new LabelButton(m_window, text(kLookupCaption), wxDefaultPosition, wxDefaultSize);
    Label6 = new LabelButton(m_window, text(kRemoveCaption), wxDefaultPosition, wxDefaultSize);
    Label7 = new LabelButton(m_window, text(kHelpCaption), wxDefaultPosition, wxDefaultSize);
    Label5->SetName("Label5");
    Label6->SetName("Label6");
    Label7->SetName("Label7");
    Shape2 = Label5;
    Shape3 = Label6;
    Shape4 = Label7;
    const wxWeakRef<LoginRemover> self(this);
    const auto act = [self](void (LoginRemover::*action)()) {
        return [self, action] {
            if (self)
                (self.get()->*action)();
        };
    };
    Label5->onClick(act(&LoginRemover::manualLookup));
    Label6->onClick(act(&LoginRemover::removeNumbers));
    Label7->onClick(act(&LoginRemover::showHelp));

    Label2 = new wxStaticText(m_window, wxID_ANY, text(kPathLabel), wxDefaultPosition, wxDefaultSize, 0, "Label2");
    Shape1 = new Shape(m_window, wxDefaultPosition, wxDefaultSize);
    Shape1->SetName("Shape1");
    Text1 = new wxTextCtrl(m_window, wxID_ANY, text(kDefaultPath), wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                           wxDefaultValidator, "Text1");

    for (wxWindow* window : std::initializer_list<wxWindow*>{Frame1_0, Frame1_1, Label1, Label2, Option1, Option2})
        window->SetBackgroundColour(platform::kWindowColour);

    layout(scale);

    Combo1->Bind(wxEVT_COMBOBOX, [self](wxCommandEvent& event) {
        if (self)
            self->onComboChosen(event);
    });
}

void LoginRemover::layout(const platform::TwipScale& scale)
{
    const auto pxPoint = [&scale](int left, int top) { return scale.point(left, top); };
    const auto pxSize = [&scale](int width, int height) { return scale.size(width, height); };
    // The frame's children are placed in twips from the frame's own corner.
    const auto inFrame = [&scale](int left, int top) { return scale.point(kFrameLeft + left, kFrameTop + top); };
    const wxFont font = m_window->GetFont();

    Frame1_0->SetFont(font);
    Frame1_0->SetSize(wxRect(pxPoint(kFrameLeft, kFrameTop), pxSize(3705, 2175)));
    Image1->SetBitmap(platform::scaledSkin(m_picture, scale));
    Image1->SetSize(wxRect(inFrame(180, 360), pxSize(465, 510)));

    // Labels and option buttons take the room their captions need.
    const wxSize unlimited(INT_MAX / 2, INT_MAX / 2);
    fitCaption<wxStaticText>(Label1, unlimited, font);
    Label1->Move(inFrame(720, 495));
    fitCaption<wxRadioButton>(Option1, unlimited, font);
    Option1->Move(inFrame(585, 1125));
    fitCaption<wxRadioButton>(Option2, unlimited, font);
    Option2->Move(inFrame(1800, 1125));
    const int comboHeight = newControlSize<wxComboBox>(m_window, font, Combo1->GetValue()).y;
    // The number box's text keeps the text size it was first drawn at until its
    // style changes: it is given another font for a moment.
    Combo1->SetFont(font.Smaller());
    Combo1->SetFont(font);
    Combo1->SetSize(wxRect(inFrame(1665, 450), wxSize(scale.px(1725), comboHeight)));
    Frame1_1->SetSize(wxRect(inFrame(45, 1575), pxSize(3570, 60)));

    for (auto [button, left] : {std::pair{Label5, 315}, std::pair{Label6, 1395}, std::pair{Label7, 2475}}) {
        button->SetSize(wxRect(inFrame(left, 1800), pxSize(870, 240)));
        button->fitCaption(font);
    }

    // The path label keeps to the room above the path box's frame, and a line of
    // the path to the box's height, whatever the user's text size.
    fitCaption<wxStaticText>(Label2, pxSize(3705, 3420 - 3195), font);
    Label2->Move(pxPoint(135, 3195));
    Shape1->SetSize(wxRect(pxPoint(90, 3420), pxSize(3795, 285)));
    Text1->SetSize(wxRect(pxPoint(135, 3465), pxSize(3705, 210)));
    Text1->SetFont(platform::fittedFont(font, text(kDefaultPath), wxSize(INT_MAX / 2, Text1->GetSize().y)));
}

void LoginRemover::startmain()
{
    for (LabelButton* button : {Label7, Label6, Label5})
        button->setRestingLook();
}

wxWindow* LoginRemover::dialogParent() const
{
    return wxGetTopLevelParent(m_window);
}

void LoginRemover::pathNotFound()
{
    platform::showMessage(dialogParent(), text(kPathNotFound), MsgButtons::Ok, MsgIcon::Information, "Note");
}

void LoginRemover::chooseNumber(int index)
{
    if (index < 0 || index >= static_cast<int>(Combo1->GetCount()))
        return;
    m_state.qqnumber = platform::utf8(Combo1->GetString(static_cast<unsigned>(index)));
    m_qqchosen = true;
}

void LoginRemover::onComboChosen(wxCommandEvent& event)
{
    chooseNumber(event.GetSelection());
}

bool LoginRemover::readList(const std::string& folder)
{
    m_datline.clear();
    Combo1->Clear();

    const Reading reading = readNumberList(folder);
    if (!reading.fileRead) {
        pathNotFound();
        return false;
    }
    m_datloaded = true;
    m_datline = reading.line;
    if (!reading.slots) {
        pathNotFound();
        return false;
    }
    for (const std::string& slot : *reading.slots)
        Combo1->Append(platform::fromUtf8(slot));
    Combo1->SetValue(Combo1->GetString(0));
    Combo1->SetSelection(0);
    chooseNumber(0);
    // The number list comes first when the user tabs through the window.
    const wxWindowList& siblings = Combo1->GetParent()->GetChildren();
    if (!siblings.empty() && siblings.front() != Combo1)
        Combo1->MoveBeforeInTabOrder(siblings.front());
    return true;
}

void LoginRemover::opendat()
{
    // The search leaves the folder it found, "...\DAT\" in any letter case.
    const std::string found = m_state.oicqpath;
    if (!readList(found))
        return;
    const auto installation = installationFolderOf(found);
    if (!installation) {
        pathNotFound();
        return;
    }
    m_state.oicqpath = *installation;
}

void LoginRemover::manualLookup()
{
    wxFileDialog dialog(dialogParent(), text(kDialogTitle), wxEmptyString, wxEmptyString, text(kDialogFilter),
                        wxFD_OPEN);
    if (const auto start = platform::hostPath(platform::utf8(Text1->GetValue()))) {
        std::error_code ec;
        if (fs::is_directory(*start, ec))
            dialog.SetDirectory(wxString(start->native()));
        else if (fs::is_directory(start->parent_path(), ec))
            dialog.SetDirectory(wxString(start->parent_path().native()));
    }
    // Every lookup opens a fresh dialog, so a cancel never brings back the file of
    // an earlier lookup.
    const bool chosen = dialog.ShowModal() == wxID_OK;
    const wxString hostFile = chosen ? dialog.GetPath() : wxString();
    if (hostFile.empty()) {
        platform::showMessage(dialogParent(), text(kNoFileChosen), MsgButtons::Ok, MsgIcon::Information, "NOTE");
        return;
    }
    const auto fileName = platform::windowsPath(platform::utf8Path(hostFile.utf8_string()));
    if (!fileName) {
        pathNotFound();
        return;
    }

    m_state.oicqpath.clear();
    const auto folder = getpath(*fileName);
    if (!folder) {
        pathNotFound();
        return;
    }
    m_state.oicqpath = *folder;
    if (!readList(m_state.oicqpath + "\\dat"))
        return;
    Text1->SetValue(platform::fromUtf8(*fileName));
    // The list stays read, but a program that will not start is a failed step.
    if (!m_state.launchProgram || !m_state.launchProgram(*fileName))
        pathNotFound();
}

std::vector<std::string> LoginRemover::entries() const
{
    std::vector<std::string> result;
    for (unsigned i = 0; i < Combo1->GetCount(); ++i)
        result.push_back(platform::utf8(Combo1->GetString(i)));
    return result;
}

void LoginRemover::removeNumbers()
{
    const wxString shown = Combo1->GetValue();
    if (shown.empty() || shown == text(kPleaseChoose) || !m_datloaded) {
        platform::showMessage(dialogParent(), text(kNothingChosen), MsgButtons::Ok, MsgIcon::Information, "Note");
        return;
    }
    if (Option1->GetValue())
        deleteOne();
    else
        deleteAll();
}

void LoginRemover::deleteOne()
{
    if (platform::showMessage(dialogParent(), text(kReallyDeleteOne), MsgButtons::YesNo, MsgIcon::Information,
                              "Note") != MsgAnswer::Yes)
        return;
    // A typed number is no chosen entry, even when it reads like one: nothing is removed, nothing said.
    const int selected = Combo1->GetSelection();
    if (selected == wxNOT_FOUND || Combo1->GetString(static_cast<unsigned>(selected)) != Combo1->GetValue())
        return;
    std::vector<std::string> remaining = entries();
    remaining.erase(remaining.begin() + selected);
    // A failed rewrite ends silently; the list only loses the entry once the file has lost it too.
    if (!writeNumberList(m_state.oicqpath, remaining))
        return;
    m_saved = *savedat(remaining);
    Combo1->Delete(static_cast<unsigned>(selected));
    Combo1->SetSelection(wxNOT_FOUND);
    Combo1->SetValue(wxString());
}

void LoginRemover::deleteAll()
{
    if (platform::showMessage(dialogParent(), text(kReallyDeleteAll), MsgButtons::YesNo, MsgIcon::Information,
                              "Note") != MsgAnswer::Yes)
        return;
    // A file that cannot be deleted ends silently. Once it is gone, the list goes too,
    // so that a later "删除一个" cannot write the removed numbers back.
    if (deleteNumberList(m_state.oicqpath))
        Combo1->Clear();
}

void LoginRemover::showHelp()
{
    platform::showMessage(dialogParent(), text(kRemovalHelp), MsgButtons::Ok, MsgIcon::None, "Note");
}

} // namespace lumora::loginlist
