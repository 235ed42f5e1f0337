// How long the program takes to come up: from the start-up call to the main
// window on screen with OICQ found on the first searched drive, against the
// toolkit's own start and a bare window. The search window waits 500 ms before it
// walks the drives; the figures are given with and without that wait.

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "shell/ui/startup.h"
#include "state/state.h"
#include "support/wine_prefix.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Seven runs of each kind; with an odd count, the median that stats picks at index 3 is the figure
// of one real run.
constexpr int kRuns = 7;
constexpr double kSearchTimerMs = 500.0;

// Set before wxEntry, so OnInit's m_toolkitStart covers the whole of the toolkit's own start-up.
Clock::time_point g_processStart; // set first thing in main()

// Runs the event loop until the condition holds (checked every millisecond).
bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    // Returns at once when the condition already holds, without starting a nested loop.
    if (condition())
        return true;
    const auto deadline = Clock::now() + limit;
    // A nested loop, made the active one, lets paints, timers and deferred deletions run while the
    // caller waits. The 1 ms timer checks the condition, and exits the loop when it holds or when
    // the deadline passes. The result is false only on timeout.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer check;
    bool met = false;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        met = condition();
        if (met || Clock::now() > deadline) {
            check.Stop();
            loop.Exit();
        }
    });
    check.Start(1);
    loop.Run();
    return met;
}

// Notes the first paint of a window inside a top-level window of a given name:
// the moment the window is really on screen.
class FirstPaint : public wxEventFilter {
public:
    // The filter is added to every handler's events on construction and removed on destruction, so
    // it sees events only while it is alive. Creating it before the window means the window's
    // first paint cannot come before the watch begins.
    explicit FirstPaint(wxString name) : m_name(std::move(name)) { wxEvtHandler::AddFilter(this); }
    ~FirstPaint() override { wxEvtHandler::RemoveFilter(this); }
    bool painted() const { return m_painted; }

    // Always returns Event_Skip, so each event still reaches its usual handler. Once a match has
    // been seen, later events are no longer examined.
    int FilterEvent(wxEvent& event) override
    {
        if (!m_painted && event.GetEventType() == wxEVT_PAINT) {
            auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
            wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
            // The match is on the top-level parent's name, so a paint of any child of the named
            // frame counts as the frame being on screen.
            m_painted = top && top->GetName() == m_name;
        }
        return Event_Skip;
    }

private:
    wxString m_name;
    bool m_painted = false;
};

void closeEverything()
{
    // The list is copied before the loop, so destroying windows cannot disturb the walk. The
    // deletions themselves happen later in the loop, so runUntil waits until none are left and the
    // next run starts from an empty screen.
    const wxWindowList windows = wxTopLevelWindows;
    for (wxWindow* window : windows)
        window->Destroy();
    runUntil([] { return wxTopLevelWindows.empty(); });
}

struct Stats {
    double min;
    double median;
    double max;
};

// values must not be empty. With 7 sorted figures, values[3] is the median.
Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

class BenchApp : public wxApp {
public:
    bool OnInit() override
    {
        m_toolkitStart = Ms(Clock::now() - g_processStart).count();
        wxInitAllImageHandlers();
        // Without this, destroying the frames between runs could end the main loop before run
        // finishes.
        SetExitOnFrameDelete(false);
        // Deferred until the main loop is processing events. When run returns, the application
        // ends.
        CallAfter([this] {
            run();
            ExitMainLoop();
        });
        return true;
    }

private:
    void run()
    {
        std::vector<double> bare, program;
        for (int i = 0; i < kRuns; ++i) {
            FirstPaint paint("bare");
            const auto start = Clock::now();
            auto* frame = new wxFrame(nullptr, wxID_ANY, "bare", wxDefaultPosition, wxSize(407, 300),
                                      wxDEFAULT_FRAME_STYLE, "bare");
            frame->Show();
            runUntil([&] { return paint.painted(); });
            bare.push_back(Ms(Clock::now() - start).count());
            closeEverything();
        }

        // The configuration file sits below C:, so the program finds it on the first drive it
        // searches.
        lumora::test::WinePrefix prefix("cd");
        prefix.file("C:\\program files\\x\\DAT\\OICQ2000.CFG", "ab12345,67890\r\n");
        for (int i = 0; i < kRuns; ++i) {
            lumora::State state;
            state.appDir = LUMORA_APP_DIR;
            // Stubs that report success, so startProgram launches and ends nothing outside this
            // process.
            state.launchProgram = [](const std::string&) { return true; };
            state.endProgram = [] {};
            // The program's main window is recognised by the top-level name "RIrozavodi".
            FirstPaint paint("RIrozavodi");
            const auto start = Clock::now();
            lumora::shell::startProgram(state);
            const bool shown = runUntil([&] { return paint.painted(); });
            const double took = Ms(Clock::now() - start).count();
            // On a timeout, no statistics are printed at all.
            if (!shown) {
                std::printf("the main window did not come up\n");
                return;
            }
            program.push_back(took);
            closeEverything();
        }

        const Stats b = stats(bare);
        const Stats p = stats(program);
        std::printf("start-up of Lumora (%d runs each; min / median / max in ms)\n", kRuns);
        std::printf("  toolkit start, process start to OnInit    %8.1f\n", m_toolkitStart);
        std::printf("  bare window, create to first paint        %8.1f %8.1f %8.1f\n", b.min, b.median, b.max);
        std::printf("  startProgram to main window painted      %8.1f %8.1f %8.1f\n", p.min, p.median, p.max);
        // A fixed 500 ms is subtracted, not measured, so these figures are only as good as that
        // constant.
        std::printf("    without the search window's 500 ms wait %8.1f %8.1f %8.1f\n", p.min - kSearchTimerMs,
                    p.median - kSearchTimerMs, p.max - kSearchTimerMs);
    }

    double m_toolkitStart = 0;
};

} // namespace

// Registers the application class without defining main, so the own main can stamp g_processStart
// before wxEntry starts the toolkit.
wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    g_processStart = Clock::now();
    return wxEntry(argc, argv);
}
