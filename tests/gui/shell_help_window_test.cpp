/*
 * Tests for the window that showHelpWindow opens: its size, place, texts, colours and drawn
 * caption; that a second open reuses the loaded window; that it opens without its icon file; that
 * only Esc closes it; and that its caption and three texts reach screen readers, both in this
 * process and, in a separate run, from a child process over AT-SPI. The fixture keeps one test
 * state, and open() shows the window and then finds it by its name "ee" through loadedWindow. Each
 * test starts from open() and checks the result against null before it uses it.
 */
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/process.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <cstdlib>

#include "platform/ui/accessible.h"
#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "shell/ui/help_window.h"
#include "shell/ui/skin_widgets.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"

namespace lumora::shell {
namespace {

using platform::loadedWindow;

// A destroyed top-level window stays in wxTopLevelWindows until the toolkit deletes it at idle
// time, so windows already being deleted are left out of the count; right after Close() the count
// can already be 0 while the list still holds the window.
int countNamed(const wxString& name)
{
    int count = 0;
    for (wxWindow* top : wxTopLevelWindows)
        count += top->GetName() == name && !top->IsBeingDeleted();
    return count;
}

// Reads one pixel as an opaque colour, ignoring alpha; x and y must lie inside the image.
wxColour at(const wxImage& image, int x, int y)
{
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

class HelpWindowTest : public test::GuiTest {
protected:
    ee* open()
    {
        showHelpWindow(m_test.state);
        // Null when nothing is loaded under that name or the loaded window is not of that type.
        return dynamic_cast<ee*>(loadedWindow("ee"));
    }
    test::TestState m_test;
};

TEST_F(HelpWindowTest, ShowsTheThreeParagraphsInTheirColoursUnderAWhiteCaption)
{
    ee* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsShown());
    EXPECT_EQ(window->GetTitle(), platform::fromUtf8("使用介绍"));
    EXPECT_EQ(window->GetClientSize(), wxSize(380, 223));
    EXPECT_FALSE(window->HasFlag(wxMINIMIZE_BOX) || window->HasFlag(wxMAXIMIZE_BOX) ||
                 window->HasFlag(wxRESIZE_BORDER));
    const wxSize screen = wxGetDisplaySize();
    // Centred on the display: with a 1920x1080 display and a 400x260 window the expected place is
    // (960-200, 540-130) = (760, 410).
    EXPECT_EQ(window->GetPosition(),
              wxPoint(screen.x / 2 - window->GetSize().x / 2, screen.y / 2 - window->GetSize().y / 2));
    EXPECT_TRUE(!window->GetIcons().IsEmpty());

    EXPECT_EQ(window->GetBackgroundColour(), platform::kWindowColour);
    EXPECT_EQ(window->Frame1->GetBackgroundColour(), platform::kWindowColour);
    EXPECT_EQ(window->Frame1->GetRect(), wxRect(9, 9, 364, 196));
    EXPECT_EQ(window->Frame1->caption(), platform::fromUtf8("聊天记录使用介绍"));

    struct Label {
        WrappedLabel* label;
        const char* text;
        wxColour colour;
        wxRect rect;
    };
    // One row per paragraph: the label, its text, its colour and its rectangle inside Frame1. The
    // third row uses the system highlight-text colour, so the test follows the desktop theme.
    const Label labels[] = {
        {window->Label1,
         "   此功能是为了在网吧上网的朋友开发的，考虑在网吧上网没有办法把自已的聊天记录每次都保存下来。",
         *wxWHITE,
         {18, 27, 334, 55}},
        {window->Label2,
         "   在每次上完网之后，你就可以把你的聊天记录上传到网上，在下次上网时，在把它下载下来，继续聊天，下网后在上传上"
         "去，这样你每次聊天的内容就可以保存下来了。",
         *wxWHITE,
         {18, 87, 334, 64}},
        {window->Label3,
         "注意：本软件的作用无非是介助网络空间，给用户一个保存OICQ聊天记录的地址，绝对保证安全。",
         wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT),
         {21, 159, 325, 31}},
    };
    for (const Label& l : labels) {
        EXPECT_EQ(l.label->GetLabel(), platform::fromUtf8(l.text));
        EXPECT_EQ(l.label->textColour(), l.colour);
        EXPECT_EQ(l.label->GetParent(), window->Frame1);
        EXPECT_EQ(l.label->GetRect(), l.rect) << l.text;
        // Each paragraph wraps inside its label and fits it.
        const wxArrayString lines = l.label->wrap(l.label->GetFont());
        EXPECT_GE(lines.size(), 1u);
        wxClientDC dc(l.label);
        dc.SetFont(l.label->GetFont());
        // The lines stacked at the font's height must fit: a 55 px label with a 17 px character
        // height holds at most 3 lines (51 px).
        EXPECT_LE(static_cast<int>(lines.size()) * dc.GetCharHeight(), l.rect.height) << l.text;
        for (const wxString& line : lines)
            EXPECT_LE(dc.GetTextExtent(line).x, l.rect.width);
    }

    // The caption is drawn in white on the window colour: look at what is drawn.
    const wxSize size = window->Frame1->GetClientSize();
    // The frame draws itself into an offscreen bitmap through its own draw(), so the check does
    // not depend on the window being on screen.
    wxBitmap shot(size);
    {
        wxMemoryDC dc(shot);
        // The memory DC leaves scope before ConvertToImage, which releases the bitmap from the DC
        // first.
        window->Frame1->draw(dc);
    }
    const wxImage image = shot.ConvertToImage();
    const wxRect caption = window->Frame1->captionRect();
    ASSERT_FALSE(caption.IsEmpty());
    int white = 0;
    // Counts near-white pixels in the caption's rectangle; anti-aliased edges are only nearly
    // white, so 220 is the threshold rather than 255.
    for (int y = caption.y; y < caption.GetBottom(); ++y)
        for (int x = caption.x; x < caption.GetRight(); ++x)
            white += at(image, x, y).Red() > 220 && at(image, x, y).Green() > 220; // white, or nearly at its edges
    EXPECT_GT(white, 10) << "caption drawn in white";
    // A point 8 px above the bottom middle lies outside every label and must show the plain window
    // colour.
    EXPECT_EQ(at(image, size.x / 2, size.y - 8), platform::kWindowColour);
}

TEST_F(HelpWindowTest, OpeningTwiceShowsOneWindowAndClosingUnloadsIt)
{
    ee* first = open();
    ASSERT_NE(first, nullptr);
    // Moved away from the centre: a fresh load would centre it again, so the position shows
    // whether the second open reused it.
    first->Move(10, 10);
    showHelpWindow(m_test.state);
    EXPECT_EQ(loadedWindow("ee"), first);
    EXPECT_EQ(countNamed("ee"), 1);
    EXPECT_EQ(first->GetPosition(), wxPoint(10, 10)) << "brought to the front, not loaded again";

    first->Close();
    // The close finishes at idle time, so the count is polled.
    EXPECT_TRUE(test::waitFor([] { return countNamed("ee") == 0; }));
    ee* second = open();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(countNamed("ee"), 1);
    const wxSize screen = wxGetDisplaySize();
    EXPECT_EQ(second->GetPosition(),
              wxPoint(screen.x / 2 - second->GetSize().x / 2, screen.y / 2 - second->GetSize().y / 2));
}

TEST_F(HelpWindowTest, OpensWithoutItsIconFile)
{
    // An empty application folder: the icon file is missing.
    test::TempDir emptyApp;
    m_test.state.appDir = emptyApp.path();
    ee* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsShown());
    EXPECT_EQ(window->Label3->GetLabel().substr(0, 3), platform::fromUtf8("注意："));
}

TEST_F(HelpWindowTest, EscClosesItAndOtherKeysDoNot)
{
    ee* window = open();
    ASSERT_NE(window, nullptr);
    // Keys are sent as wxEVT_CHAR_HOOK to the window itself, the event a top-level window sees
    // before any child handles the key.
    const auto press = [&](int key) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    };
    press(WXK_RETURN);
    press('A');
    // Return and 'A' leave the same window loaded.
    EXPECT_EQ(loadedWindow("ee"), window);
    press(WXK_ESCAPE);
    EXPECT_TRUE(test::waitFor([] { return countNamed("ee") == 0; }));
}

TEST_F(HelpWindowTest, ScreenReadersFindTheCaptionAndTheThreeTexts)
{
    ee* window = open();
    ASSERT_NE(window, nullptr);
    const platform::AccessibleInfo frame = platform::accessibleInfo(window->Frame1);
    EXPECT_EQ(frame.name, platform::fromUtf8("聊天记录使用介绍"));
    EXPECT_EQ(frame.role, "panel");
    for (WrappedLabel* label : {window->Label1, window->Label2, window->Label3}) {
        const platform::AccessibleInfo info = platform::accessibleInfo(label);
        EXPECT_EQ(info.name, label->GetLabel());
        EXPECT_EQ(info.role, "label");
    }
    EXPECT_TRUE(platform::accessibleInfo(window->Label1).name.Contains(platform::fromUtf8("网吧")));
    // Changing the text must change the accessible name too.
    window->Label3->SetLabel("x");
    EXPECT_EQ(platform::accessibleInfo(window->Label3).name, "x") << "a new text renames it";
}

// A screen reader's view from outside the process, over AT-SPI. Runs in its own
// test run with a session bus (LUMORA_ATSPI=1); the plain window run skips it.
TEST_F(HelpWindowTest, AtSpiReadFindsTheThreeTexts)
{
    // Only the run that sets LUMORA_ATSPI has a session bus; elsewhere the test is skipped.
    if (!std::getenv("LUMORA_ATSPI"))
        GTEST_SKIP() << "needs the run with a session bus (ctest -R atspi)";
    ee* window = open();
    ASSERT_NE(window, nullptr);
    test::flushEvents();

    // The reader asks this process over the bus: the event loop must go on
    // answering while it reads.
    wxProcess reader;
    // Redirect gives access to the child's standard output.
    reader.Redirect();
    bool ended = false;
    int status = -1;
    // Runs when the child exits; the exit code stays -1 until then.
    reader.Bind(wxEVT_END_PROCESS, [&](wxProcessEvent& event) {
        ended = true;
        status = event.GetExitCode();
    });
    const wxString script = wxString::FromUTF8(LUMORA_SOURCE_DIR "/tests/support/atspi_read.py");
    // Asynchronous, so this event loop keeps answering the reader's questions over the bus; the
    // script is given this process's id.
    const long pid = wxExecute("/usr/bin/python3 " + script + " " + wxString::Format("%lu", wxGetProcessId()),
                               wxEXEC_ASYNC, &reader);
    ASSERT_GT(pid, 0);
    wxString output;
    // Reads whatever the child has written so far, 4096 bytes at a time.
    const auto drain = [&] {
        wxInputStream* out = reader.GetInputStream();
        while (out && out->CanRead()) {
            char buffer[4096];
            out->Read(buffer, sizeof buffer);
            output += wxString::FromUTF8(buffer, out->LastRead());
        }
    };
    // drain is handed to runUntil so output is read while waiting up to 60 s for the exit; the
    // final drain picks up what was written last.
    ASSERT_TRUE(test::runUntil([&] { return ended; }, std::chrono::seconds(60), drain));
    drain();
    // A failing exit prints everything read, for diagnosis.
    ASSERT_EQ(status, 0) << output.utf8_string();

    // The reader writes one line per element as role, a tab and the name.
    for (WrappedLabel* label : {window->Label1, window->Label2, window->Label3})
        EXPECT_TRUE(output.Contains("label\t" + label->GetLabel() + "\n"))
            << label->GetLabel().utf8_string() << "\n--- read:\n"
            << output.utf8_string();
    EXPECT_TRUE(output.Contains(platform::fromUtf8("panel\t聊天记录使用介绍\n"))) << output.utf8_string();
}

} // namespace
} // namespace lumora::shell
