// The guard that keeps a window alive while its handlers let events run.
#include <gtest/gtest.h>

#include <optional>

#include "platform/ui/window_life.h"

namespace lumora::platform {
namespace {

TEST(StayAlive, AWindowGoesOnceTheLastHandlerThatLetEventsRunHasReturned)
{
    int ends = 0;
    StayAlive stay([&] { ++ends; });
    {
        StayAlive::Handler outer(stay);
        {
            StayAlive::Handler inner(stay); // a message box shown from a message box's handler
            EXPECT_FALSE(stay.destroy()) << "closed while both are up";
            EXPECT_TRUE(stay.closing());
            EXPECT_FALSE(stay.destroy()) << "a second close changes nothing";
        }
        EXPECT_EQ(ends, 0) << "the outer handler still runs";
        EXPECT_TRUE(stay.handling());
    }
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(stay.handling());
    EXPECT_TRUE(stay.destroy()) << "nothing runs: asked again, it is over at once";
    EXPECT_EQ(ends, 1) << "ended once only";
}

TEST(StayAlive, WithoutAHandlerTheWindowGoesAtOnceAndHandlersAloneEndNothing)
{
    int ends = 0;
    StayAlive stay([&] { ++ends; });
    {
        StayAlive::Handler handler(stay);
    }
    EXPECT_EQ(ends, 0) << "a handler that returns without a close ends nothing";
    EXPECT_FALSE(stay.closing());
    EXPECT_TRUE(stay.destroy());
    EXPECT_EQ(ends, 1);
}

TEST(StayAlive, AHeldAttemptEndsTheWindowWhenItIsReleasedAfterAClose)
{
    int ends = 0;
    StayAlive stay([&] { ++ends; });
    std::optional<StayAlive::Handler> attempt;
    attempt.emplace(stay); // a worker's attempt the window waits for
    EXPECT_FALSE(stay.destroy());
    attempt.reset();
    EXPECT_EQ(ends, 1);
}

TEST(StayAlive, AWindowBeingDeletedIsNotEndedAgain)
{
    int ends = 0;
    StayAlive stay([&] { ++ends; });
    std::optional<StayAlive::Handler> attempt;
    attempt.emplace(stay);
    stay.destroy();
    stay.forget(); // the window's destructor runs
    attempt.reset();
    EXPECT_EQ(ends, 0);
}

} // namespace
} // namespace lumora::platform
