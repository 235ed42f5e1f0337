#pragma once

namespace lumora::shell {

// Ends the program in order: closes the transfer window, the login dialog, the
// FTP settings, the usage introduction and then the search window, whose unload
// ends the program. Windows that are not loaded are skipped.
void exitall();

} // namespace lumora::shell
