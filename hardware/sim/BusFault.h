#pragma once

#include <chrono>
#include <string>

namespace velmora::hardware {

enum class BusFaultKind {
    // A START or STOP during the ninth clock of a byte, while the acknowledge
    // was being read.
    SdaChangedWhileSclHigh,
    // A START or STOP after the first bit of a data byte, or before the
    // address byte was complete: the byte is lost.
    ByteCutShort,
    // An address byte that no device acknowledged.
    NoDeviceAnswered,
};

struct BusFault {
    std::chrono::nanoseconds time{};
    BusFaultKind kind{};
    std::string detail;  // for the reader of a failed test
};

}  // namespace velmora::hardware
