#pragma once

#include <cstdint>

namespace velmora::hardware {

// The register side of a chip on the bus. Its I2cSlave does the bus protocol
// and calls these at the moments the chip's interface would.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    // Write address: the 7-bit address in bits 7..1, bit 0 clear.
    virtual uint8_t address() const = 0;
    // Whether the chip acknowledges its read address (write-only chips do not).
    virtual bool readable() const { return true; }
    // The chip has acknowledged its address: a new write or read begins.
    virtual void begin(bool read) = 0;
    // A data byte written by the master; the result is the acknowledge.
    virtual bool write(uint8_t byte) = 0;
    // The next byte to send, taken when its first bit goes out.
    virtual uint8_t read() = 0;
};

}  // namespace velmora::hardware
