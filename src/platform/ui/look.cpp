#include "platform/ui/look.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include "platform/utf8_path.h"

namespace lumora::platform {

void centreOnScreen(wxTopLevelWindow* window)
{
    const wxSize screen = wxGetDisplaySize();
    const wxSize size = window->GetSize();
    window->Move(screen.x / 2 - size.x / 2, screen.y / 2 - size.y / 2);
}

wxBitmap loadSkin(const std::filesystem::path& file, wxSize fallbackSize, const wxColour& fallback)
{
    wxLogNull quiet; // a missing skin is not worth a log window
    wxImage image;
    if (std::filesystem::is_regular_file(file) && image.LoadFile(wxString(file.native()), wxBITMAP_TYPE_ANY) &&
        image.IsOk())
        return wxBitmap(image);
    wxImage plain(fallbackSize.x > 0 ? fallbackSize.x : 1, fallbackSize.y > 0 ? fallbackSize.y : 1);
    plain.SetRGB(wxRect(plain.GetSize()), fallback.Red(), fallback.Green(), fallback.Blue());
    return wxBitmap(plain);
}

wxIconBundle loadProgramIcons(const std::filesystem::path& appDir)
{
    wxLogNull quiet;
    const auto file = appDir / "skins" / "29-1.ico";
    if (!std::filesystem::is_regular_file(file))
        return {};
    wxIconBundle icons(wxString(file.native()), wxBITMAP_TYPE_ICO);
    return icons.IsOk() ? icons : wxIconBundle();
}

void setProgramIcon(wxTopLevelWindow* window, const std::filesystem::path& appDir)
{
    const wxIconBundle icons = loadProgramIcons(appDir);
    if (icons.IsOk())
        window->SetIcons(icons);
}

std::filesystem::path appFile(const std::filesystem::path& appDir, const wxString& literal)
{
    std::filesystem::path result = appDir;
    wxString rest = literal;
    rest.Replace("\\", "/");
    for (const auto& part : wxSplit(rest, '/', '\0'))
        if (!part.empty())
            result /= utf8Path(part.utf8_string());
    return result;
}

void letEventsRun()
{
    // Yield(true) does nothing when events are already being dispatched by a yield
    // further up, so a handler that runs inside it cannot recurse without end.
    if (wxTheApp)
        wxTheApp->Yield(true);
}

wxTopLevelWindow* loadedWindow(const wxString& name)
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(window);
        if (top && top->GetName() == name && !top->IsBeingDeleted() &&
            !(wxTheApp && wxTheApp->IsScheduledForDestruction(top)))
            return top;
    }
    return nullptr;
}

void closeEveryWindow()
{
    const wxWindowList windows = wxTopLevelWindows;
    for (wxWindow* window : windows)
        window->Close(true);
}

} // namespace lumora::platform
