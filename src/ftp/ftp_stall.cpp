/*
 * Judges whether a transfer has stalled. FtpLine holds an atomic time of the last movement. On
 * each poll, FtpStallWatch compares the counts it is given with those it saw last: any change
 * restarts the clock. Otherwise it reports a stall once the limit has passed.
 */
#include "ftp/ftp_stall.h"

#include <algorithm>

namespace lumora::ftp {

void FtpLine::moved(StallClock::time_point now)
{
    const StallClock::rep at = now.time_since_epoch().count();
    StallClock::rep seen = m_lastMove.load();
    // Only moves the time forward; a later time already stored by another caller is kept.
    while (seen < at && !m_lastMove.compare_exchange_weak(seen, at)) {
    }
}

StallClock::time_point FtpLine::lastMove() const
{
    return StallClock::time_point(StallClock::duration(m_lastMove.load()));
}

void FtpStallWatch::start(StallClock::time_point now, std::size_t replies)
{
    m_started = m_lastMove = now;
    m_allHandedOver = {};
    m_seen = {};
    m_seen.replies = replies;
}

bool FtpStallWatch::stalled(StallClock::time_point now, const FtpMovement& movement, std::chrono::milliseconds limit)
{
    const std::uint64_t queued = movement.inFlight.value_or(0);
    if (movement.sent != m_seen.sent || movement.received != m_seen.received || movement.replies != m_seen.replies ||
        queued != m_seen.inFlight.value_or(0) || movement.delivered != m_seen.delivered) {
        m_seen = movement;
        m_seen.inFlight = queued;
        m_lastMove = now;
        m_line->moved(now);
        return false;
    }
    auto wait = std::chrono::duration_cast<StallClock::duration>(limit);
    // Everything is handed over but acknowledgement cannot be measured, so the wait grows by the
    // time the hand-over took: handed over 10 s after start with a 15 s limit gives 25 s.
    if (!movement.inFlight && !movement.delivered && movement.sendTotal > 0 && movement.sent >= movement.sendTotal) {
        if (m_allHandedOver == StallClock::time_point())
            m_allHandedOver = now;
        wait += m_allHandedOver - m_started;
    }
    // Movement that another watch on the same line recorded counts here too.
    return now - std::max(m_lastMove, m_line->lastMove()) > wait;
}

} // namespace lumora::ftp
