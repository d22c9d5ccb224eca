#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::hardware {

// Passes of the wait that follows every control-register write: DelayCount + 1,
// none when DelayCount is negative. An int, since DelayCount 32767 is 32768.
constexpr int passesFor(int16_t delayCount) {
    return delayCount < 0 ? 0 : int{delayCount} + 1;
}

// Spins on the monotonic clock for `passes` times `pass`. Never sleeps: the
// bus timing must not depend on the scheduler waking us up.
void spinPasses(int passes, std::chrono::nanoseconds pass);

}  // namespace velmora::hardware
