// Runs GoogleTest inside the wx main loop, so window tests see real windows, real
// events and real modal dialogs. A dialog that no test expects fails the test
// running at that moment and is closed at once instead of hanging the run.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/image.h>

#include "support/gui_harness.h"

namespace {

class UnexpectedDialogHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        ADD_FAILURE() << "unexpected dialog \"" << dialog->GetTitle().utf8_string() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

class TestApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        // Tests close every window between them; the loop must outlive that.
        SetExitOnFrameDelete(false);
        wxSetAssertHandler(failOnAssert);
        m_hook.Register();
        CallAfter([this] {
            m_result = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        return true;
    }
    int OnExit() override
    {
        m_hook.Unregister();
        return m_result;
    }
    int OnRun() override
    {
        wxApp::OnRun();
        return m_result;
    }

private:
    UnexpectedDialogHook m_hook;
    int m_result = 1;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return wxEntry(argc, argv);
}
