#pragma once

// How the program's windows live and go: finding a loaded window by name, letting
// events run inside a long operation, the program's end closing them all, and the
// guard that keeps a window alive while its handlers let events run.

#include <functional>

class wxString;
class wxTopLevelWindow;

namespace lumora::platform {

// Lets pending window events run once, as a long operation must do to keep the
// window responsive. Does nothing when called while events already run.
void letEventsRun();

// A top-level window of the program by its name ("Main", "frmsearch"), or null
// when it is not loaded (or already on its way out).
wxTopLevelWindow* loadedWindow(const wxString& name);

// Closes every top-level window with Close(true), as the program's end does: each
// window's close handler runs, and one busy with a long operation aborts it and goes
// once its handler has unwound.
void closeEveryWindow();

// A window whose handlers may let events run (a message box, a search walk, a
// wait for a worker) must not be destroyed under them when a close comes
// meanwhile. The guard counts such handlers and, asked to destroy the window
// while any runs, does it once the last one has returned.
//
//     void Window::onSomething() {
//         platform::StayAlive::Handler handler(m_stay);
//         showMessage(...);          // a close may come in here
//         if (m_stay.closing()) return;
//         ...
//     }
//     void Window::onClose(wxCloseEvent&) { m_stay.destroy(); }
class StayAlive {
public:
    // `destroy` ends the window (its Destroy(), or the base class's where the
    // window overrides it).
    explicit StayAlive(std::function<void()> destroy) : m_destroy(std::move(destroy)) {}
    StayAlive(const StayAlive&) = delete;
    StayAlive& operator=(const StayAlive&) = delete;

    // Marks a handler that may let events run, for as long as it lives.
    class Handler {
    public:
        explicit Handler(StayAlive& guard) : m_guard(guard) { ++m_guard.m_depth; }
        ~Handler() { m_guard.leave(); }
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;

    private:
        StayAlive& m_guard;
    };

    // Ends the window now when no such handler runs (true), or once the last one
    // has returned (false).
    bool destroy()
    {
        m_closing = true;
        if (m_depth > 0)
            return false;
        end();
        return true;
    }
    // Whether the window was asked to go: a handler that let events run checks
    // this before it touches anything else.
    bool closing() const { return m_closing; }
    // Whether a handler that lets events run is on the stack.
    bool handling() const { return m_depth > 0; }
    // For the window's destructor: it is going already, so a handler that
    // returns from here on ends nothing.
    void forget() { m_ended = true; }

private:
    void leave()
    {
        if (--m_depth == 0 && m_closing)
            end();
    }
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_destroy();
    }

    std::function<void()> m_destroy;
    int m_depth = 0;
    bool m_closing = false;
    bool m_ended = false;
};

} // namespace lumora::platform
