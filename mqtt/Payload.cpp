/*
 * Matches command payloads against exact spellings and yields nullopt for everything else, with no
 * trimming or case folding.
 */
#include "mqtt/Payload.h"

#include <algorithm>

namespace velmora::mqtt {

namespace {
constexpr std::size_t kMostDigits = 3;
}

std::optional<bool> parseSwitch(std::string_view payload) {
    if (payload == "ON") {
        return true;
    }
    if (payload == "OFF") {
        return false;
    }
    return std::nullopt;
}

std::optional<int> parseLevel(std::string_view payload, int highest) {
    // The length limit keeps the sum below at 999 or less, so it cannot overflow. Leading zeros
    // pass: "007" gives 7.
    if (payload.empty() || payload.size() > kMostDigits ||
        !std::all_of(payload.begin(), payload.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : payload) {
        value = 10 * value + (c - '0');
    }
    return value <= highest ? std::optional<int>(value) : std::nullopt;
}

}  // namespace velmora::mqtt
