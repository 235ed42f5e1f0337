// The vault's and the library's windows at the run's text size and resolution:
// the same size runs as the main windows' cases (see shell_sizes_test.cpp), one
// table of windows, each opened as the user opens it and checked for what a
// person would see: every control shown, inside its window and clear of the
// others, every caption and button whole, the window whole on the screen.

#include <wx/button.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "library/ui/phrase_window.h"
#include "library/ui/picture_window.h"
#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "size_checks.h"
#include "support/gui_harness.h"
#include "vault/ui/ftp_login.h"
#include "vault/ui/ftp_settings.h"
#include "vault/ui/passphrase_dialog.h"
#include "vault/ui/transfer_window.h"

namespace lumora::test {
namespace {

// Every control of a window and of its frames is shown on screen.
void expectAllShown(const wxWindow* parent)
{
    for (const wxWindow* w : parent->GetChildren()) {
        if (w->IsTopLevel())
            continue;
        EXPECT_TRUE(w->IsShownOnScreen()) << describe(w);
        expectAllShown(w);
    }
}

// The windows of the vault and the library, as the user opens them, each with
// what its layout gives at a scale. Sizer-laid dialogs have no designed size:
// their parts grow with the scale, and they take what their captions need.
struct VaultOrLibraryWindow {
    const char* name;
    std::function<wxTopLevelWindow*()> open;
    std::function<platform::TwipScale(const wxTopLevelWindow*)> scale;
    wxSize clientTwips; // the client area at 100 %
    bool exactSize;     // exactly that at any scale, or at least that
    std::function<void(const wxTopLevelWindow*, const platform::TwipScale&)> expectPlaces;
};

TEST_F(SizesTest, VaultAndLibraryWindowsGrowWithTheTextSizeAndEveryCaptionFits)
{
    m_test.state.ftphost = "ftp.example.org";
    m_test.state.ftpuser = "7710732";

    const std::vector<VaultOrLibraryWindow> windows = {
        {"transfer",
         [&] {
             // Not connected, and without a record folder: the panes stay empty,
             // the status line says the listing failed, and every control is
             // laid out as with records; no server is at hand in every build.
             auto* window = new vault::Main(m_test.state);
             window->Show();
             EXPECT_TRUE(waitFor([&] { return window->settled(); }, kSlowLimit));
             return static_cast<wxTopLevelWindow*>(window);
         },
         [](const wxTopLevelWindow* w) { return static_cast<const vault::Main*>(w)->scale(); },
         {9300, 6900},
         false,
         [](const wxTopLevelWindow* w, const platform::TwipScale& scale) {
             const auto* main = static_cast<const vault::Main*>(w);
             // The two folders side by side, alike, each with room for its lists.
             EXPECT_EQ(main->Local1->GetSize().x, main->Remote->GetSize().x);
             EXPECT_EQ(main->Local1->GetSize().y, main->Remote->GetSize().y);
             EXPECT_LT(main->Local1->GetRect().GetRight(), main->Remote->GetRect().GetLeft());
             for (const wxListBox* list :
                  {main->LocalDirectories, main->LocalFiles, main->RemoteDirectories, main->RemoteFiles})
                 EXPECT_TRUE(fits(scale.size(2400, 1200), list->GetSize())) << describe(list);
             // Every button in one row below the panes.
             for (const wxButton* button : {main->Command1, main->Command2, main->About, main->Exit}) {
                 EXPECT_GT(button->GetPosition().y, main->Local1->GetRect().GetBottom()) << describe(button);
                 EXPECT_EQ(button->GetPosition().y, main->Command1->GetPosition().y) << describe(button);
             }
         }},
        {"login",
         [&] {
             auto* window = new vault::FTPLogin(m_test.state);
             window->Show();
             return static_cast<wxTopLevelWindow*>(window);
         },
         [](const wxTopLevelWindow* w) { return platform::layoutScale(w); },
         {5700, 0},
         false,
         [](const wxTopLevelWindow* w, const platform::TwipScale& scale) {
             const auto* login = static_cast<const vault::FTPLogin*>(w);
             // The note keeps its measure: as many characters a line at any size.
             const int widest = extentIn(login->Label1, login->Label1->GetLabelText()).x;
             EXPECT_GE(widest, scale.px(5400)) << describe(login->Label1);
             EXPECT_LE(widest, scale.px(5700)) << describe(login->Label1);
         }},
        {"settings",
         [&] {
             auto* window = new vault::setftp1(m_test.state);
             window->Show();
             return static_cast<wxTopLevelWindow*>(window);
         },
         [](const wxTopLevelWindow* w) { return platform::layoutScale(w); },
         {4800, 0},
         false,
         [](const wxTopLevelWindow* w, const platform::TwipScale& scale) {
             const auto* settings = static_cast<const vault::setftp1*>(w);
             const int widest = extentIn(settings->Label3, settings->Label3->GetLabelText()).x;
             EXPECT_GE(widest, scale.px(4500)) << describe(settings->Label3);
             EXPECT_LE(widest, scale.px(4800)) << describe(settings->Label3);
             // The three boxes line up, their labels whole beside them.
             EXPECT_EQ(settings->Text1->GetScreenPosition().x, settings->Text2->GetScreenPosition().x);
             EXPECT_EQ(settings->Text1->GetScreenPosition().x, settings->Text3->GetScreenPosition().x);
         }},
        {"passphrase",
         [&] {
             // Asked modally on a save; shown here as it is laid out.
             auto* window = new vault::PassphraseDialog(nullptr, vault::PassphraseUse::Save, true);
             window->Show();
             return static_cast<wxTopLevelWindow*>(window);
         },
         [](const wxTopLevelWindow* w) { return platform::layoutScale(w); },
         {4500, 0},
         false,
         [](const wxTopLevelWindow* w, const platform::TwipScale& scale) {
             const auto* dialog = static_cast<const vault::PassphraseDialog*>(w);
             const int widest = extentIn(dialog->Note, dialog->Note->GetLabelText()).x;
             EXPECT_GE(widest, scale.px(4200)) << describe(dialog->Note);
             EXPECT_LE(widest, scale.px(4500)) << describe(dialog->Note);
         }},
        {"picture",
         [&] {
             library::showPictureWindow(m_test.state);
             return platform::loadedWindow("Oicqpicture");
         },
         [](const wxTopLevelWindow* w) { return static_cast<const library::Oicqpicture*>(w)->scale(); },
         {9225, 6855},
         true,
         [](const wxTopLevelWindow* w, const platform::TwipScale& scale) {
             const auto* picture = static_cast<const library::Oicqpicture*>(w);
             EXPECT_EQ(picture->Text1->GetRect(), wxRect(scale.point(0, 45), scale.size(9195, 6765)));
         }},
        {"phrase",
         [&] {
             library::showPhraseWindow(m_test.state);
             return platform::loadedWindow("speak");
         },
         [](const wxTopLevelWindow* w) { return static_cast<const library::speak*>(w)->scale(); },
         {8655, 7395},
         true,
         [](const wxTopLevelWindow* w, const platform::TwipScale& scale) {
             const auto* phrase = static_cast<const library::speak*>(w);
             EXPECT_EQ(phrase->Text1->GetRect(), wxRect(scale.point(0, 0), scale.size(8610, 7350)));
         }},
    };

    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const VaultOrLibraryWindow& kind : windows) {
        SCOPED_TRACE(kind.name);
        wxTopLevelWindow* window = kind.open();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(waitUntilActive(window));
        const platform::TwipScale scale = kind.scale(window);
        if (kind.exactSize) {
            EXPECT_NEAR(scale.factor(), scaleThatFits(window, kind.clientTwips), 0.01);
            EXPECT_EQ(window->GetClientSize(), scale.size(kind.clientTwips.x, kind.clientTwips.y));
        } else {
            EXPECT_NEAR(scale.factor(), expectedScale(), 0.01);
            EXPECT_GE(window->GetClientSize().x, scale.px(kind.clientTwips.x));
            EXPECT_GE(window->GetClientSize().y, scale.px(kind.clientTwips.y));
        }
        kind.expectPlaces(window, scale);
        expectAllShown(window);
        expectCaptionsFit(window);
        expectNoOverlap(window);
        // Whole on the screen: the window manager places it in its own time.
        runUntil([&] { return area.Contains(window->GetScreenRect()); });
        EXPECT_TRUE(area.Contains(window->GetScreenRect()))
            << describe(window) << " on a screen of " << area.width << "x" << area.height;
        keepScreenshot(window, kind.name);
        window->Destroy();
        flushEvents();
    }
}

} // namespace
} // namespace lumora::test
