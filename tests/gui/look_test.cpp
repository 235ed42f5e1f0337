#include <wx/display.h>
#include <wx/frame.h>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_life.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using LookTest = test::GuiTest;

TEST_F(LookTest, MissingOrBrokenSkinGivesAPlainFaceOfTheWindowColour)
{
    test::TempDir dir;
    test::writeFile(dir / "broken.gif", "not a picture");
    for (const auto& file : {dir / "missing.gif", dir / "broken.gif"}) {
        const wxBitmap face = platform::loadSkin(file, wxSize(74, 18));
        ASSERT_TRUE(face.IsOk());
        EXPECT_EQ(face.GetSize(), wxSize(74, 18));
        const wxImage image = face.ConvertToImage();
        EXPECT_EQ(wxColour(image.GetRed(5, 5), image.GetGreen(5, 5), image.GetBlue(5, 5)), platform::kWindowColour);
    }
}

TEST_F(LookTest, CentringUsesHalfTheWorkAreaMinusHalfTheWindow)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "centre", wxDefaultPosition, wxSize(301, 201));
    frame->Show();
    platform::centreOnScreen(frame);
    const int display = wxDisplay::GetFromWindow(frame);
    ASSERT_NE(display, wxNOT_FOUND);
    const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    const wxSize size = frame->GetSize();
    EXPECT_EQ(frame->GetPosition(),
              wxPoint(area.x + area.width / 2 - size.x / 2, area.y + area.height / 2 - size.y / 2));
}

TEST_F(LookTest, CentredPlaceKeepsTheWindowOnItsWorkAreaAndClearOfTheGivenPlace)
{
    struct Case {
        const char* what;
        wxRect area;
        wxSize size;
        wxRect keepClear;
        wxPoint expected;
    };
    const Case cases[] = {
        {"centred on a plain screen", {0, 0, 1280, 1024}, {301, 201}, {}, {490, 412}},
        {"a panel at the top moves the centre down", {0, 30, 1280, 994}, {300, 200}, {}, {490, 427}},
        {"the second display's own area", {1280, 0, 640, 480}, {200, 100}, {}, {1500, 190}},
        {"larger than a 640 x 480 screen: its title bar stays on it", {0, 0, 640, 480}, {680, 520}, {}, {0, 0}},
        {"larger than the area below a top panel", {0, 24, 640, 456}, {300, 520}, {}, {170, 24}},
        {"over the panel buttons: below them", {0, 0, 1280, 1024}, {380, 250}, {440, 389, 308, 18}, {450, 415}},
        {"no room below the buttons: above them", {0, 0, 800, 600}, {300, 250}, {100, 400, 308, 18}, {250, 142}},
        {"clear already: centred", {0, 0, 1280, 1024}, {380, 250}, {440, 100, 308, 18}, {450, 387}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::centredPlace(c.area, c.size, c.keepClear), c.expected) << c.what;
}

TEST_F(LookTest, CentringShrinksAResizableWindowLargerThanTheWorkArea)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "large", wxDefaultPosition, area.GetSize() + wxSize(100, 100));
    platform::centreOnScreen(frame);
    EXPECT_TRUE(area.Contains(frame->GetRect()));
}

TEST_F(LookTest, LoadedWindowFindsOpenWindowsByName)
{
    EXPECT_EQ(platform::loadedWindow("Main"), nullptr);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "x", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "Main");
    EXPECT_EQ(platform::loadedWindow("Main"), frame);
    frame->Destroy();
    EXPECT_EQ(platform::loadedWindow("Main"), nullptr) << "a window on its way out is not loaded";
}

// The buttons of a message box, as the box will show them.
class ExpectLabels : public wxExpectModalBase<wxMessageDialog, ExpectLabels> {
public:
    explicit ExpectLabels(int answer) : m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        if (dialog->GetMessageDialogStyle() & wxYES_NO) {
            EXPECT_EQ(dialog->GetYesLabel(), wxString::FromUTF8("是"));
            EXPECT_EQ(dialog->GetNoLabel(), wxString::FromUTF8("否"));
        } else {
            EXPECT_EQ(dialog->GetOKLabel(), wxString::FromUTF8("确定"));
        }
        return m_answer;
    }

private:
    int m_answer;
};

TEST_F(LookTest, MessageBoxButtonsAreChineseWhateverTheLocale)
{
    using platform::MsgAnswer;
    using platform::MsgButtons;
    MsgAnswer answer{};
    wxTEST_DIALOG(answer = platform::showMessage(nullptr, "ok?", MsgButtons::Ok), ExpectLabels(wxID_OK));
    EXPECT_EQ(answer, MsgAnswer::Ok);
    wxTEST_DIALOG(answer = platform::showMessage(nullptr, "yes?", MsgButtons::YesNo), ExpectLabels(wxID_YES));
    EXPECT_EQ(answer, MsgAnswer::Yes);
    wxTEST_DIALOG(answer = platform::showMessage(nullptr, "no?", MsgButtons::YesNo), ExpectLabels(wxID_NO));
    EXPECT_EQ(answer, MsgAnswer::No);
}

} // namespace
} // namespace lumora
