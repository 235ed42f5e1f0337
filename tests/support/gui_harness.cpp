/*
 * Lets GoogleTest drive wx windows: a modal hook that turns dialog mismatches into test failures,
 * a checked message-box expectation, synthetic clicks, waits that keep events flowing, and
 * recorded program-wide state. waitFor yields repeatedly in the current loop, while runUntil runs
 * a nested loop driven by a timer; both stop at a deadline and return the condition's last result.
 * TearDown destroys leftover top-level windows between tests.
 */
#include "support/gui_harness.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <memory>
#include <thread>

namespace lumora::test {

int GtestModalHook::Enter(wxDialog* dialog)
{
    const int answer = wxTestingModalHook::Enter(dialog);
    // A wxID_NONE answer becomes wxID_CANCEL, so the calling code sees the dialog closed instead
    // of getting no answer.
    return answer == wxID_NONE ? wxID_CANCEL : answer;
}

int ExpectBox::OnInvoked(wxMessageDialog* box) const
{
    if (m_whole)
        EXPECT_EQ(box->GetMessage().utf8_string(), m_text.utf8_string());
    else
        EXPECT_TRUE(box->GetMessage().Contains(m_text)) << box->GetMessage().utf8_string();
    EXPECT_EQ(box->GetTitle().utf8_string(), m_title.utf8_string());
    // Only the button and icon bits are compared, so other style bits such as wxCENTRE do not fail
    // the check: wxYES_NO | wxICON_QUESTION | wxCENTRE is compared as wxYES_NO | wxICON_QUESTION.
    constexpr long kKinds = wxOK | wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_INFORMATION | wxICON_EXCLAMATION |
                            wxICON_ERROR | wxICON_QUESTION | wxICON_NONE;
    EXPECT_EQ(box->GetMessageDialogStyle() & kKinds, m_style) << m_text.utf8_string();
    EXPECT_EQ(box->GetExtendedMessage().utf8_string(), m_reason.utf8_string()) << m_text.utf8_string();
    // The action runs while the box counts as shown, before its answer is returned.
    if (m_whileShown)
        m_whileShown();
    return m_answer;
}

void click(wxButton* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    // Goes through the button's own handler chain, as a real press would.
    button->HandleWindowEvent(event);
}

void click(wxWindow* window)
{
    // Sends down before up, at a point inside the window, to the window's event handler.
    for (const auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.SetEventObject(window);
        event.SetPosition({2, 2});
        window->GetEventHandler()->ProcessEvent(event);
    }
}

void GtestModalHook::ReportFailure(const wxString& message)
{
    ADD_FAILURE_AT(m_file, m_line) << message.utf8_string();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        wxTheApp->Yield(true);
        // Idle processing runs idle-time work such as pending window deletions.
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
              const std::function<void()>& during)
{
    // A condition already met returns at once, with no nested loop created.
    if (condition())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer check;
    bool met = false;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (during)
            during();
        met = condition();
        // `met` keeps the last result, so a timeout returns false.
        if (met || std::chrono::steady_clock::now() > deadline) {
            check.Stop();
            loop.Exit();
        }
    });
    check.Start(5);
    loop.Run();
    return met;
}

bool waitUntilOnScreen(wxWindow* window)
{
    // Shared because the paint handler stays bound to the window after this function returns.
    auto painted = std::make_shared<bool>(false);
    window->Bind(wxEVT_PAINT, [painted](wxPaintEvent& event) {
        *painted = true;
        // Skip lets the window's own paint handler still draw.
        event.Skip();
    });
    window->Refresh();
    return waitFor([painted] { return *painted; });
}

bool waitUntilActive(wxTopLevelWindow* window)
{
    if (!waitUntilOnScreen(window))
        return false;
    window->Raise();
    return waitFor([window] { return window->IsActive(); });
}

void flushEvents()
{
    // Several rounds so events posted by handlers during one round also get to run.
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }
}

std::filesystem::path builtAppDir()
{
#ifdef _WIN32
    // The build folder's Linux path means nothing under Wine; the test program
    // lies in it, beside skins/ and char/.
    return std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().ToStdWstring()).parent_path();
#else
    return LUMORA_APP_DIR;
#endif
}

TestState::TestState()
{
    state.appDir = builtAppDir();
    // Records the path and reports success without starting anything.
    state.launchProgram = [this](const std::string& path) {
        launched.push_back(path);
        return true;
    };
    state.endProgram = [this] { ++programEnds; };
}

void GuiTest::TearDown()
{
    // Copied first because Destroy can change wxTopLevelWindows while it is walked.
    const wxWindowList windows = wxTopLevelWindows;
    for (wxWindow* window : windows)
        window->Destroy();
    // Destruction is deferred, so this waits until the list is really empty.
    waitFor([] { return wxTopLevelWindows.empty(); });
}

} // namespace lumora::test
