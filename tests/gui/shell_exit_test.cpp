#include <wx/frame.h>
#include <wx/weakref.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "search/ui/frmsearch.h"
#include "shell/ui/exit.h"
#include "shell/ui/help_window.h"
#include "shell/ui/main_window.h"
#include "shell/ui/skin_widgets.h"
#include "support/gui_harness.h"
#include "support/wine_prefix.h"

namespace lumora::shell {
namespace {

using platform::loadedWindow;
using test::waitUntilOnScreen;

class ExitTest : public test::GuiTest {
protected:
    // A plain window under a program window's name that notes when it is closed.
    wxFrame* window(const char* name)
    {
        auto* frame =
            new wxFrame(nullptr, wxID_ANY, name, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, name);
        frame->Bind(wxEVT_CLOSE_WINDOW, [this, frame, name](wxCloseEvent&) {
            m_closed.push_back(name);
            if (std::string(name) == "frmsearch")
                m_test.state.endProgram();
            frame->Destroy();
        });
        frame->Show();
        return frame;
    }
    // The application's end: every window is closed.
    void endLikeTheProgram()
    {
        m_test.state.endProgram = [this] {
            ++m_test.programEnds;
            platform::closeEveryWindow();
        };
    }

    test::TestState m_test;
    test::WinePrefix m_prefix{"c"};
    std::vector<std::string> m_closed;
};

TEST_F(ExitTest, ClosesTheLoadedWindowsInOrderAndTheSearchWindowLast)
{
    window("frmsearch");
    window("ee");
    window("setftp1");
    window("Main");
    window("Oicqpicture"); // not one of exitall's: the program's end takes it
    exitall();
    EXPECT_EQ(m_closed, (std::vector<std::string>{"Main", "setftp1", "ee", "frmsearch"}));
    EXPECT_EQ(m_test.programEnds, 1);
}

TEST_F(ExitTest, SkipsWindowsOnTheirWayOut)
{
    window("Main")->Destroy();
    window("frmsearch");
    exitall();
    EXPECT_EQ(m_closed, std::vector<std::string>{"frmsearch"});
}

TEST_F(ExitTest, AClosedMainWindowEndsTheProgramTheSameWay)
{
    m_test.state.notfound = false;
    m_prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG", "ab1\r\n");
    m_test.state.oicqpath = "C:\\OICQ\\DAT\\";
    RIrozavodi* main = showMainWindow(m_test.state);
    ASSERT_TRUE(waitUntilOnScreen(main->Picture1));
    window("FTPLogin");
    window("frmsearch");
    wxWeakRef<RIrozavodi> alive(main);
    main->Close();
    EXPECT_EQ(m_closed, (std::vector<std::string>{"FTPLogin", "frmsearch"}));
    EXPECT_EQ(m_test.programEnds, 1);
    // It lives for the run: hidden, it waits for the application to remove it.
    test::flushEvents();
    ASSERT_TRUE(alive);
    EXPECT_FALSE(main->IsShown());
}

TEST_F(ExitTest, TheExitHotSpotEndsTheWholeProgramOnce)
{
    // The real search window and the application's end: every window is closed,
    // the main window among them, and its close must not start the end again.
    endLikeTheProgram();
    auto* search = new search::frmsearch(m_test.state, [this] { showMainWindow(m_test.state); });
    wxWeakRef<search::frmsearch> searchAlive(search);
    search->Timer1.Stop();
    m_test.state.notfound = false;
    m_prefix.file("C:\\OICQ\\DAT\\OICQ2000.CFG", "ab1\r\n");
    m_test.state.oicqpath = "C:\\OICQ\\DAT\\";
    RIrozavodi* main = showMainWindow(m_test.state);
    ASSERT_TRUE(waitUntilOnScreen(main->Picture1));
    showHelpWindow(m_test.state);
    ASSERT_NE(loadedWindow("ee"), nullptr);

    wxMouseEvent down(wxEVT_LEFT_DOWN), up(wxEVT_LEFT_UP);
    down.SetPosition({3, 3});
    up.SetPosition({3, 3});
    main->Image2->GetEventHandler()->ProcessEvent(down);
    main->Image2->GetEventHandler()->ProcessEvent(up);

    EXPECT_EQ(m_test.programEnds, 1);
    EXPECT_TRUE(test::waitFor([&] { return wxTopLevelWindows.size() == 1 && wxTopLevelWindows.front() == main; }));
    EXPECT_FALSE(searchAlive);
    EXPECT_FALSE(main->IsShown());
}

} // namespace
} // namespace lumora::shell
