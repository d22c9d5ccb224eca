#pragma once

#include "hardware/Hex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora::hardware {

// The PC's parallel ports, by the base of their three registers: data at the
// base, status at base + 1, control at base + 2.
inline constexpr std::array<int16_t, 3> kParallelPortBases{0x3BC, 0x378, 0x278};

// The bases as messages name them: "0x3bc, 0x378 or 0x278".
inline std::string parallelPortBasesText() {
    return hex(kParallelPortBases[0]) + ", " + hex(kParallelPortBases[1]) + " or " + hex(kParallelPortBases[2]);
}

inline bool isParallelPortBase(int16_t base) {
    return std::find(kParallelPortBases.begin(), kParallelPortBases.end(), base) != kParallelPortBases.end();
}

// Any other base throws std::invalid_argument, naming the ones there are.
inline void requireParallelPortBase(int16_t base) {
    if (!isParallelPortBase(base)) {
        throw std::invalid_argument("no parallel port at base " + hex(base) + ": use " + parallelPortBasesText());
    }
}

}  // namespace velmora::hardware
