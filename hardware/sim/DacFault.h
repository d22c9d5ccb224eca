#pragma once

#include <cstdint>

namespace velmora::hardware {

// A value above 63 written to an output of an octal 6-bit DAC.
struct DacFault {
    int chip = 0;    // 0..3, the DAC at 0x40 + 2 * chip
    int output = 0;  // 0..7
    int value = 0;   // the byte received
    bool operator==(const DacFault&) const = default;
};

}  // namespace velmora::hardware
