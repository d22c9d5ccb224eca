#pragma once

#include "hardware/sim/I2cDevice.h"

#include <cstdint>

namespace velmora::hardware {

// PCF8574A 8-bit quasi-bidirectional I/O expander. Each acknowledged data
// byte of a write sets the output latch; a pin whose latch bit is 1 is
// released high and can be pulled low from outside, one whose bit is 0 is
// driven low. A read returns the pin levels, sampled as each byte goes out.
// Power-on latch: 0xFF (every pin released).
class Pcf8574a : public I2cDevice {
public:
    explicit Pcf8574a(uint8_t address) : address_(address) {}

    uint8_t address() const override { return address_; }
    void begin(bool) override {}
    bool write(uint8_t byte) override;
    uint8_t read() override { return pins(); }

    uint8_t latch() const { return latch_; }
    // Pin levels: bit k is 1 while pin k is high.
    uint8_t pins() const { return static_cast<uint8_t>(latch_ & ~heldLow_); }
    // Pin 0..7 pulled low from outside (std::out_of_range otherwise).
    void holdPinLow(int pin, bool held);

private:
    uint8_t address_;
    uint8_t latch_ = 0xFF;
    uint8_t heldLow_ = 0;
};

}  // namespace velmora::hardware
