#pragma once

#include <wx/string.h>

class wxWindow;

namespace lumora::platform {

enum class MsgButtons { Ok, YesNo, YesNoDefaultNo };
enum class MsgIcon { None, Information, Exclamation, Stop };
enum class MsgAnswer { Ok, Yes, No };

// The program's title, carried by every box that has none of its own.
inline const wxString kAppTitle = "Lumora";

// A modal message box. Texts are shown exactly as given. It is a wxMessageDialog,
// so tests answer it with wxTEST_DIALOG.
MsgAnswer showMessage(wxWindow* parent, const wxString& text, MsgButtons buttons = MsgButtons::Ok,
                      MsgIcon icon = MsgIcon::None, const wxString& title = kAppTitle);

// The same box with a second, smaller text below the first: why it happened.
// The first text stays exactly as given, so the program's fixed messages keep
// their wording.
MsgAnswer showMessageWithReason(wxWindow* parent, const wxString& text, const wxString& reason,
                                MsgButtons buttons = MsgButtons::Ok, MsgIcon icon = MsgIcon::None,
                                const wxString& title = kAppTitle);

} // namespace lumora::platform
