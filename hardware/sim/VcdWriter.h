#pragma once

#include "hardware/sim/LineObserver.h"

#include <chrono>
#include <fstream>
#include <string>

namespace velmora::hardware {

// A Value Change Dump of the two lines: 1-bit wires `scl` and `sda`,
// timescale 1 ns, times as given to onLines. Flushed at every STOP, so that it
// can be read while the board runs, and when destroyed.
class VcdWriter : public LineObserver {
public:
    // Opens (truncates) `path` and writes the header and the levels at `time`.
    // Throws std::runtime_error "cannot write trace PATH: REASON".
    VcdWriter(const std::string& path, std::chrono::nanoseconds time, bool scl, bool sda);
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    void onLines(std::chrono::nanoseconds time, bool scl, bool sda) override;

private:
    void stamp(std::chrono::nanoseconds time);

    std::ofstream out_;
    std::chrono::nanoseconds last_;
    bool scl_;
    bool sda_;
};

}  // namespace velmora::hardware
