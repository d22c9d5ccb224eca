#pragma once

#include "hardware/PortAccess.h"
#include "hardware/port/RawIo.h"

#include <cstdint>

namespace velmora::hardware {

// The PC's parallel ports (kParallelPortBases) through the processor's
// I/O instructions: needs root or CAP_SYS_RAWIO, and a kernel that grants
// port access (many virtual machines do not).
class RawPort : public PortAccess {
public:
    // Access to the three register ranges, then a check that a port answers
    // at `base` (0x55 and 0xAA written to its data register read back).
    // Throws PortOpenError when either fails; std::invalid_argument for a
    // base that is none of the three.
    RawPort(int16_t base, RawIo& io);
    ~RawPort() override;
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    // A port number outside the three ranges throws std::out_of_range before
    // anything is read or written.
    int16_t Inp32(int16_t port) override;
    void Out32(int16_t port, int16_t value) override;

private:
    static void requireRegister(int16_t port);
    // Gives back the ranges granted so far.
    void revoke();

    RawIo& io_;
    int granted_ = 0;  // how many of the ranges, in order
};

}  // namespace velmora::hardware
