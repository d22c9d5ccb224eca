#pragma once

#include <optional>
#include <string_view>

namespace velmora::mqtt {

// The payloads a command may carry, byte for byte: nothing around them, no
// other spelling. Anything else is no command.

// "ON" or "OFF".
std::optional<bool> parseSwitch(std::string_view payload);

// A decimal whole number 0..highest: digits only, at most three, no sign.
std::optional<int> parseLevel(std::string_view payload, int highest);

}  // namespace velmora::mqtt
