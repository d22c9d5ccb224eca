#pragma once

#include <cstdint>

namespace velmora::hardware {

// The one way the hardware side reaches the PC's I/O ports. Widths are those of
// the port-access library the bus was written for: 16-bit signed port numbers
// and values, the register in the low byte.
class PortAccess {
public:
    virtual ~PortAccess() = default;

    // Reads the register at I/O port `port`; its bits are in the low byte.
    virtual int16_t Inp32(int16_t port) = 0;

    // Writes the low byte of `value` to the register at I/O port `port`.
    virtual void Out32(int16_t port, int16_t value) = 0;
};

}  // namespace velmora::hardware
