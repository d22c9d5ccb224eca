#pragma once

#include "hardware/sim/Transaction.h"

#include <array>
#include <cstdint>

namespace velmora::soak {

// The output latches of the eight relay expanders (write addresses 0x70 to
// 0x7E), as the writes on the bus left them: a relay is on while its pin is
// low, so 0xFF is all eight off, as at power-on.
class RelayLatches {
public:
    // Takes the last acknowledged data byte of a write to an expander.
    void take(const hardware::Transaction& transaction);

    bool allOff() const;
    // Channel 1..64: pin (channel - 1) mod 8 of expander (channel - 1) div 8.
    bool relayOn(int channel) const;
    int relaysOn() const;

private:
    std::array<uint8_t, 8> latches_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

}  // namespace velmora::soak
