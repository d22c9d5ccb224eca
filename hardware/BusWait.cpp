#include "hardware/BusWait.h"

#include <algorithm>

namespace velmora::hardware {

namespace {

// One deadline for all passes, so the cost of reading the clock does not add
// up over them.
void spinUntil(BusClock::time_point deadline, BusClock::time_point now) {
    while (now < deadline) {
        now = BusClock::now();
    }
}

}  // namespace

std::chrono::nanoseconds waitAfterWrite(BusClock::time_point issued, int passes, std::chrono::nanoseconds pass,
                                        std::chrono::nanoseconds absorbed) {
    const auto returned = BusClock::now();
    const auto from = std::max(issued, returned - absorbed);
    spinUntil(from + passes * pass, returned);
    return returned - issued;
}

void spinPasses(int passes, std::chrono::nanoseconds pass) {
    const auto now = BusClock::now();
    spinUntil(now + passes * pass, now);
}

}  // namespace velmora::hardware
