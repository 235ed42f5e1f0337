#pragma once

#include <string_view>

namespace lumora::platform {

// Whether a name from elsewhere (a server's listing) may name a file in a local
// folder, on every host alike. Refused: empty, "." and "..", names holding a path
// separator, a drive colon, a control character or one of < > " | ? *, names
// ending in a dot or a space (Windows drops those characters, so the file would
// land under another name), and the device names CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0..COM9, LPT0..LPT9 and COM or LPT with a superscript 1, 2 or 3, in
// any letter case, also with an extension ("nul.txt"), which on Windows open the
// device instead of a file.
bool isPlainFileName(std::string_view name);

} // namespace lumora::platform
