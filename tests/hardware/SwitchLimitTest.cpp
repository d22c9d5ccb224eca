/*
 * Checks the half-second spacing of a channel's switches with times made up by the test, so
 * nothing sleeps. offer() says whether a command may go out at once and otherwise holds it,
 * replacing one already held; due() hands over what has waited long enough.
 */
#include "hardware/SwitchLimit.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using Clock = SwitchLimit::Clock;

TEST(SwitchLimit, AChannelSwitchesAtMostOncePerHalfSecondAndTheLastCommandWins) {
    SwitchLimit limit;
    const Clock::time_point t0{};
    EXPECT_TRUE(limit.offer(20, true, t0 + 1s));
    EXPECT_FALSE(limit.offer(20, false, t0 + 1s + 100ms));
    EXPECT_FALSE(limit.offer(20, true, t0 + 1s + 200ms));
    EXPECT_FALSE(limit.offer(20, false, t0 + 1s + 300ms));
    EXPECT_TRUE(limit.offer(21, true, t0 + 1s + 300ms)) << "each channel on its own";
    EXPECT_EQ(limit.nextDue(), t0 + 1s + 500ms);
    EXPECT_TRUE(limit.due(t0 + 1s + 499ms).empty());
    EXPECT_EQ(limit.due(t0 + 1s + 500ms), (std::vector<SwitchLimit::Switch>{{20, false}}));
    EXPECT_EQ(limit.nextDue(), std::nullopt);
    // A command right after a switch that was due waits its turn too.
    EXPECT_FALSE(limit.offer(20, true, t0 + 1s + 600ms));
    // Counted from the switch handed over at 1.5 s, not from the command at 1.6 s: 1.5 + 0.5 = 2
    // s.
    EXPECT_EQ(limit.nextDue(), t0 + 2s);
    EXPECT_FALSE(limit.offer(20, true, t0 + 3s)) << "behind one that waits, never ahead of it";
    EXPECT_EQ(limit.due(t0 + 3s), (std::vector<SwitchLimit::Switch>{{20, true}}));
    EXPECT_TRUE(limit.offer(20, false, t0 + 3s + 500ms));
}

}  // namespace
}  // namespace velmora::hardware
