// Lumora: a helper for the OICQ 2000 client at internet cafés. The application
// owns the program-wide values and opens the search window; the rest follows
// from the windows.

#include <wx/app.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include "platform/program.h"
#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "shell/ui/startup.h"
#include "state/state.h"

namespace {

class LumoraApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        SetAppDisplayName("Lumora");
        m_state.appDir = lumora::platform::programDirectory();
        m_state.launchProgram = [](const std::string& path) { return lumora::platform::launchMinimised(path); };
        m_state.endProgram = [this] {
            // Unloading the search window ends the program at once: every window
            // closes, whatever it was doing.
            lumora::platform::closeEveryWindow();
            ExitMainLoop();
        };
        lumora::shell::startProgram(m_state);
        return true;
    }

private:
    lumora::State m_state;
};

} // namespace

wxIMPLEMENT_APP(LumoraApp);
