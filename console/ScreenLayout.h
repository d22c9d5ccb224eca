#pragma once

#include <cstdint>

// Where things stand on the remote user's screen (rows and columns from 1).
namespace velmora::console::layout {

constexpr int32_t kScreenWidth = 80;
constexpr int16_t kLeftColumn = 1;
constexpr int16_t kMarkerColumn = 1;
constexpr int16_t kPrintColumn = 5;
constexpr int16_t kStatusColumn = 30;
// Channel n is on row n + 4; the marker moves over these rows, no wrap-around.
constexpr int16_t kFirstChannelRow = 5;
constexpr int16_t kLastChannelRow = 20;
constexpr int16_t kShownChannels = kLastChannelRow - kFirstChannelRow + 1;

}  // namespace velmora::console::layout
