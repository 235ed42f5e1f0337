/*
 * These tests check the face bookkeeping of four panel buttons and the filter for tray-icon
 * messages. PanelFaces returns the face changes to draw as a list of FaceChange entries. It
 * remembers the last pressed button in menuindex, and uses the menureset flag so that only the
 * first mouse move over the bare window after a menu restores that button. traymsg turns a message
 * and its mouse code into a TrayAction.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/panel_faces.h"
#include "shell/tray_message.h"

namespace lumora::shell {
namespace {

using Changes = std::vector<FaceChange>;

// load resets the buttons whatever state they were in, returning a change for each of the four in
// index order, with menuindex set to 0 and menureset cleared.
TEST(PanelFaces, LoadPutsEveryButtonAtRest)
{
    PanelFaces faces;
    faces.press(2);
    faces.menuClosed(2);
    const Changes changes = faces.load();
    EXPECT_EQ(changes, (Changes{{0, Face::Normal}, {1, Face::Normal}, {2, Face::Normal}, {3, Face::Normal}}));
    EXPECT_EQ(faces.menuindex(), 0);
    EXPECT_FALSE(faces.menureset());
}

TEST(PanelFaces, PressingAnotherButtonRestoresTheOnePressedLast)
{
    PanelFaces faces;
    faces.load();
    // Each press first restores the button pressed last, here button 0 from load even though it is
    // already at rest, then presses the new one.
    EXPECT_EQ(faces.press(2), (Changes{{0, Face::Normal}, {2, Face::Pressed}}));
    faces.menuClosed(2);
    EXPECT_EQ(faces.face(2), Face::Pressed) << "the pressed button keeps its face after its menu closed";

    // Straight on to button 0, without crossing the bare window.
    EXPECT_EQ(faces.press(0), (Changes{{2, Face::Normal}, {0, Face::Pressed}}));
    faces.menuClosed(0);
    EXPECT_EQ(faces.face(2), Face::Normal);
    EXPECT_EQ(faces.face(0), Face::Pressed);
    EXPECT_EQ(faces.menuindex(), 0);
}

TEST(PanelFaces, PressingTheSameButtonAgainEndsPressed)
{
    PanelFaces faces;
    faces.load();
    faces.press(3);
    faces.menuClosed(3);
    // Pressing the same button again yields its restore and its press in that order, so it ends
    // Pressed.
    EXPECT_EQ(faces.press(3), (Changes{{3, Face::Normal}, {3, Face::Pressed}}));
    EXPECT_EQ(faces.face(3), Face::Pressed);
}

TEST(PanelFaces, TheBareWindowRestoresTheFaceOnceAfterEachMenu)
{
    PanelFaces faces;
    faces.load();
    // Right after load the first move restores button 0, already at rest.
    EXPECT_EQ(faces.mouseOverBackground(), (FaceChange{0, Face::Normal}));
    EXPECT_EQ(faces.mouseOverBackground(), std::nullopt);

    faces.press(1);
    faces.menuClosed(1);
    EXPECT_FALSE(faces.menureset());
    EXPECT_EQ(faces.mouseOverBackground(), (FaceChange{1, Face::Normal}));
    EXPECT_TRUE(faces.menureset());
    EXPECT_EQ(faces.face(1), Face::Normal);
    EXPECT_EQ(faces.mouseOverBackground(), std::nullopt) << "only the first move after a menu changes a face";

    faces.press(2);
    faces.menuClosed(2);
    EXPECT_EQ(faces.mouseOverBackground(), (FaceChange{2, Face::Normal}));
}

TEST(PanelFaces, IndexOutsideTheFourButtonsIsRefused)
{
    PanelFaces faces;
    faces.load();
    // Indices other than 0 to 3 throw std::out_of_range and leave menuindex unchanged.
    EXPECT_THROW(faces.press(4), std::out_of_range);
    EXPECT_THROW(faces.press(-1), std::out_of_range);
    EXPECT_THROW(faces.menuClosed(4), std::out_of_range);
    EXPECT_EQ(faces.menuindex(), 0);
}

// Only kTrayCallback counts. A left release gives None, a right release gives PopUpMenu, and every
// other mouse code or message is passed on.
TEST(TrayMessage, OnlyTheCallbackWithAButtonReleaseIsOurs)
{
    struct Case {
        int message;
        int mouse;
        TrayAction action;
    };
    const Case cases[] = {
        {kTrayCallback, kLeftButtonUp, TrayAction::None},
        {kTrayCallback, kRightButtonUp, TrayAction::PopUpMenu},
        {kTrayCallback, kLeftButtonDown, TrayAction::PassOn},
        {kTrayCallback, kRightButtonDown, TrayAction::PassOn},
        {kTrayCallback, kLeftDoubleClick, TrayAction::PassOn},
        {kTrayCallback, kRightDoubleClick, TrayAction::PassOn},
        {kTrayCallback, kMouseMove, TrayAction::PassOn},
        {kTrayCallback, 0, TrayAction::PassOn},
        // Another message that happens to carry a release is not the tray's.
        {0x0200, kRightButtonUp, TrayAction::PassOn},
        {kTrayCallback + 1, kLeftButtonUp, TrayAction::PassOn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(traymsg(c.message, c.mouse), c.action) << c.message << " / " << c.mouse;
}

} // namespace
} // namespace lumora::shell
