#pragma once

#include <stdexcept>
#include <string>

namespace velmora::hardware {

// Refuses a caller's index or value outside lowest..highest, naming the
// operation and what was out of range, before the operation does anything.
inline void requireInRange(int value, int lowest, int highest, const char* operation, const char* what) {
    if (value < lowest || value > highest) {
        throw std::out_of_range(std::string(operation) + ": " + what + " " + std::to_string(value) + " outside " +
                                std::to_string(lowest) + ".." + std::to_string(highest));
    }
}

inline void requireByte(int value, const char* operation) { requireInRange(value, 0, 255, operation, "value"); }

}  // namespace velmora::hardware
