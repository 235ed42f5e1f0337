/*
 * Attaches a name and a role to a window for screen readers and reads them back. On GTK it calls
 * ATK functions looked up with dlsym and does nothing when any is missing; on Windows with
 * accessibility built in each window keeps one NamedAccessible that answers name and role queries;
 * elsewhere both calls do nothing.
 */
#include "platform/ui/accessible.h"

#include <wx/window.h>

#if defined(__WXGTK__)
#include <dlfcn.h>
#elif defined(__WXMSW__) && wxUSE_ACCESSIBILITY
#include <wx/access.h>
#endif

namespace lumora::platform {

#if defined(__WXGTK__)

namespace {

// The ATK calls, looked up in the running process: the toolkit has loaded them
// with itself, and the build needs no toolkit headers for these few calls.
struct Atk {
    using AccessibleFn = void* (*)(void*);
    using SetNameFn = void (*)(void*, const char*);
    using GetNameFn = const char* (*)(void*);
    using SetRoleFn = void (*)(void*, int);
    using GetRoleFn = int (*)(void*);
    using RoleForNameFn = int (*)(const char*);
    using RoleNameFn = const char* (*)(int);

    // These initialisers run once, when atk() first builds its static copy; a symbol that is not
    // found stays null.
    AccessibleFn accessible = reinterpret_cast<AccessibleFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_accessible"));
    SetNameFn setName = reinterpret_cast<SetNameFn>(dlsym(RTLD_DEFAULT, "atk_object_set_name"));
    GetNameFn getName = reinterpret_cast<GetNameFn>(dlsym(RTLD_DEFAULT, "atk_object_get_name"));
    SetRoleFn setRole = reinterpret_cast<SetRoleFn>(dlsym(RTLD_DEFAULT, "atk_object_set_role"));
    GetRoleFn getRole = reinterpret_cast<GetRoleFn>(dlsym(RTLD_DEFAULT, "atk_object_get_role"));
    RoleForNameFn roleForName = reinterpret_cast<RoleForNameFn>(dlsym(RTLD_DEFAULT, "atk_role_for_name"));
    RoleNameFn roleName = reinterpret_cast<RoleNameFn>(dlsym(RTLD_DEFAULT, "atk_role_get_name"));

    // of() gives null unless all seven functions were found, so callers need only check the object
    // it returns.
    bool ok() const { return accessible && setName && getName && setRole && getRole && roleForName && roleName; }
    void* of(wxWindow* window) const { return ok() && window ? accessible(window->GetHandle()) : nullptr; }
};

const Atk& atk()
{
    // A function-local static is built once, on first use, and lives to the end of the program.
    static const Atk calls;
    return calls;
}

const char* roleName(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::Label: return "label";
    case AccessibleRole::Button: return "push button";
    case AccessibleRole::Group: return "panel";
    case AccessibleRole::Status: return "statusbar";
    }
    // Reached only for a value outside the enum; it falls back to the label role.
    return "label";
}

} // namespace

void setAccessible(wxWindow* window, const wxString& name, AccessibleRole role)
{
    void* object = atk().of(window);
    if (!object)
        return;
    atk().setName(object, name.utf8_str());
    // ATK roles are looked up by their text name; atk_role_for_name gives 0 (ATK_ROLE_INVALID) for
    // a name it does not know, and the role is then left as it was.
    const int atkRole = atk().roleForName(roleName(role));
    if (atkRole > 0)
        atk().setRole(object, atkRole);
}

AccessibleInfo accessibleInfo(wxWindow* window)
{
    void* object = atk().of(window);
    if (!object)
        return {};
    const char* name = atk().getName(object);
    const char* role = atk().roleName(atk().getRole(object));
    // ATK may report no name or role name; null pointers become empty strings instead of reaching
    // FromUTF8.
    return {wxString::FromUTF8(name ? name : ""), wxString::FromUTF8(role ? role : "")};
}

#elif defined(__WXMSW__) && wxUSE_ACCESSIBILITY

namespace {

wxAccRole accRole(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::Label: return wxROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::Button: return wxROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::Group: return wxROLE_SYSTEM_GROUPING;
    case AccessibleRole::Status: return wxROLE_SYSTEM_STATUSBAR;
    }
    return wxROLE_SYSTEM_STATICTEXT;
}

// What MSAA and UI Automation clients read for a control drawn by the program.
class NamedAccessible : public wxAccessible {
public:
    NamedAccessible(wxWindow* window, const wxString& name, AccessibleRole role)
        : wxAccessible(window), m_name(name), m_role(role)
    {
    }
    void rename(const wxString& name, AccessibleRole role)
    {
        m_name = name;
        m_role = role;
    }
    wxAccStatus GetName(int childId, wxString* name) override
    {
        // Only the window itself is described; queries about child elements are answered as not
        // implemented.
        if (childId != wxACC_SELF)
            return wxACC_NOT_IMPLEMENTED;
        *name = m_name;
        return wxACC_OK;
    }
    wxAccStatus GetRole(int childId, wxAccRole* role) override
    {
        if (childId != wxACC_SELF)
            return wxACC_NOT_IMPLEMENTED;
        *role = accRole(m_role);
        return wxACC_OK;
    }
    const wxString& name() const { return m_name; }
    AccessibleRole role() const { return m_role; }

private:
    wxString m_name;
    AccessibleRole m_role;
};

} // namespace

void setAccessible(wxWindow* window, const wxString& name, AccessibleRole role)
{
    // A second call updates the existing NamedAccessible instead of installing another, so a
    // control is renamed in place.
    if (auto* named = dynamic_cast<NamedAccessible*>(window->GetAccessible()))
        named->rename(name, role);
    else
        window->SetAccessible(new NamedAccessible(window, name, role));
}

AccessibleInfo accessibleInfo(wxWindow* window)
{
    auto* named = dynamic_cast<NamedAccessible*>(window->GetAccessible());
    if (!named)
        return {};
    // The table is indexed by the enum value, so its order must follow Label, Button, Group,
    // Status, and its spellings match the GTK names in roleName.
    const char* roles[] = {"label", "push button", "panel", "statusbar"};
    return {named->name(), roles[static_cast<int>(named->role())]};
}

#else

// Without GTK or Windows accessibility, naming does nothing and accessibleInfo returns empty
// strings.
void setAccessible(wxWindow*, const wxString&, AccessibleRole) {}

AccessibleInfo accessibleInfo(wxWindow*)
{
    return {};
}

#endif

} // namespace lumora::platform
