#pragma once

#include <wx/string.h>

class wxWindow;

// Names and roles for the controls the program draws itself (captions on skin
// pictures, wrapped labels, hot spots, label buttons), so that screen readers
// find them: through the control's ATK object on GTK, through wxAccessible on
// Windows.
namespace lumora::platform {

enum class AccessibleRole { Label, Button, Group, Status };

// Gives the control a name and a role; calling again renames it.
void setAccessible(wxWindow* window, const wxString& name, AccessibleRole role);

// What the host's accessibility layer reports for a control: its name and its
// role's name ("label", "push button", ...). Empty where the host has none.
struct AccessibleInfo {
    wxString name;
    wxString role;
};
AccessibleInfo accessibleInfo(wxWindow* window);

} // namespace lumora::platform
