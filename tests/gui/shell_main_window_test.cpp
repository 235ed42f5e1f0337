/*
 * Tests of startup and of the main window RIrozavodi: which windows load with and without the
 * config, the frameless layout, the four panel buttons with their hidden menus and pressed faces,
 * plain faces without skins, dragging by the title strip, keyboard use and tab order, the
 * placement of secondary windows and the names given to screen readers. The fixture writes a
 * config into the test prefix and opens the window through showMainWindow. recordPopups swaps the
 * real menu pop-up for a recorder, so no modal menu loop runs. The helpers mouse, choose and press
 * build synthetic events and process them synchronously on a window's own handler, so the handlers
 * have run when they return.
 */
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "loginlist/ui/login_remover.h"
#include "platform/ui/accessible.h"
#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "search/ui/frmsearch.h"
#include "shell/ui/main_window.h"
#include "shell/ui/skin_widgets.h"
#include "shell/ui/startup.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora::shell {
namespace {

using platform::loadedWindow;

using test::ExpectBox;

// The default point (2,2) lies inside every element tested.
void mouse(wxWindow* window, wxEventType type, wxPoint at = {2, 2})
{
    wxMouseEvent event(type);
    event.SetEventObject(window);
    event.SetPosition(at);
    window->GetEventHandler()->ProcessEvent(event);
}

using test::click;

// A menu choice as the toolkit delivers it: to the window the menu popped up
// from, passed up to the main window.
void choose(wxWindow* window, int id)
{
    // ProcessEvent passes an unhandled command event up to the parents, so a choice sent to a
    // child window reaches the main window.
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

// The labels in menu order, with any & mnemonics still in them.
std::vector<wxString> itemLabels(const wxMenu& menu)
{
    std::vector<wxString> labels;
    for (const wxMenuItem* item : menu.GetMenuItems())
        labels.push_back(item->GetItemLabel());
    return labels;
}

class MainWindowTest : public test::GuiTest {
protected:
    // The main window with OICQ found: two numbers in the list.
    RIrozavodi* openFound()
    {
        // Two numbers, 111 and 222, in the login wizard's config.
        m_prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG", "ab111,222\r\n");
        m_test.state.notfound = false;
        m_test.state.oicqpath = "C:\\OICQ\\DAT\\";
        return recordPopups(showMainWindow(m_test.state));
    }
    RIrozavodi* openNotFound()
    {
        m_test.state.notfound = true;
        RIrozavodi* window = nullptr;
        // With notfound set, showMainWindow shows kNotFound; the assignment runs inside
        // wxTEST_DIALOG so the box is answered.
        wxTEST_DIALOG(window = showMainWindow(m_test.state), ExpectBox(kNotFound, "NOTE", wxOK | wxICON_INFORMATION));
        return recordPopups(window);
    }
    // Pop-ups are recorded instead of shown; `inPopup` runs while one is "open".
    RIrozavodi* recordPopups(RIrozavodi* window)
    {
        // A null window is passed through without a recorder.
        if (window)
            window->setPanelPopup([this, window](wxMenu& menu, const wxPoint& at) {
                m_popups.push_back({&menu, at});
                // Overwritten on each pop-up, so it holds the faces seen during the last one.
                m_facesDuringPopup.clear();
                for (int i = 0; i < PanelFaces::kButtons; ++i)
                    m_facesDuringPopup.push_back(window->faces().face(i));
                // Runs inside the pop-up call, as the toolkit runs an item chosen while its menu
                // is open.
                if (m_inPopup)
                    m_inPopup(window);
            });
        return window;
    }

    // The menu that popped up and the point it was given.
    struct Popup {
        wxMenu* menu;
        wxPoint at;
    };

    test::TestState m_test;
    test::WinePrefix m_prefix{"cd"};
    std::vector<Popup> m_popups;
    std::vector<Face> m_facesDuringPopup;
    std::function<void(RIrozavodi*)> m_inPopup;
};

TEST_F(MainWindowTest, StartUpWithOicqFoundOpensTheMainWindowWithTheNumbers)
{
    // The config is placed under another folder; the search finds it, and oicqpath becomes the
    // folder above DAT, here C:\program files\x.
    m_prefix.file("C:\\program files\\x\\DAT\\OICQ2000.CFG", "ab12345,67890\r\n");
    startProgram(m_test.state);
    // The search runs from events, so the test pumps them until the main window is shown.
    ASSERT_TRUE(test::runUntil([] {
        auto* main = loadedWindow("RIrozavodi");
        return main && main->IsShown();
    }));
    auto* main = dynamic_cast<RIrozavodi*>(loadedWindow("RIrozavodi"));
    ASSERT_NE(main, nullptr);
    auto* search = loadedWindow("frmsearch");
    ASSERT_NE(search, nullptr) << "the search window stays loaded";
    EXPECT_FALSE(search->IsShown());

    EXPECT_FALSE(m_test.state.notfound);
    wxComboBox* numbers = main->remover->Combo1;
    ASSERT_EQ(numbers->GetCount(), 2u);
    EXPECT_EQ(numbers->GetString(0), "12345");
    EXPECT_EQ(numbers->GetString(1), "67890");
    EXPECT_EQ(numbers->GetValue(), "12345");
    EXPECT_TRUE(main->remover->qqchosen());
    EXPECT_EQ(m_test.state.qqnumber, "12345");
    EXPECT_EQ(m_test.state.oicqpath, "C:\\program files\\x");
    EXPECT_FALSE(m_test.state.trayon);
    EXPECT_FALSE(m_test.state.ftpset);
    EXPECT_FALSE(m_test.state.ftphost.empty()) << "the FTP address is loaded";
    EXPECT_EQ(m_test.programEnds, 0);
}

TEST_F(MainWindowTest, StartUpWithoutOicqSaysSoAndAsksForANumberBeforeSaving)
{
    // A DATA folder is not a DAT folder, so the search finds nothing.
    m_prefix.file("D:\\program files\\x\\DATA\\OICQ2000.CFG", "ab1\r\n"); // not a DAT folder
    startProgram(m_test.state);
    auto* search = dynamic_cast<search::frmsearch*>(loadedWindow("frmsearch"));
    ASSERT_NE(search, nullptr);
    // Waits until the timer has stopped and no search is running.
    ASSERT_TRUE(test::runUntil([&] { return !search->Timer1.IsRunning() && !search->searching(); }));
    EXPECT_EQ(loadedWindow("RIrozavodi"), nullptr) << "the search window waits for the user";

    // The user gives up searching: the main window opens and says OICQ was not found.
    wxTEST_DIALOG(search->askToGoOn(), wxExpectModal<wxMessageDialog>(wxID_NO),
                  ExpectBox(kNotFound, "NOTE", wxOK | wxICON_INFORMATION));
    auto* main = dynamic_cast<RIrozavodi*>(loadedWindow("RIrozavodi"));
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsShown());
    EXPECT_FALSE(search->IsShown());
    EXPECT_TRUE(m_test.state.notfound);
    EXPECT_EQ(main->remover->Combo1->GetValue(), platform::fromUtf8(loginlist::texts::kNotLookedUp));
    EXPECT_EQ(main->remover->Combo1->GetCount(), 0u);

    // Saving with no chosen number only shows kNoNumber; no login window opens.
    wxTEST_DIALOG(main->runMenuItem(menuid::saveliatian), ExpectBox(kNoNumber, "NOTE", wxOK | wxICON_INFORMATION));
    EXPECT_EQ(loadedWindow("FTPLogin"), nullptr);
}

TEST_F(MainWindowTest, WindowHasNoTitleBarAndTheElementsSitAtTheirPlaces)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetName(), "RIrozavodi");
    EXPECT_FALSE(main->HasFlag(wxCAPTION));
    EXPECT_FALSE(main->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(main->HasFlag(wxMINIMIZE_BOX) || main->HasFlag(wxMAXIMIZE_BOX) || main->HasFlag(wxCLOSE_BOX));
    EXPECT_EQ(main->GetClientSize(), wxSize(407, 300));
    const wxSize screen = wxGetDisplaySize();
    const wxSize size = main->GetSize();
    // Centred like the help window, using the outer size with any borders.
    EXPECT_EQ(main->GetPosition(), wxPoint(screen.x / 2 - size.x / 2, screen.y / 2 - size.y / 2));

    struct Element {
        wxWindow* window;
        wxRect rect; // pixels, in the parent
    };
    // Rectangles in the parent's pixels; the four buttons are 74x18 and 78 px apart: x = 6, 84,
    // 162, 240.
    const Element elements[] = {
        {main->Picture2[0], {6, 27, 74, 18}},   {main->Picture2[1], {84, 27, 74, 18}},
        {main->Picture2[2], {162, 27, 74, 18}}, {main->Picture2[3], {240, 27, 74, 18}},
        {main->Image3, {363, 3, 22, 19}},       {main->Image2, {387, 3, 22, 19}},
        {main->Frame2, {264, 48, 130, 238}},
    };
    for (const Element& e : elements)
        EXPECT_EQ(e.window->GetRect(), e.rect) << e.window->GetName();

    // The title strip starts above and left of the corner and takes its picture's size.
    EXPECT_EQ(main->Picture1->GetPosition(), wxPoint(-3, -3));
    // The title strip's picture must have loaded, and the strip takes its size.
    ASSERT_TRUE(main->Picture1->picture().IsOk());
    EXPECT_EQ(main->Picture1->GetSize(), main->Picture1->picture().GetSize());

    const char* captions[] = {"聊天记录", "OICQ贴图", "聊天用语", "帮  助"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(main->Label4[i]->caption(), platform::fromUtf8(captions[i]));
        EXPECT_EQ(main->Label4[i]->GetParent(), main->Picture2[i]);
        // Each caption sits inside its button.
        EXPECT_TRUE(wxRect(main->Picture2[i]->GetSize()).Contains(main->Label4[i]->GetRect()));
    }
    EXPECT_EQ(main->Frame2->caption(), platform::fromUtf8("功能简术"));
    const wxString description = main->Label3->GetLabel();
    EXPECT_TRUE(description.EndsWith(platform::fromUtf8(
        "1.保存OICQ的聊天记录（指在网吧上网的朋友，可以通过FTP主页空间等保存他们聊天记录。）2.去除OICQ登入向导中QQ的号"
        "码（有些软件专门通过登入向导破解QQ密码，查看聊天记录。此软件可在登入向导中去除QQ号，让一些软件无处下手）。3."
        "提供OICQ字符画贴图，为您的聊天锦上添\"花\"。4.提供OICQ经典聊天用语，更方便您的聊天。\r\n")));
    // BeforeFirst('1') gives the text before item 1, or the whole text if there is no '1'.
    const wxString opening = description.BeforeFirst('1');
    EXPECT_FALSE(opening.empty());
    EXPECT_TRUE(opening.EndsWith(platform::fromUtf8("："))) << "the opening phrase ends with a full-width colon";

    // The remover's controls are the main window's.
    EXPECT_EQ(wxGetTopLevelParent(main->remover->Combo1), main);
    // Both the window and its background panel use the program's window colour.
    EXPECT_EQ(main->GetBackgroundColour(), platform::kWindowColour);
    EXPECT_EQ(main->background->GetBackgroundColour(), platform::kWindowColour);
    EXPECT_TRUE(main->GetIcons().IsOk() && !main->GetIcons().IsEmpty());
}

TEST_F(MainWindowTest, EachPanelButtonHasItsMenu)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    struct Case {
        const char* name;
        const char* caption;
        std::vector<std::pair<int, const char*>> items;
    };
    // Per button: the hidden menu's name, its caption, and each item's id and label.
    const Case cases[] = {
        {"kq",
         "聊天记录(&L)",
         {{menuid::saveliatian, "保存聊天记录(&S)"},
          {menuid::leavemachine, "离开本机(&L)"},
          {menuid::helpsave, "使用介绍(&R)"},
          {menuid::minsmall1, "最小化(&A)"},
          {menuid::ex1, "退出(&X)"}}},
        {"pictchar1", "OICQ贴图(&P)", {{menuid::openchar1, "打开贴图集(&O)"}}},
        {"de", "聊天用语(&S)", {{menuid::loveyou1, "打开聊天用语(&O)"}}},
        {"he1", "帮助(&H)", {{menuid::ff, "联系作者(&Z)"}}},
    };
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        const HiddenMenu& menu = main->menus().forButton(i);
        EXPECT_EQ(menu.name, c.name);
        EXPECT_EQ(menu.caption, platform::fromUtf8(c.caption));
        // ASSERT so FindItemByPosition stays within the menu.
        ASSERT_EQ(menu.menu->GetMenuItemCount(), c.items.size()) << c.name;
        for (std::size_t k = 0; k < c.items.size(); ++k) {
            const wxMenuItem* item = menu.menu->FindItemByPosition(k);
            EXPECT_EQ(item->GetId(), c.items[k].first) << c.name << " " << k;
            EXPECT_EQ(item->GetItemLabel(), platform::fromUtf8(c.items[k].second)) << "no shortcut keys";
        }

        // A mouse-down on the button, or a click on its label, pops up that menu
        // at the button's bottom-left corner.
        m_popups.clear();
        // Two ways to open the same menu, each recorded once; both pop it up at the button's
        // bottom-left, e.g. (84, 27+18) = (84, 45) for button 1.
        mouse(main->Picture2[i], wxEVT_LEFT_DOWN);
        click(main->Label4[i]);
        ASSERT_EQ(m_popups.size(), 2u) << c.name;
        for (const Popup& popup : m_popups) {
            EXPECT_EQ(popup.menu, menu.menu.get());
            EXPECT_EQ(popup.at, main->Picture2[i]->GetPosition() + wxPoint(0, 18));
        }
    }
    // The tray menu's items have no & mnemonics.
    EXPECT_EQ(main->menus().mnutray.caption, "ww");
    EXPECT_EQ(itemLabels(*main->menus().mnutray.menu),
              (std::vector<wxString>{platform::fromUtf8("显示聊天记录"), platform::fromUtf8("离开本机"),
                                     platform::fromUtf8("退出")}));
    EXPECT_EQ(main->menus().mnutray.menu->FindItemByPosition(0)->GetId(), menuid::viewmain);
    EXPECT_EQ(main->menus().mnutray.menu->FindItemByPosition(1)->GetId(), menuid::leavemachine);
    EXPECT_EQ(main->menus().mnutray.menu->FindItemByPosition(2)->GetId(), menuid::exitmain);
}

TEST_F(MainWindowTest, PressedFaceMovesFromButtonToButtonAndLeavesOverTheBareWindow)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    // Button 1 is never pressed in this test, so its picture serves as the normal face.
    auto normal = [&](int i) { return main->Picture2[i]->picture().IsSameAs(main->Picture2[1]->picture()); };
    EXPECT_FALSE(main->Picture2[0]->picture().IsSameAs(wxBitmap())) << "faces loaded";

    // The face must already be pressed when the pop-up runs, and it stays pressed after it
    // returns.
    main->domenu(2);
    ASSERT_EQ(m_facesDuringPopup.size(), 4u);
    EXPECT_EQ(m_facesDuringPopup[2], Face::Pressed) << "the face changes before the menu pops up";
    EXPECT_EQ(main->faces().menuindex(), 2);
    EXPECT_FALSE(main->faces().menureset());
    EXPECT_FALSE(normal(2)) << "the button keeps its pressed face after the menu";
    const wxBitmap pressed = main->Picture2[2]->picture();

    // Straight to button 0: button 2 gets its normal face back at once.
    main->domenu(0);
    // Choosing button 0 restores button 2 before the new pop-up.
    EXPECT_EQ(m_facesDuringPopup[2], Face::Normal);
    EXPECT_EQ(m_facesDuringPopup[0], Face::Pressed);
    EXPECT_TRUE(normal(2));
    EXPECT_TRUE(main->Picture2[0]->picture().IsSameAs(pressed));

    // Moving over the title strip or a button leaves it pressed; the bare window restores it, once.
    mouse(main->Picture1, wxEVT_MOTION);
    // Motion over the title strip or another button keeps button 0 pressed; only motion over the
    // bare background restores it and marks the reset.
    mouse(main->Picture2[3], wxEVT_MOTION);
    EXPECT_TRUE(main->Picture2[0]->picture().IsSameAs(pressed));
    mouse(main->background, wxEVT_MOTION, {200, 290});
    EXPECT_TRUE(normal(0));
    EXPECT_TRUE(main->faces().menureset());
    // menuindex still names the last button after the reset.
    EXPECT_EQ(main->faces().menuindex(), 0);
}

TEST_F(MainWindowTest, MissingSkinsGivePlainFacesThatStillShowThePress)
{
    test::TempDir emptyApp; // no skins, no icon, no ftp.txt
    // An empty folder: no skins, no icon, no saved address.
    m_test.state.appDir = emptyApp.path();
    RIrozavodi* main = openNotFound();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsShown());
    const wxImage face = main->Picture2[1]->picture().ConvertToImage();
    ASSERT_TRUE(face.IsOk());
    EXPECT_EQ(face.GetSize(), wxSize(74, 18));
    // The plain face is a 74x18 fill in the window colour; the plain title strip is 412x25.
    EXPECT_EQ(wxColour(face.GetRed(3, 3), face.GetGreen(3, 3), face.GetBlue(3, 3)), platform::kWindowColour);
    EXPECT_EQ(main->Picture1->GetSize(), wxSize(412, 25));
    EXPECT_TRUE(main->Picture1->plainPicture());

    // The pressed plain face must differ from the window colour, so the press still shows.
    main->domenu(1);
    const wxImage pressed = main->Picture2[1]->picture().ConvertToImage();
    EXPECT_NE(wxColour(pressed.GetRed(3, 3), pressed.GetGreen(3, 3), pressed.GetBlue(3, 3)), platform::kWindowColour);
}

TEST_F(MainWindowTest, ContactBoxNamesTheAuthorWithOneOkButton)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    // Chosen from the menu while it is open, as the toolkit does it.
    m_inPopup = [](RIrozavodi* window) { choose(window->background, menuid::ff); };
    // The item is chosen while its menu is open; its box must name the program's developers, and
    // running the item directly gives the same box, matched here by an @.
    wxTEST_DIALOG(main->domenu(3), ExpectBox("Lumora developers", "Lumora", wxOK | wxICON_NONE).containing());
    wxTEST_DIALOG(main->runMenuItem(menuid::ff), ExpectBox("@", "Lumora", wxOK | wxICON_NONE).containing());
    // menuindex stays 3 once the box is closed, so the menu's ending does not reset the face
    // before the item's action has run.
    EXPECT_EQ(main->faces().menuindex(), 3) << "the menu's end is handled after the item's action";
}

TEST_F(MainWindowTest, MenuItemsOpenTheirWindowsOnce)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->remover->qqchosen());
    struct Case {
        int id;
        const char* window;
    };
    // Each item must open its window once: absent before, shown after the first run, and still a
    // single window after the second.
    for (const Case& c : {Case{menuid::helpsave, "ee"}, Case{menuid::openchar1, "Oicqpicture"},
                          Case{menuid::loveyou1, "speak"}, Case{menuid::saveliatian, "FTPLogin"}}) {
        EXPECT_EQ(loadedWindow(c.window), nullptr);
        main->runMenuItem(c.id);
        wxTopLevelWindow* window = loadedWindow(c.window);
        ASSERT_NE(window, nullptr) << c.window;
        EXPECT_TRUE(window->IsShown()) << c.window;
        main->runMenuItem(c.id);
        int count = 0;
        for (wxWindow* top : wxTopLevelWindows)
            count += top->GetName() == c.window;
        EXPECT_EQ(count, 1) << c.window;
    }
    EXPECT_TRUE(main->IsShown());
}

TEST_F(MainWindowTest, DraggingTheTitleStripMovesTheWindowWithTheMouse)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    // The window manager places a newly shown window in its own time, and a busy
    // machine may report that placement late: drag only once the window is still.
    wxPoint start = main->GetPosition();
    // Waits until the position has stayed unchanged for 400 ms; the result is not checked, so the
    // drag goes ahead even if the window keeps moving.
    auto stillSince = std::chrono::steady_clock::now();
    test::waitFor([&] {
        if (main->GetPosition() != start) {
            start = main->GetPosition();
            stillSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - stillSince > std::chrono::milliseconds(400);
    });
    // Grabbed at (100,10); motion to (130,25) moves the window by the difference, (30,15).
    mouse(main->Picture1, wxEVT_LEFT_DOWN, {100, 10});
    mouse(main->Picture1, wxEVT_MOTION, {130, 25});
    EXPECT_EQ(main->GetPosition(), start + wxPoint(30, 15));
    // The grab point is under the mouse again: no further move.
    mouse(main->Picture1, wxEVT_MOTION, {100, 10});
    EXPECT_EQ(main->GetPosition(), start + wxPoint(30, 15));
    mouse(main->Picture1, wxEVT_MOTION, {90, 30});
    EXPECT_EQ(main->GetPosition(), start + wxPoint(20, 35));
    mouse(main->Picture1, wxEVT_LEFT_UP, {90, 30});
    // After button-up, motion no longer moves the window.
    mouse(main->Picture1, wxEVT_MOTION, {10, 5});
    EXPECT_EQ(main->GetPosition(), start + wxPoint(20, 35)) << "no move after the button is up";
    // The display confirms each move later; the last one is where it stays.
    EXPECT_TRUE(test::waitFor([&] { return main->GetPosition() == start + wxPoint(20, 35); }))
        << main->GetPosition().x << "," << main->GetPosition().y;

    // Any button drags.
    mouse(main->Picture1, wxEVT_RIGHT_DOWN, {50, 5});
    mouse(main->Picture1, wxEVT_MOTION, {45, 5});
    mouse(main->Picture1, wxEVT_RIGHT_UP, {45, 5});
    EXPECT_EQ(main->GetPosition(), start + wxPoint(15, 35));
    EXPECT_TRUE(test::waitFor([&] { return main->GetPosition() == start + wxPoint(15, 35); }));
}

TEST_F(MainWindowTest, ShowingAgainDoesNotLoadAgain)
{
    RIrozavodi* main = openNotFound();
    ASSERT_NE(main, nullptr);
    // Hidden, then shown again: the same window comes back and no kNotFound box appears, since the
    // load does not run again.
    main->Hide();
    // No second "not found" message: the load does not run again.
    EXPECT_EQ(showMainWindow(m_test.state), main);
    EXPECT_TRUE(main->IsShown());
    int count = 0;
    for (wxWindow* top : wxTopLevelWindows)
        count += top->GetName() == "RIrozavodi";
    EXPECT_EQ(count, 1);
}

void press(wxWindow* window, int key, wxEventType type = wxEVT_KEY_DOWN)
{
    // A key-down by default; the handler runs before this returns.
    wxKeyEvent event(type);
    event.m_keyCode = key;
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

// The controls that Tab stops at, in their order.
std::vector<wxWindow*> tabStops(wxWindow* parent)
{
    // wx orders Tab stops by the order of the children, so this list keeps that order and drops
    // hidden, disabled and unfocusable children.
    std::vector<wxWindow*> stops;
    for (wxWindow* child : parent->GetChildren())
        if (child->IsShown() && child->IsEnabled() && child->AcceptsFocusFromKeyboard())
            stops.push_back(child);
    return stops;
}

TEST_F(MainWindowTest, SpaceOrEnterOnAFocusedPanelButtonPopsUpItsMenu)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(main->Picture2[i]->AcceptsFocusFromKeyboard()) << i;
        EXPECT_FALSE(main->Label4[i]->AcceptsFocusFromKeyboard()) << "its caption is no second stop";
        for (int key : {WXK_SPACE, WXK_RETURN, WXK_NUMPAD_ENTER}) {
            m_popups.clear();
            press(main->Picture2[i], key);
            ASSERT_EQ(m_popups.size(), 1u) << i << " key " << key;
            EXPECT_EQ(m_popups[0].menu, main->menus().forButton(i).menu.get());
            // The pop-up point is the button's bottom-left, from its actual height.
            EXPECT_EQ(m_popups[0].at, main->Picture2[i]->GetPosition() + wxPoint(0, main->Picture2[i]->GetSize().y));
        }
        m_popups.clear();
        // Any other key pops up nothing.
        press(main->Picture2[i], 'A');
        EXPECT_TRUE(m_popups.empty()) << "other keys pop up nothing";
    }
    // The title strip takes no keyboard focus.
    EXPECT_FALSE(main->Picture1->AcceptsFocusFromKeyboard());
}

TEST_F(MainWindowTest, NumberListComesFirstInTheTabOrderAfterAReading)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    const std::vector<wxWindow*> stops = tabStops(main->background);
    ASSERT_GE(stops.size(), 5u);
    // After reading the config, the number list is the first stop, followed by the four panel
    // buttons; the remover's three label buttons come somewhere later.
    EXPECT_EQ(stops[0], main->remover->Combo1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stops[1 + i], main->Picture2[i]) << "then the panel buttons, in order";
    for (wxWindow* button : {main->remover->Label5, main->remover->Label6, main->remover->Label7})
        EXPECT_NE(std::find(stops.begin(), stops.end(), button), stops.end()) << button->GetName();
}

TEST_F(MainWindowTest, LabelButtonsRunTheirActionOnSpaceOrEnter)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    for (int key : {WXK_SPACE, WXK_RETURN}) {
        // "帮助" answers with its help text.
        wxTEST_DIALOG(press(main->remover->Label7, key), ExpectBox("注意", "Note", wxOK | wxICON_NONE).containing());
    }
}

TEST_F(MainWindowTest, SecondaryWindowsOpenClearOfThePanelButtons)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    main->runMenuItem(menuid::helpsave);
    wxTopLevelWindow* help = loadedWindow("ee");
    ASSERT_NE(help, nullptr);
    // Finds the display showing the main window; the help window must lie inside its usable area.
    const int display = wxDisplay::GetFromWindow(main);
    ASSERT_NE(display, wxNOT_FOUND);
    EXPECT_TRUE(wxDisplay(static_cast<unsigned>(display)).GetClientArea().Contains(help->GetRect()));
    // The display confirms the places a moment later.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(test::waitFor([&] {
            // Placement settles later on screen, so each panel button is polled until the help
            // window no longer overlaps it.
            return !help->GetScreenRect().Intersects(main->Picture2[i]->GetScreenRect());
        })) << i;
}

TEST_F(MainWindowTest, ScreenReadersFindEveryDrawnTextAndHotSpot)
{
    RIrozavodi* main = openFound();
    ASSERT_NE(main, nullptr);
    struct Case {
        wxWindow* window;
        const char* name;
        const char* role;
    };
    // The accessible name and role of each drawn text and hot spot, including the title-strip
    // buttons Image3 and Image2.
    const Case cases[] = {
        {main->Picture2[0], "聊天记录", "push button"},
        {main->Picture2[3], "帮  助", "push button"},
        {main->Label4[1], "OICQ贴图", "label"},
        {main->Image3, "最小化", "push button"},
        {main->Image2, "退出", "push button"},
        {main->Frame2, "功能简术", "panel"},
        {main->remover->Label5, "手动查找", "push button"},
        {main->remover->Label6, "册除", "push button"},
        {main->remover->Label7, "帮助", "push button"},
    };
    for (const Case& c : cases) {
        const platform::AccessibleInfo info = platform::accessibleInfo(c.window);
        EXPECT_EQ(info.name, platform::fromUtf8(c.name)) << c.name;
        EXPECT_EQ(info.role, c.role) << c.name;
    }
    // The long description is read as a label whose name is its full text.
    const platform::AccessibleInfo description = platform::accessibleInfo(main->Label3);
    EXPECT_EQ(description.name, main->Label3->GetLabel());
    EXPECT_EQ(description.role, "label");
}

} // namespace
} // namespace lumora::shell
