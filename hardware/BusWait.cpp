#include "hardware/BusWait.h"

namespace velmora::hardware {

void spinPasses(int passes, std::chrono::nanoseconds pass) {
    using Clock = std::chrono::steady_clock;
    // A bus without waits (simulations, tests) need not read the clock at all.
    if (pass == std::chrono::nanoseconds::zero()) {
        return;
    }
    // Deadlines are chained from one start so the cost of reading the clock
    // does not add up over the passes.
    auto deadline = Clock::now();
    for (int i = 0; i < passes; ++i) {
        deadline += pass;
        while (Clock::now() < deadline) {
        }
    }
}

}  // namespace velmora::hardware
