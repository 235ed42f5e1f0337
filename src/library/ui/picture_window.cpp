#include "library/ui/picture_window.h"

#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/fontenum.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "library/ui/library_messages.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/scaled_layout.h"
#include "platform/ui/window_life.h"

namespace lumora::library {
namespace {

const wxString kName = "Oicqpicture";
constexpr long kFixedBorder = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxCLIP_CHILDREN;

// Font size limits: a step up only from below 13 points, a step down only from above 8.
constexpr double kLargestToGrowFrom = 13.0;
constexpr double kSmallestToShrinkFrom = 8.0;

// Character art is drawn in columns: every ASCII character takes one and every
// Chinese character two, as in 宋体. The platform's default face is proportional
// and would tear the pictures apart, so a fixed-pitch face of the default size.
wxFont pictureFont(const wxFont& base)
{
    wxFont font = base;
    for (const char* face : {"宋体", "SimSun", "NSimSun", "WenQuanYi Zen Hei Mono"}) {
        const wxString name = wxString::FromUTF8(face);
        if (wxFontEnumerator::IsValidFacename(name) && font.SetFaceName(name))
            return font;
    }
    font.SetFamily(wxFONTFAMILY_TELETYPE);
    return font;
}

} // namespace

Oicqpicture::Oicqpicture(State& state)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("OICQ字符集"), wxDefaultPosition, wxDefaultSize, kFixedBorder,
              kName),
      m_state(state), m_scale(1.0), m_requested(1.0)
{
    buildMenus();
    // The box keeps its own place and size: a frame would otherwise stretch its
    // only child over the whole client area.
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { keepClientSize(); });
    Text1 = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxVSCROLL);
    layout(platform::layoutScale(this));
    platform::followLayoutScale(this, m_requested, [this](const platform::TwipScale& scale) { layout(scale); });
    // The menu bar's height, and so the room left on the screen, follows a new
    // text size only once the toolkit has measured it again.
    platform::onRestyled(this, [this] { layout(m_requested); });

    platform::centreOnScreen(this);
    platform::setProgramIcon(this, m_state.appDir);
    Text1->SetFont(pictureFont(Text1->GetFont()));
    Text1->SetForegroundColour(*wxWHITE);
    Text1->SetBackgroundColour(platform::kWindowColour);
    m_openingOutcome = showSet(kPictureFirstSet);
}

void Oicqpicture::layout(const platform::TwipScale& scale)
{
    // Pictures are drawn in columns of the user's text size: the box grows with
    // it, so that a line wraps where it did, as far as the screen allows.
    m_requested = scale;
    m_sizeRetries = 0;
    m_scale = platform::fittingScale(scale, this, {9225, 6855});
    SetClientSize(m_scale.size(9225, 6855));
    Text1->SetSize(wxRect(m_scale.point(0, 45), m_scale.size(9195, 6765)));
}

void Oicqpicture::keepClientSize()
{
    // The menu bar takes its height from the text size some time after a
    // change, and the frame keeps its outer size meanwhile: the client area is
    // asked for again, a few times at most, should the window manager refuse.
    const wxSize wanted = m_scale.size(9225, 6855);
    if (GetClientSize() == wanted || m_sizeRetries >= 3)
        return;
    ++m_sizeRetries;
    CallAfter([this, wanted] {
        if (m_scale.size(9225, 6855) == wanted)
            SetClientSize(wanted);
    });
}

void Oicqpicture::buildMenus()
{
    auto* bar = new wxMenuBar;
    pict1 = new wxMenu;
    other1 = new wxMenu;
    ownpict = new wxMenu;
    const auto categories = pictureCategories();
    for (std::size_t row = 0; row < categories.size(); ++row) {
        const auto& category = categories[row];
        wxMenu* parent = category.menu == "pict1" ? pict1 : category.menu == "other1" ? other1 : ownpict;
        wxMenuItem* item = parent->Append(wxID_ANY, platform::fromUtf8(std::string(category.caption)));
        Bind(
            wxEVT_MENU, [this, row](wxCommandEvent&) { onCategory(row); }, item->GetId());
        m_categoryItems.push_back(item);
    }
    saveown = ownpict->Append(wxID_ANY, wxString::FromUTF8("保存"));
    savespeaker = ownpict->Append(wxID_ANY, wxString::FromUTF8("保存说明"));

    trte = new wxMenu;
    allii = trte->Append(wxID_ANY, wxString::FromUTF8("全选"));
    co1 = trte->Append(wxID_ANY, wxString::FromUTF8("复制"));

    colo1 = new wxMenu;
    setcolo1 = colo1->Append(wxID_ANY, wxString::FromUTF8("设置前景"));
    setbackcolor1 = colo1->Append(wxID_ANY, wxString::FromUTF8("设置背景"));

    fo1 = new wxMenu;
    fontbolt1 = fo1->AppendCheckItem(wxID_ANY, wxString::FromUTF8("粗体"));
    addfont1 = fo1->Append(wxID_ANY, wxString::FromUTF8("增大字体"));
    mixfont1 = fo1->Append(wxID_ANY, wxString::FromUTF8("减小字体"));

    bar->Append(pict1, wxString::FromUTF8("图形"));
    bar->Append(other1, wxString::FromUTF8("图形二"));
    bar->Append(ownpict, wxString::FromUTF8("自定义图形"));
    bar->Append(trte, wxString::FromUTF8("选择"));
    bar->Append(colo1, wxString::FromUTF8("颜色"));
    bar->Append(fo1, wxString::FromUTF8("字体"));
    SetMenuBar(bar);

    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onSave(); }, saveown->GetId());
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            platform::showMessage(
                this, wxString::FromUTF8("在自定义用图形，可以添加用户自已喜爱的图形，然后保存即可!\r\n"
                                         "注意一定要先选择自定义用语下面的自定义图形，然后用户添加完在保存!"));
        },
        savespeaker->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Text1->SelectAll(); }, allii->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onCopy(); }, co1->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onColour(true); }, setcolo1->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onColour(false); }, setbackcolor1->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onBold(); }, fontbolt1->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onFontStep(+1); }, addfont1->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onFontStep(-1); }, mixfont1->GetId());
}

wxMenuItem* Oicqpicture::categoryItem(std::string_view identifier) const
{
    return categoryItemOf(pictureCategories(), m_categoryItems, identifier);
}

Outcome Oicqpicture::showSet(std::string_view file)
{
    const LibraryText set = Charload(file, libraryFolder(m_state.appDir));
    fillTextBox(Text1, set);
    m_shownFile = std::string(file);
    return set.outcome;
}

void Oicqpicture::onCategory(std::size_t row)
{
    const std::string_view file = pictureCategories()[row].file;
    reportOutcome(this, showSet(file), file);
}

void Oicqpicture::onSave()
{
    if (!saveTextBox(this, Text1, pictureCategories(), m_shownFile, kPictureCustomSet, m_state.appDir))
        return;
    // The box now holds what the custom set holds.
    m_shownFile = kPictureCustomSet;
    if (!m_savedNote)
        m_savedNote = std::make_unique<TitleNote>(this);
    m_savedNote->show(platform::fromUtf8(savedNote(kPictureCustomSet)));
}

void Oicqpicture::onCopy()
{
    const wxString selected = Text1->GetStringSelection();
    wxLogNull quiet; // a clipboard that cannot be opened is reported below, once
    if (wxTheClipboard->Open()) {
        const bool put = wxTheClipboard->SetData(new wxTextDataObject(selected));
        wxTheClipboard->Close();
        if (put)
            return;
    }
    platform::showMessage(this, wxString::FromUTF8("无法使用剪贴板，文字没有复制。"), platform::MsgButtons::Ok,
                          platform::MsgIcon::Exclamation);
}

void Oicqpicture::onColour(bool foreground)
{
    // Cancelling, or a colour the dialog cannot give, changes nothing and says nothing.
    wxColourDialog dialog(this);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxColour colour = dialog.GetColourData().GetColour();
    if (!colour.IsOk())
        return;
    if (foreground)
        Text1->SetForegroundColour(colour);
    else
        Text1->SetBackgroundColour(colour);
    Text1->Refresh();
}

void Oicqpicture::onBold()
{
    // The font is the truth: the menu may or may not have toggled the check
    // mark already, depending on how the command arrived.
    wxFont font = Text1->GetFont();
    const bool bold = font.GetWeight() >= wxFONTWEIGHT_BOLD;
    font.SetWeight(bold ? wxFONTWEIGHT_NORMAL : wxFONTWEIGHT_BOLD);
    fontbolt1->Check(!bold);
    Text1->SetFont(font);
}

void Oicqpicture::onFontStep(int step)
{
    wxFont font = Text1->GetFont();
    const double size = font.GetFractionalPointSize();
    if (step > 0 ? size >= kLargestToGrowFrom : size <= kSmallestToShrinkFrom)
        return;
    font.SetFractionalPointSize(size + step);
    Text1->SetFont(font);
}

void showPictureWindow(State& state)
{
    if (wxTopLevelWindow* open = platform::loadedWindow(kName)) {
        open->Show();
        open->Raise();
        return;
    }
    auto* window = new Oicqpicture(state);
    window->Show();
    window->Text1->SetFocus();
    reportOutcome(window, window->openingOutcome(), kPictureFirstSet);
}

} // namespace lumora::library
