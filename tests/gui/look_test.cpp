#include <wx/frame.h>

#include "platform/ui/look.h"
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

TEST_F(LookTest, CentringUsesHalfTheScreenMinusHalfTheWindow)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "centre", wxDefaultPosition, wxSize(301, 201));
    frame->Show();
    platform::centreOnScreen(frame);
    const wxSize screen = wxGetDisplaySize();
    const wxSize size = frame->GetSize();
    EXPECT_EQ(frame->GetPosition(), wxPoint(screen.x / 2 - size.x / 2, screen.y / 2 - size.y / 2));
}

TEST_F(LookTest, LoadedWindowFindsOpenWindowsByName)
{
    EXPECT_EQ(platform::loadedWindow("Main"), nullptr);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "x", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "Main");
    EXPECT_EQ(platform::loadedWindow("Main"), frame);
    frame->Destroy();
    EXPECT_EQ(platform::loadedWindow("Main"), nullptr) << "a window on its way out is not loaded";
}

}  // namespace
}  // namespace lumora
