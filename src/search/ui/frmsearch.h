#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "search/drive_search.h"
#include "state/state.h"

class wxButton;
class wxDC;

namespace lumora::search {

// The question a click on the picture asks.
inline constexpr const char* kGoOnQuestion = "用户中断，还没有找到OICQ,是否继续查找!";

// A text drawn straight onto the search window's picture, so that the picture
// shows through around the letters.
struct PictureLabel {
    wxRect box; // pixels inside Picture1
    wxString text;
    bool wrap = false; // long texts wrap within the box; otherwise one line
    wxFont font;       // what it is drawn in
    wxRect room;       // where its text may lie: the box, and for a caption the bare picture below it
};

// The lines of a text wrapped to a width: at the last space that fits, or inside a
// word that is wider than the box on its own.
std::vector<wxString> wrapText(wxDC& dc, const wxString& text, int width);

// The first window of the program: a splash picture that, half a second after it
// appears, walks the local drives for the OICQ configuration file. On a match it
// fills oicqpath, clears notfound and calls showMain. It lives for the whole run;
// closing it (by the user or by the program's exit) ends the program. The walk
// itself is DriveSearch: `cmdgo` runs its searchDrives, which is the program's
// `fileFind` for each drive (searchDrive) and `findfilesdir` for each folder of
// the queue `lstdirs` (listFolder).
class frmsearch : public wxFrame, private SearchView {
public:
    frmsearch(State& state, std::function<void()> showMain);
    ~frmsearch() override;

    // Runs the search over all drives (the "Do search" command). Does nothing while
    // a search is already running.
    void cmdgoClick();
    // The click on the picture: asks whether to go on searching.
    void askToGoOn();

    bool searching() const;
    // What Picture1 shows: skins/front.jpg, or a plain face when it cannot be read,
    // at the window's layout scale.
    const wxBitmap& picture() const { return m_picture; }
    // The scale its twip layout is drawn at.
    const platform::TwipScale& scale() const { return m_scale; }
    // Lays the window out anew at a scale: the picture, the labels and their fonts,
    // and the window's size around the picture.
    void layout(const platform::TwipScale& scale);
    const DriveSearch& search() const { return *m_search; }

    // A window whose walk is on the stack goes only once the walk has unwound.
    bool Destroy() override;

    wxWindow* Picture1 = nullptr;
    PictureLabel Label1;
    PictureLabel lbltime;
    wxButton* cmdgo = nullptr;
    wxTimer Timer1;

private:
    void onTimer(wxTimerEvent& event);
    void onClose(wxCloseEvent& event);
    void updateAccessibleStatus();

    // What the walk tells the window.
    void setStatus(const std::string& text) override;
    void letEventsRun() override;
    bool stopRequested() const override { return m_stopRequested; }

    State& m_state;
    std::function<void()> m_showMain;
    std::unique_ptr<DriveSearch> m_search;
    platform::TwipScale m_scale;
    wxBitmap m_skin; // the skin as loaded, drawn for the layout at 100 %
    wxBitmap m_picture;
    bool m_pressed = false;       // the left button went down on the picture
    bool m_stopRequested = false; // the walk is asked to end
    bool m_unloading = false;     // the close handler has run
    // The walk and the question let events run: a Destroy meanwhile ends the
    // window once they have unwound.
    platform::StayAlive m_stay{[this] { wxFrame::Destroy(); }};
};

} // namespace lumora::search
