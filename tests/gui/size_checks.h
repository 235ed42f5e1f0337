#pragma once

#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <optional>
#include <string>

class wxColour;
class wxComboBox;
class wxImage;
class wxTopLevelWindow;
class wxWindow;

// What the size cases check of every window they lay out.
namespace lumora::test {

// The layout scale the run must show (LUMORA_EXPECT_SCALE), 1 without it.
double expectedScale();

// A control's name, caption and place, for a failure message.
std::string describe(const wxWindow* window);
// The extent of `text` in the control's font.
wxSize extentIn(const wxWindow* window, const wxString& text);
bool fits(const wxSize& inner, const wxSize& outer);

// The width a combo box gives its text, where the toolkit tells it.
std::optional<int> textRoom(const wxComboBox* combo);

// Every caption of the window's controls is whole inside its control, and every
// button and list is given at least the size the toolkit draws it with.
void expectCaptionsFit(const wxWindow* parent);

// No two controls of one parent overlap, except a frame drawn around others that
// lie wholly inside it; nothing but the main window's title strip reaches past
// its parent's edge.
void expectNoOverlap(const wxWindow* parent);

// Whether a picture shows a painted window in `area`: more than one colour,
// and little of it the pure black or white of a screen not painted yet, or
// much of it the window's own background colour `own` or the program's.
bool showsAWindow(const wxImage& picture, wxRect area, const wxColour& own);

// A fixed window may be drawn at less than `wanted`, only where it would not fit
// on the screen at that scale (or, on a tiny screen, at its design).
double scaleThatFits(const wxTopLevelWindow* window, const wxSize& clientTwips, double wanted = expectedScale());

// A picture of the window as it is on screen, kept for a person to look at
// (LUMORA_SCREENS names the folder, LUMORA_SCREENS_TAG the size).
void keepScreenshot(wxWindow* window, const std::string& name);

// The size cases of every window share one fixture.
class SizesTest : public GuiTest {
protected:
    TestState m_test;
};

} // namespace lumora::test
