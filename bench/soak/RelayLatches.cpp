/*
 * Keeps one latch byte per relay expander, updated from the writes seen on the bus, and answers
 * from those bytes which relays are on.
 */
#include "bench/soak/RelayLatches.h"

#include <algorithm>

namespace velmora::soak {

namespace {

constexpr uint8_t kFirstExpander = 0x70;
constexpr uint8_t kLastExpander = 0x7E;

}  // namespace

void RelayLatches::take(const hardware::Transaction& transaction) {
    const uint8_t address = transaction.address.value;
    if (transaction.isRead() || !transaction.address.acknowledged || address < kFirstExpander ||
        address > kLastExpander) {
        return;
    }
    for (const auto& byte : transaction.bytes) {
        if (byte.acknowledged) {
            // Write addresses go up in twos: 0x74 is latch (0x74 - 0x70) / 2 = 2. Later bytes
            // overwrite earlier ones.
            latches_[static_cast<std::size_t>((address - kFirstExpander) / 2)] = byte.value;
        }
    }
}

bool RelayLatches::allOff() const {
    return std::all_of(latches_.begin(), latches_.end(), [](uint8_t latch) { return latch == 0xFF; });
}

bool RelayLatches::relayOn(int channel) const {
    const auto pin = static_cast<unsigned>((channel - 1) % 8);
    // Channel 10 is pin 1 of latch 1, so 0xFD there means on.
    return (latches_[static_cast<std::size_t>((channel - 1) / 8)] & (1U << pin)) == 0;
}

int RelayLatches::relaysOn() const {
    int on = 0;
    for (int channel = 1; channel <= 64; ++channel) {
        on += relayOn(channel) ? 1 : 0;
    }
    return on;
}

}  // namespace velmora::soak
