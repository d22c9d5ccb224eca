/*
 * Splits written bytes into a control byte and D/A values, and answers reads with the conversion
 * before the current one. The control byte sets the mode, which limits the channels and decides
 * how convert combines the inputs.
 */
#include "hardware/sim/Pcf8591.h"
#include "hardware/Hex.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velmora::hardware {

bool Pcf8591::write(uint8_t byte) {
    if (controlNext_) {
        controlNext_ = false;
        control_ = byte;
        // control_ must be stored first because channelCount reads the mode from it. Control byte
        // 0x33 has two channels, so channel 3 becomes 1.
        channel_ = (byte & 0x03) % channelCount();
    } else {
        dac_ = byte;
    }
    return true;
}

uint8_t Pcf8591::read() {
    const uint8_t previous = conversion_;
    conversion_ = convert(channel_);
    if ((control_ & 0x04) != 0) {
        channel_ = (channel_ + 1) % channelCount();
    }
    return previous;
}

void Pcf8591::setInput(int input, uint8_t code) {
    if (input < 0 || input > 3) {
        throw std::out_of_range("PCF8591 input " + std::to_string(input) + " does not exist (0..3)");
    }
    inputs_[input] = code;
}

int Pcf8591::channelCount() const {
    // Indexed by input mode.
    static constexpr std::array<int, 4> kCounts{4, 3, 3, 2};
    return kCounts[(control_ >> 4) & 0x03];
}

uint8_t Pcf8591::convert(int channel) const {
    const auto difference = [this](int plus, int minus) {
        // Codes 255 and 0 give 127 after the limit; 0 and 1 give -1, sent as 0xFF.
        const int d = std::clamp(inputs_[plus] - inputs_[minus], -128, 127);
        return static_cast<uint8_t>(d & 0xFF);
    };
    switch ((control_ >> 4) & 0x03) {
    case 0: return inputs_[channel];
    case 1: return difference(channel, 3);
    // Channel 2 is the differential pair here.
    case 2: return channel < 2 ? inputs_[channel] : difference(2, 3);
    default: return channel == 0 ? difference(0, 1) : difference(2, 3);
    }
}

}  // namespace velmora::hardware
