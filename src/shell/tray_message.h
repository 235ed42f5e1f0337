#pragma once

namespace lumora::shell {

// The tray icon reports mouse actions as a callback message whose argument is
// the mouse message of the host system.
constexpr int kTrayCallback = 2025;
constexpr int kMouseMove = 512;
constexpr int kLeftButtonDown = 513;
constexpr int kLeftButtonUp = 514;
constexpr int kLeftDoubleClick = 515;
constexpr int kRightButtonDown = 516;
constexpr int kRightButtonUp = 517;
constexpr int kRightDoubleClick = 518;

enum class TrayAction {
    None,      // handled: nothing to do (the window is hidden while the icon is in use)
    PopUpMenu, // handled: pop up the tray menu at the mouse
    PassOn,    // not ours: the toolkit's own handling goes on
};

// The window's message handling while the icon exists: only the tray callback
// with a left or right button release is the program's own business.
TrayAction traymsg(int message, int mouseMessage);

} // namespace lumora::shell
