#pragma once

#include <chrono>

namespace velmora::hardware {

// Something that watches the two bus lines. It is told the levels after every
// change of one line (never both at once), with the time of the port write that
// caused it. Both lines are high (pulled up) before the first call.
class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void onLines(std::chrono::nanoseconds time, bool scl, bool sda) = 0;
};

}  // namespace velmora::hardware
