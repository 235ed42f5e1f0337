/*
 * Closes each loaded window by name in a fixed order, forcing the close so that no handler can
 * veto it.
 */
#include "shell/ui/exit.h"

#include <wx/toplevel.h>

#include "platform/ui/look.h"
#include "platform/ui/window_life.h"

namespace lumora::shell {

void exitall()
{
    for (const char* name : {"Main", "FTPLogin", "setftp1", "ee", "frmsearch"})
        if (wxTopLevelWindow* window = platform::loadedWindow(name))
            window->Close(true);
}

} // namespace lumora::shell
