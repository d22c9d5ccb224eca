#pragma once

#include <sstream>
#include <string>

namespace velmora::hardware {

// "0x378": port numbers and bus addresses in messages.
inline std::string hex(int value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

}  // namespace velmora::hardware
