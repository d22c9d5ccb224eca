#pragma once

#include "hardware/sim/DacFault.h"
#include "hardware/sim/I2cDevice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::hardware {

// Octal 6-bit DAC, write only (its read address is not acknowledged).
// A write carries an instruction byte and then output values. The
// instruction's bits 2..0 select the first output; the outputs auto-increment
// (wrapping from 7 to 0) unless bits 7..4 are all 1. An output keeps the low
// six bits of its value; a value above 63 is also recorded as a DacFault.
// Power-on outputs: 0.
class OctalDac : public I2cDevice {
public:
    // Faults go to `faults`, which must outlive the DAC.
    OctalDac(uint8_t address, int chip, std::vector<DacFault>& faults)
        : address_(address), chip_(chip), faults_(faults) {}

    uint8_t address() const override { return address_; }
    bool readable() const override { return false; }
    void begin(bool) override { instructionNext_ = true; }
    bool write(uint8_t byte) override;
    uint8_t read() override { return 0xFF; }

    // Output 0..7 (std::out_of_range otherwise), 0..63.
    int output(int index) const;

private:
    uint8_t address_;
    int chip_;
    std::vector<DacFault>& faults_;
    std::array<uint8_t, 8> outputs_{};
    bool instructionNext_ = true;
    bool autoIncrement_ = true;
    int pointer_ = 0;
};

}  // namespace velmora::hardware
