#pragma once

// Window tests run inside the wx main loop under Xvfb (see gui_main.cpp). Include
// this header instead of <wx/testing.h>: wxTEST_DIALOG then reports to GoogleTest.

#include <gtest/gtest.h>

#include <wx/modalhook.h>
#include <wx/string.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumora::test {

// The hook behind wxTEST_DIALOG: a dialog that was not expected, or an expected one
// that never came, fails the current test. An unexpected dialog is closed at once
// (answer Cancel) instead of waiting for a user who is not there.
class GtestModalHook;

} // namespace lumora::test

#define wxTEST_DIALOG_HOOK_CLASS lumora::test::GtestModalHook
#include <wx/msgdlg.h>
#include <wx/testing.h>

class wxButton;
class wxTopLevelWindow;
class wxWindow;

#include "state/state.h"

namespace lumora::test {

class GtestModalHook : public wxTestingModalHook {
public:
    GtestModalHook(const char* file = nullptr, int line = 0, const char* func = nullptr)
        : wxTestingModalHook(file, line, func), m_file(file ? file : "?"), m_line(line)
    {
    }

protected:
    int Enter(wxDialog* dialog) override;
    void ReportFailure(const wxString& message) override;

private:
    const char* m_file;
    int m_line;
};

// The limits of the waits below are generous on purpose: a test waits for what it
// needs and is done the moment it holds, so a long limit costs nothing unless the
// test fails, while a short one fails on a loaded two-core machine (a login, a TLS
// handshake or the window manager can take seconds there). Waits that cover a
// login or a transfer take kSlowLimit.
inline constexpr std::chrono::seconds kWaitLimit{30};
inline constexpr std::chrono::seconds kSlowLimit{90};

// Lets events run until the condition holds or the time is up; returns the
// condition's last value. Never a bare sleep: tests wait for what they need.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit);

// Runs a nested event loop until the condition holds or the time is up, checking
// it every few milliseconds from a timer. Timers are then dispatched by a loop, as
// in the program, not from inside a yield, so the yields of a long operation (the
// search walk, a transfer) really let events run. `during` runs at every check.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit,
              const std::function<void()>& during = {});

// Lets pending events (and idle-time deletions) run for a short moment.
void flushEvents();

// Waits until a window is really on screen (its first paint came): hidden any
// earlier, the toolkit's late map notice would mark it shown again.
bool waitUntilOnScreen(wxWindow* window);

// Waits until the window manager has made a window the active one, asking for it
// once the window is on screen (a request before that is lost): keys typed
// earlier would go elsewhere.
bool waitUntilActive(wxTopLevelWindow* window);

// Program-wide values for a test: the program's folder is the build's own (with its
// skins and text libraries), launches and the program's end are recorded instead
// of done.
struct TestState {
    State state;
    std::vector<std::string> launched; // Windows paths given to launchProgram
    int programEnds = 0;               // calls of endProgram
    TestState();
    TestState(const TestState&) = delete;
    TestState& operator=(const TestState&) = delete;
};

// Base for window tests: every top-level window still open when a test ends is
// destroyed, so each test starts from an empty screen.
class GuiTest : public ::testing::Test {
protected:
    void TearDown() override;
};

// The folder with the built program's data (skins/, char/).
std::filesystem::path builtAppDir();

// A button pressed as the toolkit reports it.
void click(wxButton* button);
// A left click (button down, then up) on a window that draws its own face,
// two pixels in from its corner.
void click(wxWindow* window);

// A text of a message box, given as UTF-8 or as a wxString.
struct BoxText {
    BoxText(const char* utf8) : text(wxString::FromUTF8(utf8)) {}
    BoxText(const std::string& utf8) : text(wxString::FromUTF8(utf8)) {}
    BoxText(const wxString& text) : text(text) {}
    wxString text;
};

// A message box that must come, answered as given: its text, its title, and
// its buttons and icon (`style`: wxOK or wxYES_NO, one wxICON_ or wxICON_NONE,
// wxNO_DEFAULT where No is the default). `whileShown` runs while it is up
// (events keep running there); `reason` is its extended text.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(BoxText text, BoxText title, long style, int answer = wxID_OK)
        : m_text(text.text), m_title(title.text), m_style(style), m_answer(answer)
    {
        m_description = m_text;
    }
    // The same expectation with more to it. Each gives a new one (wxTEST_DIALOG
    // keeps a reference, which a temporary's member could not outlive).
    //
    // Only a part of the text is given: the box's text must contain it.
    ExpectBox containing() const
    {
        ExpectBox more(*this);
        more.m_whole = false;
        return more;
    }
    ExpectBox whileShown(std::function<void()> action) const
    {
        ExpectBox more(*this);
        more.m_whileShown = std::move(action);
        return more;
    }
    ExpectBox reason(BoxText reason) const
    {
        ExpectBox more(*this);
        more.m_reason = reason.text;
        return more;
    }

protected:
    int OnInvoked(wxMessageDialog* box) const override;

private:
    wxString m_text;
    wxString m_title;
    long m_style;
    int m_answer;
    bool m_whole = true;
    std::function<void()> m_whileShown;
    wxString m_reason;
};

} // namespace lumora::test
