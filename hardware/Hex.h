#pragma once

#include <iomanip>
#include <sstream>
#include <string>

namespace velmora::hardware {

// "0x378": port numbers and bus addresses in messages.
inline std::string hex(int value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// "0x0a": a device's bus address, always two digits.
inline std::string hexByte(int value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::setfill('0') << std::setw(2) << (value & 0xFF);
    return text.str();
}

}  // namespace velmora::hardware
