#include "library/ui/phrase_window.h"

#include <initializer_list>

#include <wx/fontenum.h>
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

const wxString kName = "speak";
constexpr long kFixedBorder = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxCLIP_CHILDREN;

// The phrases are set in 宋体 10.5 pt; where that face is missing, the nearest
// Chinese face the system has.
wxFont phraseFont()
{
    wxFontInfo info(10.5);
    for (const char* face : {"宋体", "SimSun", "NSimSun", "WenQuanYi Zen Hei", "Noto Sans CJK SC", "Noto Serif CJK SC",
                             "AR PL UMing CN", "Droid Sans Fallback"}) {
        const wxString name = wxString::FromUTF8(face);
        if (wxFontEnumerator::IsValidFacename(name)) {
            info.FaceName(name);
            break;
        }
    }
    return wxFont(info.Encoding(wxFONTENCODING_CP936));
}

} // namespace

speak::speak(State& state)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("聊天用语"), wxDefaultPosition, wxDefaultSize, kFixedBorder, kName),
      m_state(state), m_scale(1.0), m_requested(1.0)
{
    buildMenus();
    // The box keeps its own place and size: a frame would otherwise stretch its
    // only child over the whole client area.
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { keepClientSize(); });
    Text1 = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxVSCROLL);
    Text1->SetFont(phraseFont());
    layout(platform::layoutScale(this));
    platform::followLayoutScale(this, m_requested, [this](const platform::TwipScale& scale) { layout(scale); });
    // The menu bar's height, and so the room left on the screen, follows a new
    // text size only once the toolkit has measured it again.
    platform::onRestyled(this, [this] { layout(m_requested); });

    platform::centreOnScreen(this);
    platform::setProgramIcon(this, m_state.appDir);
    m_openingOutcome = showSet(kPhraseFirstSet);
    Text1->SetBackgroundColour(platform::kWindowColour);
    Text1->SetForegroundColour(*wxWHITE);
}

void speak::layout(const platform::TwipScale& scale)
{
    // The phrases are drawn at the user's text size: the box grows with it, as
    // far as the screen allows.
    m_requested = scale;
    m_sizeRetries = 0;
    m_scale = platform::fittingScale(scale, this, {8655, 7395});
    SetClientSize(m_scale.size(8655, 7395));
    Text1->SetSize(wxRect(m_scale.point(0, 0), m_scale.size(8610, 7350)));
}

void speak::keepClientSize()
{
    // The menu bar takes its height from the text size some time after a
    // change, and the frame keeps its outer size meanwhile: the client area is
    // asked for again, a few times at most, should the window manager refuse.
    const wxSize wanted = m_scale.size(8655, 7395);
    if (GetClientSize() == wanted || m_sizeRetries >= 3)
        return;
    ++m_sizeRetries;
    CallAfter([this, wanted] {
        if (m_scale.size(8655, 7395) == wanted)
            SetClientSize(wanted);
    });
}

void speak::buildMenus()
{
    auto* bar = new wxMenuBar;
    sp1 = new wxMenu;
    ownsp1 = new wxMenu;
    const auto categories = phraseCategories();
    for (std::size_t row = 0; row < categories.size(); ++row) {
        const auto& category = categories[row];
        wxMenu* parent = category.menu == "sp1" ? sp1 : ownsp1;
        wxMenuItem* item = parent->Append(wxID_ANY, platform::fromUtf8(std::string(category.caption)));
        Bind(
            wxEVT_MENU, [this, row](wxCommandEvent&) { onCategory(row); }, item->GetId());
        m_categoryItems.push_back(item);
    }
    savesp2 = ownsp1->Append(wxID_ANY, wxString::FromUTF8("保存"));
    saveownsp3 = ownsp1->Append(wxID_ANY, wxString::FromUTF8("保存说明"));
    bar->Append(sp1, wxString::FromUTF8("聊天用语(&S)"));
    bar->Append(ownsp1, wxString::FromUTF8("自定义用语(&O)"));
    SetMenuBar(bar);

    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onSave(); }, savesp2->GetId());
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            platform::showMessage(
                this, wxString::FromUTF8("在自定义用语里，可以添加用户自已喜爱的东西，然后保存即可!\r\n"
                                         "注意一定要先选择自定义用语下面的自定义用语，然后用户添加完在保存!"));
        },
        saveownsp3->GetId());
}

wxMenuItem* speak::categoryItem(std::string_view identifier) const
{
    return categoryItemOf(phraseCategories(), m_categoryItems, identifier);
}

Outcome speak::showSet(std::string_view file)
{
    const LibraryText set = Speakload(file, libraryFolder(m_state.appDir));
    fillTextBox(Text1, set);
    m_shownFile = std::string(file);
    return set.outcome;
}

void speak::onCategory(std::size_t row)
{
    const std::string_view file = phraseCategories()[row].file;
    reportOutcome(this, showSet(file), file);
}

void speak::onSave()
{
    if (!saveTextBox(this, Text1, phraseCategories(), m_shownFile, kPhraseCustomSet, m_state.appDir))
        return;
    // The box now holds what the custom set holds.
    m_shownFile = kPhraseCustomSet;
    if (!m_savedNote)
        m_savedNote = std::make_unique<TitleNote>(this);
    m_savedNote->show(platform::fromUtf8(savedNote(kPhraseCustomSet)));
}

void showPhraseWindow(State& state)
{
    if (wxTopLevelWindow* open = platform::loadedWindow(kName)) {
        open->Show();
        open->Raise();
        return;
    }
    auto* window = new speak(state);
    window->Show();
    reportOutcome(window, window->openingOutcome(), kPhraseFirstSet);
}

} // namespace lumora::library
