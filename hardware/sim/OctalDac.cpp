/*
 * Takes the first byte after begin as an instruction that sets pointer_ and the increment mode,
 * and the following bytes as output values.
 */
#include "hardware/sim/OctalDac.h"
#include "hardware/Hex.h"

#include <stdexcept>
#include <string>

namespace velmora::hardware {

bool OctalDac::write(uint8_t byte) {
    if (instructionNext_) {
        instructionNext_ = false;
        pointer_ = byte & 0x07;
        // 0x03 starts at output 3 and moves on; 0xF3 stays on output 3.
        autoIncrement_ = (byte & 0xF0) != 0xF0;
        return true;
    }
    if (byte > 63) {
        // Recorded before the pointer moves. A value of 70 is reported whole but stored as 6.
        faults_.push_back({chip_, pointer_, byte});
    }
    outputs_[pointer_] = static_cast<uint8_t>(byte & 0x3F);
    if (autoIncrement_) {
        pointer_ = (pointer_ + 1) % 8;
    }
    return true;
}

int OctalDac::output(int index) const {
    if (index < 0 || index > 7) {
        throw std::out_of_range("DAC output " + std::to_string(index) + " does not exist (0..7)");
    }
    return outputs_[index];
}

}  // namespace velmora::hardware
