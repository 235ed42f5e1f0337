/*
 * Builds the usage introduction frame and opens it. The frame is named "ee" so that loadedWindow
 * can find it, and only one instance is loaded at a time. All places and sizes are given in twips
 * and converted to pixels through the window's TwipScale. The three labels sit inside a captioned
 * frame on a background panel. showHelpWindow reuses the loaded frame or builds a new one, then
 * shows and raises it.
 */
#include "shell/ui/help_window.h"

#include <wx/panel.h>
#include <wx/settings.h>

#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "shell/ui/skin_widgets.h"

namespace lumora::shell {

ee::ee(State& state)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("使用介绍"), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU, "ee")
{
    // Every twip place and size below is converted to pixels through this one scale, so the whole
    // layout grows with it.
    const platform::TwipScale scale = platform::layoutScale(this);
    const auto pxPoint = [&scale](int left, int top) { return scale.point(left, top); };
    const auto pxSize = [&scale](int width, int height) { return scale.size(width, height); };
    SetFont(platform::layoutFont(scale));
    SetClientSize(pxSize(5700, 3345));
    SetBackgroundColour(platform::kWindowColour);
    // A frame's only child would be stretched over the whole client area: the
    // frame lies on a background of its own.
    auto* background = new wxPanel(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), wxBORDER_NONE, "background");
    background->SetBackgroundColour(platform::kWindowColour);

    // The labels are children of Frame1, so their points are relative to the frame, not to the
    // window.
    Frame1 = new CaptionFrame(background, "Frame1", wxString::FromUTF8("聊天记录使用介绍"), *wxWHITE, pxPoint(135, 135),
                              pxSize(5460, 2940));
    Frame1->SetBackgroundColour(platform::kWindowColour);
    Label1 = new WrappedLabel(
        Frame1, "Label1",
        wxString::FromUTF8("   此功能是为了在网吧上网的朋友开发的，考虑在网吧上网没有办法把自已的聊天记录每次都保存下来"
                           "。"),
        *wxWHITE, pxPoint(270, 405), pxSize(5010, 825));
    Label2 = new WrappedLabel(Frame1, "Label2",
                              wxString::FromUTF8("   在每次上完网之后，你就可以把你的聊天记录上传到网上，在下次上网时，"
                                                 "在把它下载下来，继续聊天，下网后在上传上去，这样你每次聊天的内容就可"
                                                 "以保存下来了"
                                                 "。"),
                              *wxWHITE, pxPoint(270, 1305), pxSize(5010, 960));
    Label3 = new WrappedLabel(Frame1, "Label3",
                              wxString::FromUTF8("注意：本软件的作用无非是介助网络空间，给用户一个保存OICQ聊天记录的地"
                                                 "址，绝对保证安全。"),
                              wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT), pxPoint(315, 2385),
                              pxSize(4875, 465));

    platform::centreOnScreen(this);
    platform::setProgramIcon(this, state.appDir);
    // Closing unloads: the default close handling destroys the frame. Esc closes
    // it as its close button does.
    platform::closeOnEscape(this);
}

void showHelpWindow(State& state)
{
    // The lookup finds the frame by the name given in its constructor. Closing destroys the frame,
    // so the next call builds a fresh one.
    wxTopLevelWindow* window = platform::loadedWindow("ee");
    if (!window)
        window = new ee(state);
    window->Show();
    window->Raise();
}

} // namespace lumora::shell
