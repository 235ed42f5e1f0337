/*
 * Builds and runs the main window, a frame without a title bar. Its background panel holds four
 * skinned panel buttons, a draggable title strip with minimise and exit spots, a description of
 * the functions and the login-number remover. Every place and size is in twips and is laid out
 * through m_scale by layout, which runs again whenever the scale changes. A panel press asks
 * PanelFaces which button faces to swap, then pops up the matching hidden menu. Choices from both
 * the panel menus and the tray menu end in runMenuItem. Exiting goes through endAll, and a close
 * request only hides the window.
 */
#include "shell/ui/main_window.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>

#include "platform/ui/accessible.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_life.h"
#include "shell/leave_machine.h"
#include "shell/ui/exit.h"
#include "shell/ui/help_window.h"
#include "shell/ui/skin_widgets.h"

#include "library/ui/phrase_window.h"
#include "library/ui/picture_window.h"
#include "loginlist/ui/login_remover.h"
#include "vault/address_store.h"
#include "vault/ui/ftp_login.h"
#include "vault/ui/transfer_window.h"

namespace lumora::shell {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::pxSize;

namespace {

// Indexed like PanelFaces and MainMenus::forButton, so index 0 is the chat-record button and index
// 3 is help.
const char* const kPanelCaptions[PanelFaces::kButtons] = {"聊天记录", "OICQ贴图", "聊天用语", "帮  助"};
// Each button is 1110 twips wide, so lefts 1170 apart leave a 60-twip gap between neighbouring
// buttons.
constexpr int kPanelLefts[PanelFaces::kButtons] = {90, 1260, 2430, 3600};

// The pressed face, when its skin is missing, still has to differ from the
// resting one.
const wxColour kPlainPressedFace(150, 146, 240);

wxString functionsText()
{
    return wxString::FromUTF8("本软件有以下四项功能："
                              "1.保存OICQ的聊天记录（指在网吧上网的朋友，可以通过FTP主页空间等保存他们聊天记录。）"
                              "2.去除OICQ登入向导中QQ的号码（有些软件专门通过登入向导破解QQ密码，查看聊天记录。"
                              "此软件可在登入向导中去除QQ号，让一些软件无处下手）。"
                              "3.提供OICQ字符画贴图，为您的聊天锦上添"
                              "\"花\""
                              "。4.提供OICQ经典聊天用语，更方便您的聊天。"
                              "\r\n");
}

wxString contactText()
{
    return wxString::FromUTF8("Lumora - 聊天记录保存与OICQ助手\n\n"
                              "作者：Lumora developers\n"
                              "使用中发现错误，请来信告诉我们：\n"
                              "lumora@example.test");
}

// Our own: a desktop without a notification area could never give the window back.
const char* const kNoTray = "没有找到系统托盘,窗口不能隐藏到托盘!";

// wxLogNull silences wxWidgets logging for this scope, so probing a missing or bad file logs
// nothing. The result decides whether the plain faces or the plain title strip are drawn.
bool readableSkin(const std::filesystem::path& file)
{
    wxLogNull quiet;
    return std::filesystem::is_regular_file(file) && wxImage::CanRead(wxString(file.native()));
}

// Prefers the program icon at 16x16, or the nearest larger size. When the window has no icon, or
// no usable one, it falls back to a square of the window colour.
wxIcon trayIconOf(const wxTopLevelWindow& window)
{
    const wxIconBundle& icons = window.GetIcons();
    if (!icons.IsEmpty()) {
        const wxIcon icon = icons.GetIcon(wxSize(16, 16), wxIconBundle::FALLBACK_NEAREST_LARGER);
        if (icon.IsOk())
            return icon;
    }
    // No program icon: a plain square of the window colour stands in.
    wxImage plain(16, 16);
    plain.SetRGB(wxRect(plain.GetSize()), platform::kWindowColour.Red(), platform::kWindowColour.Green(),
                 platform::kWindowColour.Blue());
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(plain));
    return icon;
}

} // namespace

// The background panel has to exist before m_panelPopup and buildElements use it. layout runs once
// here and is also handed to followLayoutScale as the callback for a new scale. The setters can
// replace the default popup and the tray check.
RIrozavodi::RIrozavodi(State& state)
    : wxFrame(nullptr, wxID_ANY, "Lumora", wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE, "RIrozavodi"),
      m_state(state), m_scale(platform::layoutScale(this))
{
    SetFont(platform::layoutFont(m_scale));
    background =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "background");
    // The popup point is in the background panel's coordinates, the same ones the panel buttons
    // are placed in.
    m_panelPopup = [this](wxMenu& menu, const wxPoint& at) { background->PopupMenu(&menu, at); };
    m_trayAvailable = [] { return wxTaskBarIcon::IsAvailable(); };
    buildElements();
    layout(m_scale);
    platform::followLayoutScale(this, m_scale, [this](const platform::TwipScale& scale) { layout(scale); });

    Bind(wxEVT_CLOSE_WINDOW, &RIrozavodi::onClose, this);
    // Commands from the panel popups reach the frame as menu events, and each one is dispatched by
    // its id.
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) { runMenuItem(event.GetId()); });
}

RIrozavodi::~RIrozavodi()
{
    // The remover's handlers may refer to it: its controls go first.
    DestroyChildren();
}

void RIrozavodi::buildElements()
{
    // Each button reaches domenu by four routes: actAsButton, a left or right press on the face,
    // and a click on the caption spot that sits inside the face.
    for (int i = 0; i < PanelFaces::kButtons; ++i) {
        Picture2[i] = new PictureBox(background, wxString::Format("Picture2_%d", i), wxDefaultPosition, wxDefaultSize);
        const wxString caption = wxString::FromUTF8(kPanelCaptions[i]);
        Label4[i] =
            new PictureSpot(Picture2[i], wxString::Format("Label4_%d", i), caption, wxDefaultPosition, wxDefaultSize);
        Picture2[i]->actAsButton([this, i] { domenu(i); });
        Picture2[i]->Bind(wxEVT_LEFT_DOWN, [this, i](wxMouseEvent&) { domenu(i); });
        Picture2[i]->Bind(wxEVT_RIGHT_DOWN, [this, i](wxMouseEvent&) { domenu(i); });
        Label4[i]->onClick([this, i] { domenu(i); });
        platform::setAccessible(Picture2[i], caption, platform::AccessibleRole::Button);
        // Windows opened later do not hide the buttons that open them.
        platform::keepClearOfCentredWindows(Picture2[i]);
    }

    // The title strip. Its two spots are placed at its right end by layout, and a press anywhere
    // else on the strip starts a drag.
    Picture1 = new PictureBox(background, "Picture1", wxDefaultPosition, wxDefaultSize);
    Image3 = new PictureSpot(Picture1, "Image3", {}, wxDefaultPosition, wxDefaultSize);
    Image2 = new PictureSpot(Picture1, "Image2", {}, wxDefaultPosition, wxDefaultSize);
    Image3->setMark("_");
    Image2->setMark(wxString::FromUTF8("×"));
    // The hot spots are named after the menu items that do the same.
    platform::setAccessible(Image3, wxString::FromUTF8("最小化"), platform::AccessibleRole::Button);
    platform::setAccessible(Image2, wxString::FromUTF8("退出"), platform::AccessibleRole::Button);
    Image3->onClick([this] { minsmall(); });
    Image2->onClick([this] { endAll(); });
    // Any of the three mouse buttons starts and ends a drag. The press handler captures the mouse
    // so that motion keeps arriving after the pointer leaves the strip.
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN})
        Picture1->Bind(type, &RIrozavodi::onDragDown, this);
    for (auto type : {wxEVT_LEFT_UP, wxEVT_RIGHT_UP, wxEVT_MIDDLE_UP})
        Picture1->Bind(type, &RIrozavodi::onDragUp, this);
    Picture1->Bind(wxEVT_MOTION, &RIrozavodi::onDragMove, this);
    // A lost capture must end the drag; otherwise later motion over the strip would keep moving
    // the window with no button held.
    Picture1->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_dragging = false; });

    Frame2 = new CaptionFrame(background, "Frame2", wxString::FromUTF8("功能简术"), *wxWHITE, wxDefaultPosition,
                              wxDefaultSize);
    Label3 = new WrappedLabel(Frame2, "Label3", functionsText(), *wxWHITE, wxDefaultPosition, wxDefaultSize);

    // The remover is handed the same background panel, the state and the current scale.
    remover = std::make_unique<loginlist::LoginRemover>(background, m_state, m_scale);

    // Only motion over the bare background, not over a child, returns the last pressed button to
    // its normal face.
    background->Bind(wxEVT_MOTION, &RIrozavodi::onBackgroundMotion, this);
}

// Must run after buildElements, and every later call redoes the whole layout. Skins that load has
// read are rescaled from their 100 % versions.
void RIrozavodi::layout(const platform::TwipScale& scale)
{
    // Stored first, because load and scale() read m_scale.
    m_scale = scale;
    const wxFont font = platform::layoutFont(scale);
    SetFont(font);
    SetClientSize(scale.size(6105, 4500));
    background->SetSize(wxRect(GetClientSize()));
    // Every element takes the font, as it would take it from its window when new;
    // those with captions of their own fit it to their room below.
    const std::function<void(wxWindow*)> takeFont = [&font, &takeFont](wxWindow* window) {
        window->SetFont(font);
        for (wxWindow* child : window->GetChildren())
            takeFont(child);
    };
    takeFont(background);

    for (int i = 0; i < PanelFaces::kButtons; ++i) {
        Picture2[i]->SetFont(font);
        // Each button is 1110 by 270 twips with its top at 405, the same size its skin is loaded
        // at.
        Picture2[i]->SetSize(wxRect(scale.point(kPanelLefts[i], 405), scale.size(1110, 270)));
        // The caption's spot: its text and a small margin, centred on the face.
        wxClientDC dc(Picture2[i]);
        dc.SetFont(font);
        const wxSize face = Picture2[i]->GetSize();
        // The spot is the caption extent plus a scaled 4 by 2 pixel margin, capped to the face so
        // it never spills out, and then centred. Example: on a 74x18 face, a 60x14 text gives a
        // 64x16 spot placed at (5,1).
        const wxSize text = dc.GetTextExtent(Label4[i]->caption()) + scale.scaled(wxSize(4, 2));
        const wxSize size(std::min(text.x, face.x), std::min(text.y, face.y));
        Label4[i]->SetSize(wxRect(wxPoint((face.x - size.x) / 2, (face.y - size.y) / 2), size));
        Label4[i]->fitCaption(font);
    }

    // The strip starts 45 twips above and left of the client area, and its 6180 width also passes
    // the 6105 right edge, so it overhangs on three sides.
    Picture1->SetSize(wxRect(scale.point(-45, -45), scale.size(6180, 375)));
    Image3->SetSize(wxRect(scale.point(5445, 45), scale.size(330, 285)));
    Image2->SetSize(wxRect(scale.point(5805, 45), scale.size(330, 285)));
    Image3->fitCaption(font);
    Image2->fitCaption(font);

    Frame2->SetFont(font);
    Frame2->SetSize(wxRect(scale.point(3960, 720), scale.size(1950, 3570)));
    Label3->SetSize(wxRect(scale.point(120, 300), scale.size(1740, 3150)));
    Label3->setTextFont(font);

    remover->layout(scale);

    // Skins are drawn for the layout at 100 %, and grow with it.
    m_normalFace = platform::scaledSkin(m_normalSkin, scale);
    m_pressedFace = platform::scaledSkin(m_pressedSkin, scale);
    // Reapplies each button's current face from m_faces instead of resetting it, so a rescale
    // keeps a pressed button pressed.
    for (int i = 0; i < PanelFaces::kButtons; ++i)
        applyFaces({{i, m_faces.face(i)}});
    // Before load there is no title skin to scale. The plain flag is kept as load set it.
    if (m_titleSkin.IsOk())
        Picture1->setPicture(platform::scaledSkin(m_titleSkin, scale), true, Picture1->plainPicture());
    Refresh();
}

// Must run after construction and before the window is shown. The faces and title skins are set
// first, and the number list is read only when m_state.notfound is false.
void RIrozavodi::load()
{
    const auto& appDir = m_state.appDir;
    remover->startmain();

    const auto menu3 = platform::appFile(appDir, "\\skins\\menu3.gif");
    const auto menu1 = platform::appFile(appDir, "\\skins\\menu1.gif");
    // Skins are drawn for the layout at 100 %, and grow with it.
    m_normalSkin = platform::loadSkin(menu3, pxSize(1110, 270));
    m_pressedSkin = platform::loadSkin(menu1, pxSize(1110, 270), kPlainPressedFace);
    m_normalFace = platform::scaledSkin(m_normalSkin, m_scale);
    m_pressedFace = platform::scaledSkin(m_pressedSkin, m_scale);
    // When menu3.gif cannot be read, both faces are drawn plain, even if menu1.gif exists. The
    // pressed skin alone falls back to kPlainPressedFace.
    m_plainFaces = !readableSkin(menu3);
    // The window's load sets every button to normal and records button 0 as the last pressed.
    applyFaces(m_faces.load());

    const auto back2 = platform::appFile(appDir, "\\skins\\back2.gif");
    m_titleSkin = platform::loadSkin(back2, pxSize(6180, 375));
    Picture1->setPicture(platform::scaledSkin(m_titleSkin, m_scale), true, !readableSkin(back2));

    // trayon starts false, so the first minsmall adds the icon.
    m_state.ftpset = false;
    m_state.trayon = false;

    platform::centreOnScreen(this);

    platform::setProgramIcon(this, appDir);

    remover->Combo1->SetValue(wxString::FromUTF8(loginlist::texts::kNotLookedUp));

    vault::Lo1(m_state);

    SetBackgroundColour(platform::kWindowColour);
    background->SetBackgroundColour(platform::kWindowColour);
    Frame2->SetBackgroundColour(platform::kWindowColour);

    // The search window is only hidden here. exitall closes it last, and its unload ends the
    // program.
    if (wxTopLevelWindow* search = platform::loadedWindow("frmsearch"))
        search->Hide();

    if (m_state.notfound) {
        platform::showMessage(this, wxString::FromUTF8(kNotFound), MsgButtons::Ok, MsgIcon::Information, "NOTE");
    } else {
        remover->opendat();
        // After a reading the number list comes first in the tab order.
        wxWindow* first = background->GetChildren().GetFirst()->GetData();
        if (first != remover->Combo1)
            remover->Combo1->MoveBeforeInTabOrder(first);
    }
}

// Gives each button the picture for its new face, in the order given. .at throws for an index
// outside the four buttons.
void RIrozavodi::applyFaces(const std::vector<FaceChange>& changes)
{
    for (const FaceChange& change : changes)
        Picture2.at(change.button)
            ->setPicture(change.face == Face::Pressed ? m_pressedFace : m_normalFace, false, m_plainFaces);
}

// The faces change first, then the menu pops up just under the button's bottom-left corner.
// menuClosed runs only once the popup call returns, and the default popup returns only after the
// menu closes. After that, the first motion over the background restores the button. The chosen
// item's command arrives separately, through wxEVT_MENU.
void RIrozavodi::domenu(int index)
{
    applyFaces(m_faces.press(index));
    const PictureBox* button = Picture2.at(index);
    m_panelPopup(*m_menus.forButton(index).menu, button->GetPosition() + wxPoint(0, button->GetSize().y));
    m_faces.menuClosed(index);
}

// Ids not listed are ignored. Saving and leaving need a number chosen in the remover first, and
// both exit items end the program the same way.
void RIrozavodi::runMenuItem(int id)
{
    switch (id) {
    case menuid::saveliatian: {
        if (remover->qqchosen()) {
            vault::showFtpLogin(m_state);
            break;
        }
        platform::showMessage(this, wxString::FromUTF8(kNoNumber), MsgButtons::Ok, MsgIcon::Information, "NOTE");
        break;
    }
    case menuid::leavemachine: leaveMachine(); break;
    case menuid::helpsave: showHelpWindow(m_state); break;
    case menuid::minsmall1: minsmall(); break;
    case menuid::ex1:
    case menuid::exitmain: endAll(); break;
    case menuid::openchar1: library::showPictureWindow(m_state); break;
    case menuid::loveyou1: library::showPhraseWindow(m_state); break;
    case menuid::ff: showContact(); break;
    case menuid::viewmain: showMainWindow(m_state); break;
    default: break;
    }
}

// Asks with No as the default, then opens a fresh login dialog whose connection is handed to
// leaveWith. A login dialog that is already loaded is force-closed first, so only the new one
// carries the callback. When leaveAddressSaved is true, the dialog connects at once instead of
// waiting for the user.
void RIrozavodi::leaveMachine()
{
    if (!remover->qqchosen()) {
        platform::showMessage(this, wxString::FromUTF8(kNoNumber), MsgButtons::Ok, MsgIcon::Information, "NOTE");
        return;
    }
    if (platform::showMessage(this, platform::fromUtf8(leaveQuestion(m_state.qqnumber)), MsgButtons::YesNoDefaultNo,
                              MsgIcon::Exclamation, "Note") != platform::MsgAnswer::Yes)
        return;
    // A login dialog of its own, whose connection the leaving goes on with.
    if (wxTopLevelWindow* open = platform::loadedWindow("FTPLogin"))
        open->Close(true);
    auto* login = new vault::FTPLogin(m_state);
    login->whenConnected([this](vault::Main& transfer) { leaveWith(transfer); });
    login->Show();
    if (leaveAddressSaved(m_state))
        login->connectNow();
}

// Both callbacks hold the outcome by shared_ptr: the first fills it from LeaveMachine on the
// session, and the second reads it, so it outlives this call. state refers to m_state, which the
// window holds for its whole life.
void RIrozavodi::leaveWith(vault::Main& transfer)
{
    auto outcome = std::make_shared<LeaveOutcome>();
    State& state = m_state;
    transfer.runOnSession(
        [&state, outcome](vault::TransferSession& session, vault::ViewRelay& relay) {
            *outcome = LeaveMachine(state).run(session, relay);
        },
        [this, outcome] {
            switch (outcome->result) {
            // A successful leave ends the whole program after the message.
            case LeaveOutcome::Result::Done:
                platform::showMessage(this, platform::fromUtf8(outcome->text), MsgButtons::Ok, MsgIcon::Information,
                                      "Note");
                endAll();
                break;
            case LeaveOutcome::Result::Failed:
                // The transfer window stays, for another try or a save of the user's own.
                platform::showMessageWithReason(this, platform::fromUtf8(outcome->text),
                                                platform::fromUtf8(outcome->reason), MsgButtons::Ok,
                                                MsgIcon::Exclamation, "Note");
                break;
            // A stopped leave ends with no message.
            case LeaveOutcome::Result::Stopped: break;
            }
        });
}

void RIrozavodi::showContact()
{
    platform::showMessage(this, contactText(), MsgButtons::Ok, MsgIcon::None, "Lumora");
}

void RIrozavodi::setTrayPopup(PopupMenuFn popup)
{
    m_trayPopup = std::move(popup);
}

// The TrayIcon is created once and reused, so later calls only add it again. Its menu choices go
// to runMenuItem like the panel menus do, and its popup goes through the test seam when one is
// set. Returns whether the icon was placed.
bool RIrozavodi::addtray()
{
    if (!m_tray) {
        m_tray.reset(new TrayIcon);
        m_tray->onMenuChoice([this](int id) { runMenuItem(id); });
        m_tray->setPopup([this](wxMenu& menu) {
            if (m_trayPopup)
                m_trayPopup(menu);
            else
                m_tray->PopupMenu(&menu);
        });
    }
    // Passed on every call, so a placement seam set after the icon was created still applies.
    m_tray->setPlaceIcon(m_placeTrayIcon);
    return m_tray->addtray(this, m_menus.mnutray.menu.get(), trayIconOf(*this));
}

void RIrozavodi::minsmall()
{
    // Hidden without a notification area, the window could only be had back by
    // starting the program anew: it stays on screen and says why.
    if (!m_trayAvailable()) {
        platform::showMessage(this, wxString::FromUTF8(kNoTray), MsgButtons::Ok, MsgIcon::Information, "NOTE");
        return;
    }
    // Hidden first. If adding the icon fails, the window is shown and raised again so it is not
    // lost.
    Hide();
    // trayon stops the icon from being added twice, and it is set only after a successful add.
    if (!m_state.trayon) {
        if (!addtray()) {
            Show();
            Raise();
            platform::showMessage(this, wxString::FromUTF8(kNoTray), MsgButtons::Ok, MsgIcon::Information, "NOTE");
            return;
        }
        m_state.trayon = true;
    }
}

// m_exiting makes exitall run only once, so a second call from onClose or from another exit item
// does nothing.
void RIrozavodi::endAll()
{
    if (m_exiting)
        return;
    m_exiting = true;
    exitall();
}

// The event is neither vetoed nor skipped, so the default handling, which would destroy the frame,
// does not run.
void RIrozavodi::onClose(wxCloseEvent&)
{
    // The main window's own unload ends the program as the exit commands do. The
    // window itself stays until the application's loop has ended: a handler of its
    // own or of the remover may still be waiting on a menu or a dialog.
    endAll();
    // The tray icon is removed, so it does not stay behind the hidden window.
    if (m_tray)
        m_tray->RemoveIcon();
    Hide();
}

// mouseOverBackground yields a change only on the first motion after a menu closes. Skip lets
// other motion handlers run as well.
void RIrozavodi::onBackgroundMotion(wxMouseEvent& event)
{
    if (const auto change = m_faces.mouseOverBackground())
        applyFaces({*change});
    event.Skip();
}

// m_grab is the press point in the strip's own coordinates. Capture keeps motion arriving when the
// pointer leaves the strip.
void RIrozavodi::onDragDown(wxMouseEvent& event)
{
    m_dragging = true;
    m_grab = event.GetPosition();
    if (!Picture1->HasCapture())
        Picture1->CaptureMouse();
}

void RIrozavodi::onDragMove(wxMouseEvent& event)
{
    if (!m_dragging)
        return;
    // Moves the window by the pointer's offset from the grab point. Example: grabbed at (100,10),
    // motion at (103,12) moves the window by (3,2), and the point then lies under the pointer
    // again.
    const wxPoint shift = event.GetPosition() - m_grab;
    Move(GetPosition() + shift);
}

void RIrozavodi::onDragUp(wxMouseEvent&)
{
    m_dragging = false;
    // Released only if it is held, matching the capture check on the press.
    if (Picture1->HasCapture())
        Picture1->ReleaseMouse();
}

// The lookup finds the frame by the name given in its constructor. load runs only for a newly
// built window, so it happens once per run.
RIrozavodi* showMainWindow(State& state)
{
    auto* window = dynamic_cast<RIrozavodi*>(platform::loadedWindow("RIrozavodi"));
    if (!window) {
        window = new RIrozavodi(state);
        window->load();
    }
    if (!window->IsShown()) {
        // Back from the tray in the place it left, whatever the window manager
        // would choose for a window that appears anew.
        const wxPoint place = window->GetPosition();
        window->Show();
        window->Move(place);
    }
    window->Raise();
    return window;
}

} // namespace lumora::shell
