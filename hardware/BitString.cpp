/*
 * Does byte arithmetic on text: Bin_FromByte writes a value as eight digits and Bin_ToByte adds
 * the digits up again. Inverting and shifting go through both, so they take over the limiting of
 * values outside a byte.
 */
#include "hardware/BitString.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::hardware {

namespace {
constexpr std::size_t kMaxTextLength = 14;  // weight 2^14 still fits 16 bits signed
}

std::string Bin_FromByte(int16_t value) {
    std::string text;
    text.reserve(8);
    int remainder = value;
    for (int weight = 128; weight >= 1; weight /= 2) {
        // For 5 the weights 4 and 1 are subtracted, giving "00000101". A value above 255 still
        // covers every weight at its turn, and a negative one covers none; that is the limiting.
        if (remainder < weight) {
            text += '0';
        } else {
            text += '1';
            remainder -= weight;
        }
    }
    return text;
}

int16_t Bin_ToByte(std::string_view text) {
    if (text.size() > kMaxTextLength) {
        throw std::invalid_argument("Bin_ToByte: text of " + std::to_string(text.size()) +
                                    " characters, at most 14 fit a 16-bit value");
    }
    int sum = 0;
    int weight = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it == '1') {
            sum += weight;
        }
        weight *= 2;
    }
    return static_cast<int16_t>(sum);
}

int16_t Bin_Invert(int16_t value) {
    std::string text = Bin_FromByte(value);
    for (char& c : text) {
        c = (c == '1') ? '0' : '1';
    }
    return Bin_ToByte(text);
}

int16_t Bin_ShiftLeft(int16_t value, int16_t count) {
    if (count < 0) {
        throw std::invalid_argument("Bin_ShiftLeft: negative shift count " + std::to_string(count));
    }
    // Past eight appended zeros the kept eight characters are all zeros anyway.
    std::string text = Bin_FromByte(value) + std::string(std::min<int>(count, 8), '0');
    // Keeping the last eight characters drops the bits shifted out: 129 by 1 is "100000010", of
    // which "00000010" remains, so 2.
    return Bin_ToByte(std::string_view(text).substr(text.size() - 8));
}

}  // namespace velmora::hardware
