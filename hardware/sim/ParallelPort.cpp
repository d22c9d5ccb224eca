/*
 * Models the three registers of one port, chosen by offset from the base once ownership is
 * checked. The SDA level is passed in for each read, since the port stores only what was written
 * to it.
 */
#include "hardware/sim/ParallelPort.h"
#include "hardware/Hex.h"
#include "hardware/ParallelPortBases.h"

#include <stdexcept>
#include <string>

namespace velmora::hardware {

ParallelPort::ParallelPort(int16_t base) : base_(base) { requireParallelPortBase(base); }

void ParallelPort::requireOwn(int16_t port) const {
    if (!owns(port)) {
        throw std::out_of_range("I/O port " + hex(port) + " is not a register of the parallel port at " + hex(base_));
    }
}

int16_t ParallelPort::read(int16_t port, bool sda) const {
    requireOwn(port);
    switch (port - base_) {
    case 0: return data_;
    // The idle pattern has bit 4 clear, so OR alone sets the SDA level.
    case 1: return static_cast<int16_t>(kStatusIdle | (sda ? kStatusSda : 0));
    // The upper four bits are stored on a write but never read back.
    default: return control_ & 0x0F;
    }
}

void ParallelPort::write(int16_t port, int16_t value) {
    requireOwn(port);
    const auto byte = static_cast<uint8_t>(value & 0xFF);
    switch (port - base_) {
    case 0: data_ = byte; break;
    case 1: break;
    default: control_ = byte; break;
    }
}

}  // namespace velmora::hardware
