/*
 * Keeps the written latch and the outside pulls as separate masks, which are combined when the
 * pins are read.
 */
#include "hardware/sim/Pcf8574a.h"
#include "hardware/Hex.h"

#include <stdexcept>
#include <string>

namespace velmora::hardware {

bool Pcf8574a::write(uint8_t byte) {
    latch_ = byte;
    return true;
}

void Pcf8574a::holdPinLow(int pin, bool held) {
    if (pin < 0 || pin > 7) {
        throw std::out_of_range("PCF8574A pin " + std::to_string(pin) + " does not exist (0..7)");
    }
    const auto bit = static_cast<uint8_t>(1u << pin);
    // The latch is untouched, so a released pin returns to its latched level.
    heldLow_ = static_cast<uint8_t>(held ? (heldLow_ | bit) : (heldLow_ & ~bit));
}

}  // namespace velmora::hardware
