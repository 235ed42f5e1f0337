#pragma once

#include <functional>

#include <wx/icon.h>
#include <wx/taskbar.h>

class wxMenu;
class wxTopLevelWindow;
class wxWindow;

namespace lumora::shell {

// Shows a pop-up menu. The toolkit's pop-up runs its own loop until the user
// chooses or dismisses; tests put a recorder in its place.
using PopupMenuFn = std::function<void(wxMenu& menu)>;

// The icon in the notification area. Its mouse events are turned into the mouse
// messages of the tray callback and dispatched by traymsg: a right click pops
// up the tray menu, a left release does nothing (restores a minimised window),
// everything else goes on to the toolkit.
class TrayIcon : public wxTaskBarIcon {
public:
    TrayIcon();
    ~TrayIcon() override;

    // Remembers the window and the menu, takes over the icon's callbacks and adds
    // the icon, without a tooltip. False when the icon could not be added.
    bool addtray(wxTopLevelWindow* window, wxMenu* menu, const wxIcon& icon);

    // How many times an icon was added (at most once per run).
    int adds() const { return m_adds; }

    // The hidden top-level window the icon talks through on Windows, which stays
    // until the icon goes; nullptr elsewhere.
    wxWindow* iconWindow() const;

    // How the icon is put in the notification area; tests stand in for a desktop
    // that refuses it.
    void setPlaceIcon(std::function<bool(wxTaskBarIcon&, const wxIcon&)> place) { m_place = std::move(place); }

    // Menu choices made in the tray menu go here.
    void onMenuChoice(std::function<void(int id)> handler) { m_onMenu = std::move(handler); }
    void setPopup(PopupMenuFn popup) { m_popup = std::move(popup); }

    // The mouse message of the tray callback for a toolkit event; 0 for events
    // that carry none. The toolkit's menu gesture (right button release on
    // Windows, right button press on X11 desktops) counts as the right button
    // release, the only one that opens the menu.
    static int mouseMessage(wxEventType type);

private:
    void onTrayEvent(wxTaskBarIconEvent& event);

    wxTopLevelWindow* m_window = nullptr;
    wxMenu* m_menu = nullptr;
    bool m_installed = false;
    wxWindow* m_iconWindow = nullptr;
    int m_adds = 0;
    PopupMenuFn m_popup;
    std::function<bool(wxTaskBarIcon&, const wxIcon&)> m_place;
    std::function<void(int)> m_onMenu;
};

} // namespace lumora::shell
