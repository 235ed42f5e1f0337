#pragma once

#include <array>
#include <memory>

#include <wx/defs.h>
#include <wx/menu.h>
#include <wx/string.h>

namespace lumora::shell {

// Command ids of the menu items, named as the items are.
namespace menuid {
enum : int {
    saveliatian = wxID_HIGHEST + 1,
    helpsave,
    minsmall1,
    ex1,
    openchar1,
    loveyou1,
    ff,
    viewmain,
    exitmain,
    // Leaving the machine in one step, in 聊天记录's menu and the tray's.
    leavemachine,
};
} // namespace menuid

// A menu that never shows as a menu bar, only as a pop-up. Its caption is kept
// for what it names; a pop-up does not show it.
struct HiddenMenu {
    wxString name;
    wxString caption;
    std::unique_ptr<wxMenu> menu;
};

// The main window's menus: one behind each panel button and one behind the tray
// icon. Items have access keys and no shortcut keys.
struct MainMenus {
    HiddenMenu kq;
    HiddenMenu pictchar1;
    HiddenMenu de;
    HiddenMenu he1;
    HiddenMenu mnutray;

    MainMenus();
    // The menu behind panel button 0..3.
    HiddenMenu& forButton(int index);
};

} // namespace lumora::shell
