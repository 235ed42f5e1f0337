/*
 * Implements the idle timeout behind IdleWatch. An application-wide event filter stamps the time
 * of each key press, mouse press, wheel or motion event in any window, and a timer regularly
 * compares that stamp with the limit. While the working callback reports true, each tick counts as
 * input. Once the limit passes, the timer stops and expired runs once; start must be called again
 * to watch anew.
 */
#include "vault/ui/idle_watch.h"

#include <wx/eventfilter.h>
#include <wx/timer.h>

#include <algorithm>

namespace lumora::vault {

class IdleWatch::Impl : public wxEventFilter {
public:
    Impl(std::function<bool()> working, std::function<void()> expired)
        : m_working(std::move(working)), m_expired(std::move(expired))
    {
        wxEvtHandler::AddFilter(this);
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { check(); });
    }
    ~Impl() override
    {
        m_timer.Stop();
        wxEvtHandler::RemoveFilter(this);
    }

    // Every event is passed on; the filter only records when input happened.
    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_KEY_DOWN || type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN ||
            type == wxEVT_MIDDLE_DOWN || type == wxEVT_MOUSEWHEEL || type == wxEVT_MOTION)
            m_last = std::chrono::steady_clock::now();
        return Event_Skip;
    }

    void setLimit(std::chrono::milliseconds limit)
    {
        m_limit = limit;
        // A running timer restarts at the new interval; a stopped one keeps the limit for the next
        // start.
        if (m_timer.IsRunning())
            m_timer.Start(interval());
    }
    void start()
    {
        if (m_timer.IsRunning())
            return;
        m_last = std::chrono::steady_clock::now();
        m_timer.Start(interval());
    }
    void stop() { m_timer.Stop(); }

private:
    // A tenth of the limit, within reason: the close comes soon after it.
    int interval() const
    {
        // The default 10 minutes gives a 60-second tenth, clamped to a 5-second tick; a 100 ms
        // limit gives 10 ms, raised to 20.
        return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(m_limit.count() / 10, 20, 5000));
    }

    void check()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_working())
            m_last = now;
        else if (now - m_last >= m_limit) {
            m_timer.Stop();
            m_expired();
        }
    }

    std::function<bool()> m_working;
    std::function<void()> m_expired;
    wxTimer m_timer;
    std::chrono::milliseconds m_limit{std::chrono::minutes(10)};
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

IdleWatch::IdleWatch(std::function<bool()> working, std::function<void()> expired)
    : m_impl(std::make_unique<Impl>(std::move(working), std::move(expired)))
{
}

IdleWatch::~IdleWatch() = default;

void IdleWatch::setLimit(std::chrono::milliseconds limit)
{
    m_impl->setLimit(limit);
}

void IdleWatch::start()
{
    m_impl->start();
}

void IdleWatch::stop()
{
    m_impl->stop();
}

} // namespace lumora::vault
