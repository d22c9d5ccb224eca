#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Bit strings: a byte as eight "0"/"1" characters, most significant bit first.
// The bus and the relay bank do their bit work through these.
namespace velmora::hardware {

// Eight characters for `value`; values above 255 give "11111111", negative
// values "00000000".
std::string Bin_FromByte(int16_t value);

// The value of a text of "0"/"1" characters, weights from the right; any
// character other than '1' counts as a zero bit. At most 14 characters, so
// that the sum fits 16 bits: a longer text throws std::invalid_argument.
int16_t Bin_ToByte(std::string_view text);

// 255 - value for 0..255; the limiting of Bin_FromByte outside that range.
int16_t Bin_Invert(int16_t value);

// value * 2^count modulo 256, after the limiting of Bin_FromByte. A negative
// count throws std::invalid_argument.
int16_t Bin_ShiftLeft(int16_t value, int16_t count);

}  // namespace velmora::hardware
