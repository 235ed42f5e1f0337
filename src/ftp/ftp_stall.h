#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// When an FTP request has stalled: nothing it can see has moved for the time
// limit. The request counts what it moves (bytes sent and received, replies,
// and where the host tells, its bytes still in flight); the connections of one
// run also share their line. On a slow line a connection can starve while the
// others fill it (its few packets queued or dropped behind their data, its TCP
// backing off for many seconds); it has not stalled while their bytes move,
// only once nothing moves on the line at all.
namespace lumora::ftp {

using StallClock = std::chrono::steady_clock;

// What the connections on one line last saw move. Shared between the threads
// of a run's connections.
class FtpLine {
public:
    void moved(StallClock::time_point now);
    // The time of the last movement; the clock's epoch when none was seen.
    StallClock::time_point lastMove() const;

private:
    std::atomic<StallClock::rep> m_lastMove{0};
};

// What a request has moved so far.
struct FtpMovement {
    std::uint64_t sent = 0;
    std::uint64_t sendTotal = 0; // what it has to send, 0 when it sends nothing
    std::uint64_t received = 0;
    std::size_t replies = 0;
    std::optional<std::uint64_t> inFlight; // bytes sent and not yet acknowledged; empty where the host cannot tell
    // The other end closed the data connection after our last byte: nothing
    // is in flight any more, whatever the host can tell.
    bool delivered = false;
};

class FtpStallWatch {
public:
    FtpStallWatch() : m_line(std::make_shared<FtpLine>()) {}

    // The line this client's connections are on, to share with another client.
    const std::shared_ptr<FtpLine>& line() const { return m_line; }
    void useLine(std::shared_ptr<FtpLine> line) { m_line = std::move(line); }

    // A new request starts at `now`, `replies` replies already counted.
    void start(StallClock::time_point now, std::size_t replies = 0);
    // Whether the request has stalled at `now`, given what it has moved by
    // then. Where the host cannot tell what is still in flight, the wait after
    // the last byte was handed over grows by the time the request took until
    // then: the bytes may still be draining through a slow line. Once they are
    // known delivered, the wait for the server's final word is the limit
    // alone, as it is where the host tells: the same for every file.
    bool stalled(StallClock::time_point now, const FtpMovement& movement, std::chrono::milliseconds limit);

private:
    std::shared_ptr<FtpLine> m_line;
    StallClock::time_point m_started;
    StallClock::time_point m_lastMove;
    StallClock::time_point m_allHandedOver;
    FtpMovement m_seen;
};

} // namespace lumora::ftp
