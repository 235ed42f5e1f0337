#pragma once

#include <functional>
#include <vector>

#include "platform/ui/look.h"

class wxSizerItem;
class wxTopLevelWindow;
class wxWindow;

namespace lumora::platform {

// The largest scale, up to `scale`, at which a window with a client area of
// `clientTwips` fits whole, with its frame and menu bar, in the visible work
// area of its display: a fixed window drawn larger than the screen would hide
// its lower part, or be squeezed by the window manager. On a screen too small
// for the design itself, less than 1.
TwipScale fittingScale(const TwipScale& scale, const wxTopLevelWindow* window, const wxSize& clientTwips);

// Runs `restyled` (later, on the window's thread) each time the toolkit has
// drawn up the style of `window` anew. GTK takes a new text size into its
// controls' measures only then, after the program heard of it: a layout that
// asks the controls for their sizes asks again here. Windows measures at once;
// there it never runs.
void onRestyled(wxWindow* window, std::function<void()> restyled);

// The spacing and the smallest sizes of a window laid out by sizers, given in
// twips, so that the whole layout grows with the scale as a twip layout does
// while the sizers still make room for what the controls need. Recorded once
// while the window is built, applied again at each new scale.
class TwipSizing {
public:
    // A sizer item's border, in twips.
    wxSizerItem* border(wxSizerItem* item, int twips);
    // A control's smallest size, in twips; -1 leaves that side to the control.
    void minSize(wxWindow* window, int widthTwips, int heightTwips);
    // The same, but never less than the control's own best size: for controls
    // whose toolkit part must not be squeezed.
    void atLeast(wxWindow* window, int widthTwips, int heightTwips);

    // Sets every recorded border and smallest size at `scale`, and has every
    // control below `root` measure its text again: its font may be drawn at
    // another size now.
    void apply(const TwipScale& scale, wxWindow* root) const;

private:
    struct Border {
        wxSizerItem* item;
        int twips;
    };
    struct MinSize {
        wxWindow* window;
        int width, height;
        bool atLeastBest;
    };
    std::vector<Border> m_borders;
    std::vector<MinSize> m_minSizes;
};

} // namespace lumora::platform
