/*
 * Maps window messages to tray actions. Only the tray callback with a left or right release is
 * handled; everything else passes on to the toolkit.
 */
#include "shell/tray_message.h"

namespace lumora::shell {

TrayAction traymsg(int message, int mouseMessage)
{
    if (message != kTrayCallback)
        return TrayAction::PassOn;
    switch (mouseMessage) {
    case kLeftButtonUp: return TrayAction::None;
    case kRightButtonUp: return TrayAction::PopUpMenu;
    default: return TrayAction::PassOn;
    }
}

} // namespace lumora::shell
