#include "platform/ui/window_life.h"

#include <wx/app.h>
#include <wx/toplevel.h>

namespace lumora::platform {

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
