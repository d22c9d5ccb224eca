#pragma once

#include "hardware/sim/I2cDevice.h"

#include <array>
#include <cstdint>

namespace velmora::hardware {

// PCF8591 8-bit A/D and D/A converter.
// Write: the first data byte is the control byte (bit 6 analog output enable,
// bits 5..4 input mode, bit 2 auto-increment, bits 1..0 channel); every
// further byte goes to the D/A register.
// Read: each byte sent starts a conversion of the current channel and carries
// the result of the conversion before it, so the first byte of a read is the
// previous conversion (0x80 after power-on). With auto-increment the channel
// moves on after each conversion, wrapping within the channels of the mode.
// Input modes: 0 four single-ended; 1 three differential against input 3;
// 2 inputs 0 and 1 single-ended, 2 against 3 differential; 3 two
// differential (0 against 1, 2 against 3). A differential result is the
// difference of the input codes, limited to -128..127, in two's complement.
// Power-on: control byte 0, D/A register 0.
class Pcf8591 : public I2cDevice {
public:
    static constexpr uint8_t kPowerOnConversion = 0x80;

    explicit Pcf8591(uint8_t address) : address_(address) {}

    uint8_t address() const override { return address_; }
    void begin(bool) override { controlNext_ = true; }
    bool write(uint8_t byte) override;
    uint8_t read() override;

    // Input 0..3 (std::out_of_range otherwise) as a conversion code 0..255.
    void setInput(int input, uint8_t code);
    uint8_t control() const { return control_; }
    uint8_t analogOutput() const { return dac_; }
    bool analogOutputEnabled() const { return (control_ & 0x40) != 0; }

private:
    int channelCount() const;
    uint8_t convert(int channel) const;

    uint8_t address_;
    std::array<uint8_t, 4> inputs_{};
    uint8_t control_ = 0;
    uint8_t dac_ = 0;
    uint8_t conversion_ = kPowerOnConversion;
    int channel_ = 0;
    bool controlNext_ = true;
};

}  // namespace velmora::hardware
