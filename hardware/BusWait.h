#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::hardware {

using BusClock = std::chrono::steady_clock;

// Passes of the wait that follows every control-register write: DelayCount + 1,
// none when DelayCount is negative. An int, since DelayCount 32767 is 32768.
constexpr int passesFor(int16_t delayCount) { return delayCount < 0 ? 0 : int{delayCount} + 1; }

// Of a port write's own cost, the most a wait counts as part of itself when
// the port has shown no steadier cost of its own (see I2cBus). A call that
// took longer was held up somewhere (the thread preempted, a slow system
// call) and may have changed its lines late. Of it only this much is
// absorbed: no more than the margin the wait keeps above its limit (I2cBus),
// so that a held-up call shortens no phase, and no SCL period of two phases,
// below its limit.
constexpr std::chrono::nanoseconds kAbsorbedPortCost{50};

// The wait after a port write issued at `issued` (read just before the call):
// `passes` times `pass`, counted from the issue, so that the port's own cost
// is part of the wait rather than added to it; but from no later than
// `absorbed` before the call returned. Spins on the monotonic clock and never
// sleeps: the bus timing must not depend on the scheduler waking us up.
// Returns what the call took, issue to return.
std::chrono::nanoseconds waitAfterWrite(BusClock::time_point issued, int passes, std::chrono::nanoseconds pass,
                                        std::chrono::nanoseconds absorbed);

// `passes` times `pass` from now.
void spinPasses(int passes, std::chrono::nanoseconds pass);

}  // namespace velmora::hardware
