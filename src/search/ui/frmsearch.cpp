#include "search/ui/frmsearch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "platform/ui/accessible.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_life.h"
#include "search/drive_search.h"

namespace lumora::search {

std::vector<wxString> wrapText(wxDC& dc, const wxString& text, int width)
{
    std::vector<wxString> lines;
    wxString rest = text;
    while (!rest.empty()) {
        wxArrayInt extents;
        dc.GetPartialTextExtents(rest, extents);
        std::size_t fit = 0;
        while (fit < extents.size() && extents[fit] <= width)
            ++fit;
        if (fit >= rest.length()) {
            lines.push_back(rest);
            break;
        }
        std::size_t cut = fit;
        const std::size_t space = rest.rfind(' ', fit);
        if (space != wxString::npos && space > 0)
            cut = space;
        if (cut == 0)
            cut = 1;
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(cut);
        rest.Trim(false);
    }
    return lines;
}

namespace {

// Designed size of the picture, kept when the skin cannot be loaded.
const wxSize kPictureSize = platform::pxSize(5685, 4065);

// The picture area: the skin, with the window's labels drawn over it so that the
// picture shows around their letters.
class SkinPicture : public wxWindow {
public:
    SkinPicture(wxWindow* parent, const wxBitmap& skin, std::vector<const PictureLabel*> labels)
        : wxWindow(parent, wxID_ANY, wxPoint(0, 0), skin.GetSize(), wxBORDER_NONE, "Picture1"), m_skin(skin),
          m_labels(std::move(labels))
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &SkinPicture::onPaint, this);
    }

    void setSkin(const wxBitmap& skin)
    {
        m_skin = skin;
        SetSize(skin.GetSize());
        Refresh();
    }

private:
    void onPaint(wxPaintEvent&)
    {
        wxAutoBufferedPaintDC dc(this);
        dc.DrawBitmap(m_skin, 0, 0);
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        for (const PictureLabel* label : m_labels) {
            dc.SetFont(label->font.IsOk() ? label->font : GetFont());
            if (!label->wrap) {
                dc.DrawText(label->text, label->box.GetTopLeft());
                continue;
            }
            // Whole lines only, as many as the box holds, and always the first.
            const int lineHeight = dc.GetCharHeight();
            const int lines = std::max(1, label->box.height / lineHeight);
            int y = label->box.y;
            int drawn = 0;
            for (const wxString& line : wrapText(dc, label->text, label->box.width)) {
                if (drawn++ == lines)
                    break;
                dc.DrawText(line, label->box.x, y);
                y += lineHeight;
            }
        }
    }

    wxBitmap m_skin;
    std::vector<const PictureLabel*> m_labels;
};

} // namespace

frmsearch::frmsearch(State& state, std::function<void()> showMain)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
              "frmsearch"),
      Timer1(this), m_state(state), m_showMain(std::move(showMain)), m_scale(platform::layoutScale(this))
{
    m_state.notfound = true;

    Label1.text = wxString::FromUTF8("搜索本地的OICQ");
    lbltime.text = "Start";
    lbltime.wrap = true;
    m_skin = platform::loadSkin(platform::appFile(m_state.appDir, "\\skins\\front.jpg"), kPictureSize);
    Picture1 = new SkinPicture(this, m_skin, {&Label1, &lbltime});
    layout(m_scale);
    platform::followLayoutScale(this, m_scale, [this](const platform::TwipScale& scale) { layout(scale); });
    updateAccessibleStatus();

    // The command lies beneath the picture: the timer is what presses it.
    cmdgo = new wxButton(this, wxID_ANY, "Do search");
    cmdgo->Hide();
    cmdgo->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cmdgoClick(); });

    platform::centreOnScreen(this);

    m_search = std::make_unique<DriveSearch>(m_state, static_cast<SearchView&>(*this));

    Picture1->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        m_pressed = true;
        event.Skip();
    });
    Picture1->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        event.Skip();
        if (std::exchange(m_pressed, false))
            askToGoOn();
    });
    Bind(wxEVT_TIMER, &frmsearch::onTimer, this, Timer1.GetId());
    Bind(wxEVT_CLOSE_WINDOW, &frmsearch::onClose, this);

    Timer1.StartOnce(500);
    Show();
}

frmsearch::~frmsearch() = default;

void frmsearch::layout(const platform::TwipScale& scale)
{
    m_scale = scale;
    // The skin is drawn for the layout at 100 % and grows with it; the window
    // takes the picture's size.
    m_picture = platform::scaledSkin(m_skin, scale);
    const wxFont font = platform::layoutFont(scale);
    Picture1->SetFont(font);
    Label1.box = wxRect(scale.point(315, 2925), scale.size(1260, 180));
    lbltime.box = wxRect(scale.point(315, 3240), scale.size(3015, 750));
    // The fixed caption's box is one line of a smaller font than most platforms'
    // own: its text may take the bare picture below the box too, down to the
    // status, and its font steps down until it is whole there. The status wraps
    // within its box in the layout's font.
    Label1.room = wxRect(Label1.box.GetTopLeft(), wxSize(Label1.box.width, lbltime.box.y - Label1.box.y));
    Label1.font = platform::fittedFont(font, Label1.text, Label1.room.GetSize());
    lbltime.room = lbltime.box;
    lbltime.font = font;
    static_cast<SkinPicture*>(Picture1)->setSkin(m_picture);
    SetClientSize(Picture1->GetSize());
    Picture1->Refresh();
}

bool frmsearch::searching() const
{
    return m_search->running();
}

void frmsearch::setStatus(const std::string& text)
{
    lbltime.text = platform::fromUtf8(text);
    if (lbltime.text.empty() && !text.empty())
        lbltime.text = wxString::From8BitData(text.data(), text.size()); // a name that is not UTF-8
    Picture1->RefreshRect(lbltime.box, false);
    updateAccessibleStatus();
}

void frmsearch::updateAccessibleStatus()
{
    // The two texts are drawn on the picture: screen readers read them from it.
    platform::setAccessible(Picture1, Label1.text + "\n" + lbltime.text, platform::AccessibleRole::Status);
}

void frmsearch::onTimer(wxTimerEvent&)
{
    Timer1.Stop();
    cmdgoClick();
}

void frmsearch::cmdgoClick()
{
    if (m_search->running() || m_unloading)
        return;
    m_stopRequested = false;
    {
        platform::StayAlive::Handler handler(m_stay);
        m_search->searchDrives();
    }
    if (m_stay.closing())
        return;
    if (!m_state.notfound && !m_unloading)
        m_showMain();
}

void frmsearch::askToGoOn()
{
    platform::MsgAnswer answer = platform::MsgAnswer::No;
    {
        platform::StayAlive::Handler handler(m_stay);
        answer = platform::showMessage(this, wxString::FromUTF8(kGoOnQuestion), platform::MsgButtons::YesNo,
                                       platform::MsgIcon::Information, "NOTE");
    }
    if (m_stay.closing() || m_unloading || answer == platform::MsgAnswer::Yes)
        return;
    // The walk, if one runs further up, sees the request after its next yield and
    // ends; notfound keeps its value, so the main window reports nothing found.
    m_stopRequested = true;
    m_showMain();
}

bool frmsearch::Destroy()
{
    // A walk on the stack ends at its next yield; the window goes once it has
    // unwound.
    m_stopRequested = true;
    m_stay.destroy();
    return true;
}

void frmsearch::letEventsRun()
{
    platform::letEventsRun();
}

void frmsearch::onClose(wxCloseEvent&)
{
    // The program's end closes every window again, this one included.
    if (m_unloading)
        return;
    m_unloading = true;
    m_stopRequested = true;
    Timer1.Stop();
    if (m_state.endProgram)
        m_state.endProgram();
    Destroy();
}

} // namespace lumora::search
