// When an FTP request counts as stalled, on a clock of the test's own.
#include <gtest/gtest.h>

#include "ftp/ftp_stall.h"

namespace lumora::ftp {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 1000ms;
const StallClock::time_point t0 = StallClock::time_point() + 1h;

FtpMovement received(std::uint64_t bytes)
{
    FtpMovement movement;
    movement.received = bytes;
    movement.inFlight = 0;
    return movement;
}

TEST(FtpStall, ARequestStallsOnlyOnceNothingItSeesHasMovedForTheLimit)
{
    FtpStallWatch watch;
    watch.start(t0);
    EXPECT_FALSE(watch.stalled(t0 + 900ms, received(0), kLimit));
    EXPECT_TRUE(watch.stalled(t0 + 1001ms, received(0), kLimit)) << "nothing moved since the start";

    // Each kind of movement starts the limit afresh.
    FtpMovement moving = received(0);
    const auto step = [&](int at, auto change) {
        change(moving);
        EXPECT_FALSE(watch.stalled(t0 + std::chrono::milliseconds(at), moving, kLimit)) << "moved at " << at;
        EXPECT_FALSE(watch.stalled(t0 + std::chrono::milliseconds(at + 1000), moving, kLimit)) << at;
    };
    watch.start(t0, 3);
    moving.replies = 3; // the replies before the request are no movement
    step(500, [](FtpMovement& m) { m.received = 10; });
    step(1500, [](FtpMovement& m) { m.sent = 10; });
    step(2500, [](FtpMovement& m) { m.replies = 4; });
    step(3500, [](FtpMovement& m) { m.inFlight = 7; }); // the other end took bytes
    EXPECT_TRUE(watch.stalled(t0 + 4501ms, moving, kLimit));
}

TEST(FtpStall, AConnectionStarvedOnABusyLineWaitsUntilTheLineIsQuiet)
{
    FtpStallWatch busy;
    FtpStallWatch starved;
    FtpStallWatch alone; // the same as `starved`, on a line of its own
    starved.useLine(busy.line());
    busy.start(t0);
    starved.start(t0);
    alone.start(t0);

    // The busy connection's bytes move for five seconds; the starved one sees
    // nothing of its own.
    for (int ms = 200; ms <= 5000; ms += 200)
        ASSERT_FALSE(busy.stalled(t0 + std::chrono::milliseconds(ms), received(ms), kLimit));
    EXPECT_FALSE(starved.stalled(t0 + 5900ms, received(0), kLimit));
    EXPECT_TRUE(alone.stalled(t0 + 5900ms, received(0), kLimit));
    // Once the line is quiet for the limit, the starved connection has stalled.
    EXPECT_TRUE(starved.stalled(t0 + 6001ms, received(0), kLimit));
}

TEST(FtpStall, WhereTheHostCannotTellWhatIsInFlightTheLastBytesMayDrainLonger)
{
    FtpStallWatch watch;
    watch.start(t0);
    FtpMovement upload;
    upload.sendTotal = 100;
    upload.sent = 100; // all handed over by 3 s, nothing known of the drain
    EXPECT_FALSE(watch.stalled(t0 + 3000ms, upload, kLimit));
    EXPECT_FALSE(watch.stalled(t0 + 3010ms, upload, kLimit));
    // The limit grows by the 3 s the sending took.
    EXPECT_FALSE(watch.stalled(t0 + 6900ms, upload, kLimit));
    EXPECT_TRUE(watch.stalled(t0 + 7100ms, upload, kLimit));

    // Where the host tells, an upload whose bytes are all acknowledged gets no more.
    watch.start(t0);
    upload.inFlight = 0;
    EXPECT_FALSE(watch.stalled(t0 + 3000ms, upload, kLimit));
    EXPECT_TRUE(watch.stalled(t0 + 4001ms, upload, kLimit));
}

// The wait for the server's final word once the other end has all the bytes
// (it closed the data connection) is the limit, however long the sending took:
// a slow server passes or fails the same for a large file as for a small one.
TEST(FtpStall, OnceTheBytesAreDeliveredTheFinalWordGetsTheLimitAlone)
{
    for (const auto sending : {100ms, 3000ms, 20000ms}) {
        SCOPED_TRACE(sending.count());
        FtpStallWatch watch;
        watch.start(t0);
        FtpMovement upload;
        upload.sendTotal = upload.sent = 100;
        EXPECT_FALSE(watch.stalled(t0 + sending, upload, kLimit));
        upload.delivered = true; // the server closed the data connection
        EXPECT_FALSE(watch.stalled(t0 + sending + 200ms, upload, kLimit)) << "the delivery is movement";
        EXPECT_FALSE(watch.stalled(t0 + sending + 1100ms, upload, kLimit));
        EXPECT_TRUE(watch.stalled(t0 + sending + 1300ms, upload, kLimit));
    }
}

} // namespace
} // namespace lumora::ftp
