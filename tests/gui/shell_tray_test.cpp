/*
 * Tests the tray icon of the main window RIrozavodi: how toolkit tray events become callback
 * messages, how hiding installs the icon, and how the tray menu shows the window again, leaves the
 * machine or ends the program. The fixture opens the main window with a config file in the test
 * prefix. It swaps the tray popup for a hook that records each menu and runs `m_inTrayMenu` where
 * the menu's own loop would run. `trayEvent` and `chooseInTray` send events straight to the icon.
 * The exit cases add a search frame whose close ends the program, then check that the main window
 * outlives any open menu or message box and is the only window left, hidden.
 */
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "shell/leave_machine.h"
#include "shell/tray_message.h"
#include "shell/ui/main_window.h"
#include "shell/ui/skin_widgets.h"
#include "shell/ui/tray_icon.h"
#include "support/gui_harness.h"
#include "support/wine_prefix.h"

namespace lumora::shell {
namespace {

using platform::loadedWindow;
using test::waitUntilOnScreen;

using test::click;

// Sends a tray mouse event; true when it was passed on to the toolkit.
bool trayEvent(TrayIcon* tray, wxEventType type)
{
    wxTaskBarIconEvent event(type, tray);
    tray->ProcessEvent(event);
    // True only when a handler called Skip(); the menu cases below expect false, the other mouse
    // cases true.
    return event.GetSkipped();
}

// A choice in the tray menu, as the toolkit's hidden pop-up window passes it on.
void chooseInTray(TrayIcon* tray, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    tray->ProcessEvent(event);
}

// Answers every dialog by running an action first, as a user who reaches the
// tray icon while the dialog is open.
class RunWhileModal : public wxModalDialogHook {
public:
    explicit RunWhileModal(std::function<void()> action) : m_action(std::move(action)) { Register(); }
    ~RunWhileModal() override { Unregister(); }
    int shown = 0;

protected:
    int Enter(wxDialog*) override
    {
        ++shown;
        if (m_action)
            m_action();
        // A hook that returns something other than wxID_NONE keeps the dialog from showing, and
        // ShowModal returns this value, so the test never blocks on a dialog.
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void()> m_action;
};

// After the program's end only the main window is left, hidden, for the
// application to remove once its loop has ended; on Windows so is its tray
// icon's hidden window, which goes with the icon.
bool onlyTheHiddenMainWindowLeft(const wxWeakRef<RIrozavodi>& main)
{
    return test::waitFor([&] {
        if (!main || main->IsShown())
            return false;
        // The icon's hidden window is allowed only while it stays hidden; any other top-level
        // window still present fails the check, and waitFor retries.
        const wxWindow* iconWindow = main->tray() ? main->tray()->iconWindow() : nullptr;
        for (const wxWindow* window : wxTopLevelWindows)
            if (window != main.get() && (window != iconWindow || window->IsShown()))
                return false;
        return true;
    });
}

class TrayTest : public test::GuiTest {
protected:
    RIrozavodi* open(bool trayAvailable = true)
    {
        // The config file gives the main window a list to choose from, so the leaving case below
        // has a chosen number to ask about.
        m_prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG", "ab111,222\r\n");
        m_test.state.notfound = false;
        m_test.state.oicqpath = "C:\\OICQ\\DAT\\";
        RIrozavodi* main = showMainWindow(m_test.state);
        EXPECT_TRUE(waitUntilOnScreen(main->Picture1));
        if (trayAvailable)
            main->setTrayAvailable([] { return true; });
        // Records the menu instead of popping it up, and runs the case's action at the point where
        // the menu's loop would run.
        main->setTrayPopup([this](wxMenu& menu) {
            m_trayMenus.push_back(&menu);
            if (m_inTrayMenu)
                m_inTrayMenu();
        });
        return main;
    }
    // The search window's part in the program's end: its unload ends the program,
    // which closes every window, as the application does.
    void searchWindowThatEndsTheProgram()
    {
        m_test.state.endProgram = [this] {
            ++m_test.programEnds;
            platform::closeEveryWindow();
        };
        auto* search = new wxFrame(nullptr, wxID_ANY, "search", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                                   "frmsearch");
        search->Bind(wxEVT_CLOSE_WINDOW, [this, search](wxCloseEvent&) {
            // Only the first close ends the program, so programEnds stays 1 even if the frame is
            // closed again while the program is ending.
            if (m_searchUnloaded++ == 0)
                m_test.state.endProgram();
            search->Destroy();
        });
    }

    test::TestState m_test;
    test::WinePrefix m_prefix{"c"};
    std::vector<wxMenu*> m_trayMenus;
    std::function<void()> m_inTrayMenu;
    int m_searchUnloaded = 0;
};

TEST_F(TrayTest, ToolkitEventsBecomeTheCallbackMessages)
{
    struct Case {
        wxEventType type;
        int message;
    };
    const Case cases[] = {
        {wxEVT_TASKBAR_LEFT_UP, kLeftButtonUp},
        {wxEVT_TASKBAR_RIGHT_UP, kRightButtonUp},
        {wxEVT_TASKBAR_CLICK, kRightButtonUp},
        {wxEVT_TASKBAR_LEFT_DOWN, kLeftButtonDown},
        {wxEVT_TASKBAR_LEFT_DCLICK, kLeftDoubleClick},
        {wxEVT_TASKBAR_RIGHT_DCLICK, kRightDoubleClick},
        {wxEVT_TASKBAR_MOVE, kMouseMove},
        {wxEVT_TASKBAR_BALLOON_CLICK, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayIcon::mouseMessage(c.type), c.message) << c.type;
}

TEST_F(TrayTest, ARightClickPopsUpTheTrayMenuAndEverythingElseHasNoEffect)
{
    RIrozavodi* main = open();
    main->minsmall();
    TrayIcon* tray = main->tray();
    ASSERT_NE(tray, nullptr);
    struct Case {
        wxEventType type;
        bool menu;
        bool passedOn;
    };
    // Only the right release and the generic click pop up the menu, and neither is passed on; the
    // left release is swallowed without a menu; the rest reach the toolkit untouched.
    const Case cases[] = {
        {wxEVT_TASKBAR_LEFT_UP, false, false},    {wxEVT_TASKBAR_RIGHT_UP, true, false},
        {wxEVT_TASKBAR_CLICK, true, false},       {wxEVT_TASKBAR_LEFT_DOWN, false, true},
        {wxEVT_TASKBAR_LEFT_DCLICK, false, true}, {wxEVT_TASKBAR_RIGHT_DCLICK, false, true},
        {wxEVT_TASKBAR_MOVE, false, true},
    };
    for (const Case& c : cases) {
        m_trayMenus.clear();
        EXPECT_EQ(trayEvent(tray, c.type), c.passedOn) << c.type;
        ASSERT_EQ(m_trayMenus.size(), c.menu ? 1u : 0u) << c.type;
        if (c.menu) {
            EXPECT_EQ(m_trayMenus.front(), main->menus().mnutray.menu.get());
        }
        EXPECT_FALSE(main->IsShown()) << c.type;
    }
}

TEST_F(TrayTest, HidingAddsOneIconOnceAndTheTrayMenuBringsTheWindowBack)
{
    RIrozavodi* main = open();
    test::flushEvents();
    const wxPoint place = main->GetPosition();
    // No icon exists until the window is first hidden.
    EXPECT_EQ(main->tray(), nullptr);

    main->runMenuItem(menuid::minsmall1);
    EXPECT_FALSE(main->IsShown());
    EXPECT_TRUE(m_test.state.trayon);
    TrayIcon* tray = main->tray();
    ASSERT_NE(tray, nullptr);
    // adds() counts how often the icon was installed; hiding twice must still leave it at 1.
    EXPECT_EQ(tray->adds(), 1);
    EXPECT_TRUE(tray->IsIconInstalled());

    m_inTrayMenu = [&] { chooseInTray(tray, menuid::viewmain); };
    trayEvent(tray, wxEVT_TASKBAR_RIGHT_UP);
    EXPECT_TRUE(main->IsShown());
    EXPECT_TRUE(waitUntilOnScreen(main->Picture1));
    // The window manager may move the shown window back in its own time, so the position is
    // polled.
    EXPECT_TRUE(test::waitFor([&] { return main->GetPosition() == place; }))
        << "back in its place, not " << main->GetPosition().x << "," << main->GetPosition().y;
    EXPECT_TRUE(m_test.state.trayon) << "the icon stays";

    // The hot spot on the title strip hides it again, without a second icon.
    click(main->Image3);
    EXPECT_FALSE(main->IsShown());
    EXPECT_EQ(main->tray(), tray);
    EXPECT_EQ(tray->adds(), 1);
    EXPECT_EQ(loadedWindow("RIrozavodi"), main) << "hidden, never unloaded";
}

TEST_F(TrayTest, WithoutANotificationAreaTheWindowStaysAndSaysWhy)
{
    // open(false) keeps the real availability check, so this case means something only on a
    // desktop without a notification area.
    if (wxTaskBarIcon::IsAvailable())
        GTEST_SKIP() << "this desktop has a notification area";
    RIrozavodi* main = open(false);
    class ExpectNotice : public wxExpectModalBase<wxMessageDialog, ExpectNotice> {
    protected:
        int OnInvoked(wxMessageDialog* dialog) const override
        {
            EXPECT_EQ(dialog->GetTitle(), "NOTE");
            EXPECT_FALSE(dialog->GetMessage().empty());
            return wxID_OK;
        }
    };
    // Both ways of hiding, the menu item and the title hot spot, must raise the notice and keep
    // the window.
    wxTEST_DIALOG(main->runMenuItem(menuid::minsmall1), ExpectNotice());
    wxTEST_DIALOG(click(main->Image3), ExpectNotice());
    EXPECT_TRUE(main->IsShown());
    EXPECT_FALSE(m_test.state.trayon);
    EXPECT_EQ(main->tray(), nullptr) << "no icon that nobody can see";
}

TEST_F(TrayTest, AnIconTheDesktopRefusesBringsTheWindowBackWithANotice)
{
    RIrozavodi* main = open();
    bool accept = false;
    std::vector<wxSize> icons;
    // Records the size of each icon the window tries to place and accepts it only when `accept` is
    // set, so the first attempt is refused.
    main->setPlaceTrayIcon([&](wxTaskBarIcon&, const wxIcon& icon) {
        icons.push_back(icon.IsOk() ? icon.GetSize() : wxSize());
        return accept;
    });
    class ExpectNotice : public wxExpectModalBase<wxMessageDialog, ExpectNotice> {
    protected:
        int OnInvoked(wxMessageDialog* dialog) const override
        {
            EXPECT_EQ(dialog->GetTitle(), "NOTE");
            return wxID_OK;
        }
    };
    wxTEST_DIALOG(main->minsmall(), ExpectNotice());
    EXPECT_TRUE(main->IsShown());
    EXPECT_FALSE(m_test.state.trayon);

    // The next hiding tries again.
    accept = true;
    main->minsmall();
    EXPECT_FALSE(main->IsShown());
    EXPECT_TRUE(m_test.state.trayon);
    // Two attempts: the refused one and the accepted one, which used the 16x16 program icon.
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[1], wxSize(16, 16)) << "the program's icon";
}

TEST_F(TrayTest, ExitFromTheTrayMenuEndsTheProgramAndRemovesTheIcon)
{
    RIrozavodi* main = open();
    searchWindowThatEndsTheProgram();
    main->minsmall();
    TrayIcon* tray = main->tray();
    ASSERT_NE(tray, nullptr);
    wxWeakRef<RIrozavodi> alive(main);

    m_inTrayMenu = [&] {
        chooseInTray(tray, menuid::exitmain);
        // Whatever runs inside the menu's own loop, the window that popped it up
        // is still there when the menu returns.
        test::flushEvents();
        EXPECT_TRUE(alive) << "destroyed while its tray menu was open";
    };
    trayEvent(tray, wxEVT_TASKBAR_RIGHT_UP);
    EXPECT_EQ(m_test.programEnds, 1);
    // The checks that follow go through the icon and the window, so the case stops if the window
    // was destroyed.
    ASSERT_TRUE(alive);
    EXPECT_FALSE(tray->IsIconInstalled()) << "the icon goes with the program";
    EXPECT_TRUE(onlyTheHiddenMainWindowLeft(alive));
}

TEST_F(TrayTest, ExitWhileAPanelMenuIsOpenEndsCleanly)
{
    RIrozavodi* main = open();
    searchWindowThatEndsTheProgram();
    wxWeakRef<RIrozavodi> alive(main);
    bool inMenu = false;
    main->setPanelPopup([&](wxMenu&, const wxPoint&) {
        inMenu = true;
        main->runMenuItem(menuid::exitmain);
        test::flushEvents();
        EXPECT_TRUE(alive) << "destroyed while its menu was open";
    });
    // domenu(0) pops up the panel menu through the hook, which runs the exit from inside it.
    main->domenu(0);
    ASSERT_TRUE(inMenu);
    EXPECT_EQ(m_test.programEnds, 1);
    EXPECT_TRUE(onlyTheHiddenMainWindowLeft(alive));
}

TEST_F(TrayTest, ExitWhileAMessageBoxIsOpenEndsCleanly)
{
    RIrozavodi* main = open();
    searchWindowThatEndsTheProgram();
    main->minsmall();
    // Hiding and then showing again leaves an icon in place while the window is visible, so the
    // tray can be reached during the message box.
    main->runMenuItem(menuid::viewmain);
    ASSERT_TRUE(waitUntilOnScreen(main->Picture1));
    TrayIcon* tray = main->tray();
    ASSERT_NE(tray, nullptr);
    wxWeakRef<RIrozavodi> alive(main);
    m_inTrayMenu = [&] { chooseInTray(tray, menuid::exitmain); };
    {
        // When the message box from `ff` opens, this hook right-clicks the tray and picks exit
        // before answering, as a user might while the box is still open.
        RunWhileModal user([&] {
            trayEvent(tray, wxEVT_TASKBAR_RIGHT_UP);
            test::flushEvents();
            EXPECT_TRUE(alive) << "destroyed while its message box was open";
        });
        main->runMenuItem(menuid::ff);
        // The hook ran exactly once, so the exit happened inside the one message box.
        EXPECT_EQ(user.shown, 1);
    }
    EXPECT_EQ(m_test.programEnds, 1);
    EXPECT_TRUE(onlyTheHiddenMainWindowLeft(alive));
}

TEST_F(TrayTest, LeavingTheMachineFromTheTrayAsksFirstForTheChosenNumber)
{
    RIrozavodi* main = open();
    main->minsmall();
    TrayIcon* tray = main->tray();
    ASSERT_NE(tray, nullptr);
    // With the window hidden, the tray's item asks the same question about
    // the number chosen in the list; No leaves everything as it was.
    m_inTrayMenu = [&] { chooseInTray(tray, menuid::leavemachine); };
    // The question is answered No, which is also the default button.
    wxTEST_DIALOG(trayEvent(tray, wxEVT_TASKBAR_RIGHT_UP),
                  test::ExpectBox(leaveQuestion("111"), "Note", wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO));
    // After No, the login window must not have been opened.
    EXPECT_EQ(platform::loadedWindow("FTPLogin"), nullptr);
    EXPECT_FALSE(main->IsShown());
}

} // namespace
} // namespace lumora::shell
