#include <wx/image.h>

#include <string>

#include "platform/ui/look.h"
#include "support/gui_harness.h"

namespace lumora::search {
namespace {

using SkinsTest = test::GuiTest;

wxImage skin(const std::string& name)
{
    wxImage image;
    EXPECT_TRUE(image.LoadFile(wxString((test::builtAppDir() / "skins" / name).native()), wxBITMAP_TYPE_ANY)) << name;
    return image;
}

double lightness(const wxImage& image, int x, int y)
{
    return (0.299 * image.GetRed(x, y) + 0.587 * image.GetGreen(x, y) + 0.114 * image.GetBlue(x, y)) / 255.0;
}

TEST_F(SkinsTest, EveryPictureLoadsAtItsSize)
{
    const struct {
        const char* name;
        wxSize size;
    } cases[] = {
        {"front.jpg", {379, 271}},
        {"back2.gif", {412, 25}},
        {"menu3.gif", {74, 18}},
        {"menu1.gif", {74, 18}},
    };
    for (const auto& c : cases) {
        const wxImage image = skin(c.name);
        ASSERT_TRUE(image.IsOk()) << c.name;
        EXPECT_EQ(image.GetSize(), c.size) << c.name;
    }
    const wxIconBundle icons = platform::loadProgramIcons(test::builtAppDir());
    ASSERT_TRUE(icons.IsOk());
    EXPECT_EQ(icons.GetIconOfExactSize(16).GetSize(), wxSize(16, 16));
    EXPECT_EQ(icons.GetIconOfExactSize(32).GetSize(), wxSize(32, 32));
}

TEST_F(SkinsTest, TheSearchPictureIsLightWhereTheLabelsAreWritten)
{
    // Label1 and lbltime draw in the default (dark) text colour over the picture.
    const wxImage front = skin("front.jpg");
    ASSERT_TRUE(front.IsOk());
    for (int y = 195; y < 266; y += 3)
        for (int x = 21; x < 222; x += 3)
            ASSERT_GT(lightness(front, x, y), 0.8) << "at " << x << "," << y;
}

TEST_F(SkinsTest, TheTitleStripDrawsItsTwoButtonsWhereTheMainWindowListens)
{
    // A face that differs from the strip's own colour at both hot spots.
    const wxImage strip = skin("back2.gif");
    ASSERT_TRUE(strip.IsOk());
    const double background = lightness(strip, 340, 12);
    for (const int x : {364, 388})
        EXPECT_GT(lightness(strip, x + 1, 5), background + 0.2) << "button at " << x;
}

TEST_F(SkinsTest, ThePressedPanelFaceIsDarkerThanTheNormalOne)
{
    const wxImage normal = skin("menu3.gif");
    const wxImage pressed = skin("menu1.gif");
    ASSERT_TRUE(normal.IsOk() && pressed.IsOk());
    EXPECT_LT(lightness(pressed, 37, 9), lightness(normal, 37, 9));
}

} // namespace
} // namespace lumora::search
