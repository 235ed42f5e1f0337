#include "shell/ui/tray_icon.h"

#include <wx/menu.h>
#include <wx/toplevel.h>

#include "shell/tray_message.h"

namespace lumora::shell {

namespace {

const wxEventTypeTag<wxTaskBarIconEvent> kTrayEvents[] = {
    wxEVT_TASKBAR_MOVE,     wxEVT_TASKBAR_LEFT_DOWN,   wxEVT_TASKBAR_LEFT_UP,      wxEVT_TASKBAR_RIGHT_DOWN,
    wxEVT_TASKBAR_RIGHT_UP, wxEVT_TASKBAR_LEFT_DCLICK, wxEVT_TASKBAR_RIGHT_DCLICK,
};

} // namespace

TrayIcon::TrayIcon()
{
    m_popup = [this](wxMenu& menu) { PopupMenu(&menu); };
    // The menu is popped up from a hidden window of the toolkit's that passes its
    // events here. That window must go with the icon, not with the program's
    // closing of every window.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) {});
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (m_onMenu)
            m_onMenu(event.GetId());
    });
}

TrayIcon::~TrayIcon()
{
    RemoveIcon();
}

int TrayIcon::mouseMessage(wxEventType type)
{
    if (type == wxEVT_TASKBAR_CLICK || type == wxEVT_TASKBAR_RIGHT_UP)
        return kRightButtonUp;
    if (type == wxEVT_TASKBAR_LEFT_UP)
        return kLeftButtonUp;
    if (type == wxEVT_TASKBAR_LEFT_DOWN)
        return kLeftButtonDown;
    if (type == wxEVT_TASKBAR_RIGHT_DOWN)
        return kRightButtonDown;
    if (type == wxEVT_TASKBAR_LEFT_DCLICK)
        return kLeftDoubleClick;
    if (type == wxEVT_TASKBAR_RIGHT_DCLICK)
        return kRightDoubleClick;
    if (type == wxEVT_TASKBAR_MOVE)
        return kMouseMove;
    return 0;
}

bool TrayIcon::addtray(wxTopLevelWindow* window, wxMenu* menu, const wxIcon& icon)
{
    m_window = window;
    m_menu = menu;
    if (!m_installed) {
        for (const auto& type : kTrayEvents)
            Bind(type, &TrayIcon::onTrayEvent, this);
        m_installed = true;
    }
    ++m_adds;
#ifdef __WXMSW__
    const wxWindowList before = wxTopLevelWindows;
#endif
    // No tooltip.
    const bool placed = m_place ? m_place(*this, icon) : SetIcon(icon);
#ifdef __WXMSW__
    // On Windows the icon talks through a hidden top-level window of its own,
    // made when the icon is first placed and deleted with the icon. Closing it
    // with the program's other windows would destroy it first: the icon could
    // not leave the notification area, and its deletion would delete the window
    // twice.
    if (!m_iconWindow) {
        for (wxWindow* window : wxTopLevelWindows) {
            if (!before.Find(window)) {
                m_iconWindow = window;
                m_iconWindow->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) {});
                break;
            }
        }
    }
#endif
    return placed;
}

wxWindow* TrayIcon::iconWindow() const
{
    return m_iconWindow;
}

void TrayIcon::onTrayEvent(wxTaskBarIconEvent& event)
{
    switch (traymsg(kTrayCallback, mouseMessage(event.GetEventType()))) {
    case TrayAction::None:
        // The window is hidden while the icon is in use; one that was minimised
        // all the same comes back in its normal state.
        if (m_window && m_window->IsShown() && m_window->IsIconized())
            m_window->Iconize(false);
        break;
    case TrayAction::PopUpMenu:
        if (m_menu)
            m_popup(*m_menu);
        break;
    case TrayAction::PassOn: event.Skip(); break;
    }
}

} // namespace lumora::shell
