#pragma once

#include <array>
#include <functional>
#include <memory>

#include <wx/frame.h>

#include "platform/ui/look.h"
#include "shell/panel_faces.h"
#include "shell/ui/menus.h"
#include "shell/ui/tray_icon.h"
#include "state/state.h"

class wxPanel;

namespace lumora::loginlist {
class LoginRemover;
}

namespace lumora::vault {
class Main;
}

namespace lumora::shell {

// What the main window says when the search found nothing, and when a vault
// menu item comes before a number was chosen.
inline constexpr const char* kNotFound = "在本机上没有找到OICQ程序文件,请手动查找!";
inline constexpr const char* kNoNumber = "用户没有选择QQ号,请选择!";

class PictureBox;
class PictureSpot;
class CaptionFrame;
class WrappedLabel;

// The main window: a skinned window without a title bar, four panel buttons that
// pop up the menus, a title strip to drag it by with two hot spots (to the tray,
// exit), the login-number remover and a short description of the functions. It
// is loaded once per run and only hidden, never unloaded: a close request ends the
// program, and the application removes the window once its loop has ended, when
// no handler of the window (or of the remover inside it) can still be running.
class RIrozavodi : public wxFrame {
public:
    explicit RIrozavodi(State& state);
    ~RIrozavodi() override;

    // The window's load: skins, state, icon, FTP address, and the number list or
    // the message that OICQ was not found. Run once, before the window is shown.
    void load();

    // Highlights panel button `index` and pops up its menu below it.
    void domenu(int index);
    // Hides the window to the tray (adding the icon the first time).
    void minsmall();
    // Runs a menu item's action.
    void runMenuItem(int id);
    // Leaves the machine in one step for the chosen number, after asking.
    void leaveMachine();

    const PanelFaces& faces() const { return m_faces; }
    // The scale its twip layout is drawn at.
    const platform::TwipScale& scale() const { return m_scale; }
    // Lays the window out anew at a scale: every element's place, size and font,
    // and the skins.
    void layout(const platform::TwipScale& scale);
    MainMenus& menus() { return m_menus; }
    // The tray icon, once it has been added.
    TrayIcon* tray() const { return m_tray.get(); }

    // Test seams: how a panel menu pops up (at a point of the client area), and
    // whether the desktop has a notification area.
    using PanelPopupFn = std::function<void(wxMenu& menu, const wxPoint& at)>;
    void setPanelPopup(PanelPopupFn popup) { m_panelPopup = std::move(popup); }
    void setTrayPopup(PopupMenuFn popup);
    void setTrayAvailable(std::function<bool()> available) { m_trayAvailable = std::move(available); }
    void setPlaceTrayIcon(std::function<bool(wxTaskBarIcon&, const wxIcon&)> place)
    {
        m_placeTrayIcon = std::move(place);
    }

    // The window's elements, by their names.
    wxPanel* background = nullptr;
    std::array<PictureBox*, PanelFaces::kButtons> Picture2{};
    std::array<PictureSpot*, PanelFaces::kButtons> Label4{};
    PictureBox* Picture1 = nullptr;
    PictureSpot* Image3 = nullptr;
    PictureSpot* Image2 = nullptr;
    CaptionFrame* Frame2 = nullptr;
    WrappedLabel* Label3 = nullptr;
    std::unique_ptr<loginlist::LoginRemover> remover;

private:
    void buildElements();
    void applyFaces(const std::vector<FaceChange>& changes);
    bool addtray();
    void endAll();
    void showContact();
    // The leaving goes on in the transfer window once it is connected.
    void leaveWith(vault::Main& transfer);

    void onClose(wxCloseEvent& event);
    void onBackgroundMotion(wxMouseEvent& event);
    void onDragDown(wxMouseEvent& event);
    void onDragMove(wxMouseEvent& event);
    void onDragUp(wxMouseEvent& event);

    State& m_state;
    platform::TwipScale m_scale;
    PanelFaces m_faces;
    MainMenus m_menus;
    // The skins as loaded, drawn for the layout at 100 %, and as shown.
    wxBitmap m_normalSkin;
    wxBitmap m_pressedSkin;
    wxBitmap m_titleSkin;
    wxBitmap m_normalFace;
    wxBitmap m_pressedFace;
    bool m_plainFaces = false;

    // Dragging by the title strip
    bool m_dragging = false;
    wxPoint m_grab;

    std::unique_ptr<TrayIcon> m_tray;
    PanelPopupFn m_panelPopup;
    PopupMenuFn m_trayPopup;
    std::function<bool()> m_trayAvailable;
    std::function<bool(wxTaskBarIcon&, const wxIcon&)> m_placeTrayIcon;

    bool m_exiting = false;
};

// Loads the main window if it is not loaded, and shows it.
RIrozavodi* showMainWindow(State& state);

} // namespace lumora::shell
