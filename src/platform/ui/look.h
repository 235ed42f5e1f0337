#pragma once

#include <filesystem>

#include <wx/bitmap.h>
#include <wx/colour.h>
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

// Centres on the screen: left = screen width \ 2 - window width \ 2, top likewise.
void centreOnScreen(wxTopLevelWindow* window);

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

// Lets pending window events run once, as a long operation must do to keep the
// window responsive. Does nothing when called while events already run.
void letEventsRun();

// A top-level window of the program by its name ("Main", "frmsearch"), or null
// when it is not loaded (or already on its way out).
wxTopLevelWindow* loadedWindow(const wxString& name);

// Closes every top-level window with Close(true), as the program's end does: each
// window's close handler runs, and one busy with a long operation aborts it and goes
// once its handler has unwound.
void closeEveryWindow();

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
