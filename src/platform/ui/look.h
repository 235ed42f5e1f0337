#pragma once

#include <filesystem>
#include <functional>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/iconbndl.h>
#include <wx/string.h>

class wxTopLevelWindow;
class wxWindow;

// What every window of the program shares: its colour, its layout unit, its
// centring, its icon and its skin pictures.
namespace lumora::platform {

// Violet blue: windows, frames, labels, option buttons; library text boxes.
inline const wxColour kWindowColour(100, 96, 200);

// Layouts are given in twips: 15 twips make one pixel at 96 dpi.
constexpr int px(int twips)
{
    return twips / 15;
}
inline wxPoint pxPoint(int left, int top)
{
    return {px(left), px(top)};
}
inline wxSize pxSize(int width, int height)
{
    return {px(width), px(height)};
}

// A twip layout drawn at a scale. At 1 it is exactly the layout above; the whole
// layout grows with the display's resolution and the user's text size, so that
// text drawn in the user's font keeps the room it was given.
class TwipScale {
public:
    explicit TwipScale(double factor = 1.0) : m_factor(factor) {}

    double factor() const { return m_factor; }
    // Truncated toward zero, as whole pixels at 1 are.
    int px(int twips) const { return static_cast<int>(twips * m_factor / 15.0 + (twips < 0 ? -1e-6 : 1e-6)); }
    wxPoint point(int left, int top) const { return {px(left), px(top)}; }
    wxSize size(int width, int height) const { return {px(width), px(height)}; }
    // Pixels of the 100 % layout (a picture's size) at this scale.
    wxSize scaled(const wxSize& pixels) const;

private:
    double m_factor;
};

// The scale of twip layouts on the display of `window` (or the main display):
// the display's resolution relative to 96 dpi, times the user's text size
// relative to the platform's standard one. Never below 1.
TwipScale layoutScale(const wxWindow* window = nullptr);

// Follows the scale of a window's twip layout once it is shown: when the window
// moves to a display of another resolution, or the user's text size changes,
// `relayout` runs with the new scale (never while the scale stays what it is).
// `current` is the scale the window is laid out at now.
void followLayoutScale(wxWindow* window, const TwipScale& current, std::function<void(const TwipScale&)> relayout);

// The font of a twip layout at a scale: the user's interface font, made smaller
// only where one line of it would be taller than the line the layout gives text
// (240 twips at 100 %), so that captions stay whole in their boxes.
wxFont layoutFont(const TwipScale& scale);
// The same rule for one box: the largest step of `font`, down from it, whose
// extent of `text` fits `room`.
wxFont fittedFont(wxFont font, const wxString& text, const wxSize& room);
// The room a native control takes around its caption: its best size less the
// caption's extent in its font. The toolkit reports a best size for a new font
// only later, so the margin is taken once, while the two still match, and kept.
wxSize captionMargin(const wxWindow* control);
// Narrows the padding the toolkit puts around a combo box's text and button,
// for the whole program: GTK's themes pad for touch, and in a twip layout that
// hides the end of the text. Nothing to do on Windows. Call before the first
// combo box is made; later calls do nothing.
void useNarrowComboPadding();
// Steps a native control's font down until the control's own best size fits
// `room`, and gives it that size.
void fitToRoom(wxWindow* control, const wxSize& room);
// The same, starting from `font`, the control's caption with `margin` around it.
void fitToRoom(wxWindow* control, const wxSize& room, const wxFont& font, const wxSize& margin);

// Where a window of `size` goes when centred within `workArea`, the visible part
// of its display: kept inside it, its top left (and so its title bar) on screen
// even when it is larger. When the centred place would cover `keepClear` (a part
// of another window that must stay reachable), the window moves below it, or
// above it, where there is room.
wxPoint centredPlace(const wxRect& workArea, const wxSize& size, const wxRect& keepClear = wxRect());

// Centres within the visible work area of the display the window is on (the
// main display for a window not placed yet), clear of the places registered
// with keepClearOfCentredWindows. A resizable window larger than the work area
// is first made to fit it.
void centreOnScreen(wxTopLevelWindow* window);

// Moves a window, as little as it takes, into the visible work area of its
// display; its top left (and so its title bar) stays on screen when it is larger.
void keepInWorkArea(wxTopLevelWindow* window);

// Windows centred later stay clear of this window's place on screen (the main
// window's panel buttons). Forgotten when the window goes.
void keepClearOfCentredWindows(wxWindow* window);

// Esc closes the window as its close button does (its close handler runs).
void closeOnEscape(wxTopLevelWindow* window);

// A skin picture at a layout scale: drawn larger, smoothly, above 1.
wxBitmap scaledSkin(const wxBitmap& picture, const TwipScale& scale);

// A skin picture; when the file is missing or unreadable, a plain face of the
// given size and colour instead.
wxBitmap loadSkin(const std::filesystem::path& file, wxSize fallbackSize, const wxColour& fallback = kWindowColour);

// Sets the window icon from skins/29-1.ico below the program's folder; leaves
// the toolkit's default when the file is missing or unreadable.
void setProgramIcon(wxTopLevelWindow* window, const std::filesystem::path& appDir);
wxIconBundle loadProgramIcons(const std::filesystem::path& appDir);

// Host path of a file below the program's folder, from a literal such as
// "\skins\menu3.gif".
std::filesystem::path appFile(const std::filesystem::path& appDir, const wxString& literal);

// The UTF-8 string of a wxString and back, for the core's values.
inline std::string utf8(const wxString& text)
{
    return text.utf8_string();
}
inline wxString fromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

} // namespace lumora::platform
