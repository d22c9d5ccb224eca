/*
 * Opens the three parallel port ranges, probes the one at the requested base, and then carries
 * byte reads and writes to registers inside those ranges. The constructor acquires the ranges in
 * table order and counts them, and the same count drives their release in the destructor or after
 * a failed start. Reads and writes check the port number before touching the hardware.
 */
#include "hardware/port/RawPort.h"

#include "hardware/Hex.h"
#include "hardware/ParallelPortBases.h"
#include "hardware/port/PortError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velmora::hardware {

namespace {

constexpr unsigned long kRegisters = 3;  // data, status, control
constexpr std::array<uint8_t, 2> kAnswerPatterns{0x55, 0xAA};

std::string range(int16_t base) { return hex(base) + "-" + hex(base + 2); }

std::string refusal(int16_t base, int error) {
    std::string line = "no access to I/O ports " + range(base) + ": " + std::strerror(error);
    switch (error) {
    case EPERM: return line + "; --bus raw needs root or CAP_SYS_RAWIO: run it as root, or use --bus ppdev";
    case ENOSYS: return line + "; this kernel gives no port access (as on many virtual machines): use --bus ppdev";
    default: return line + "; use --bus ppdev";
    }
}

}  // namespace

RawPort::RawPort(int16_t base, RawIo& io) : io_(io) {
    requireParallelPortBase(base);
    // All three ranges are requested, not only the one at base, because Inp32 and Out32 accept a
    // register of any of them.
    for (const int16_t each : kParallelPortBases) {
        if (const int error = io_.ioperm(static_cast<unsigned long>(each), kRegisters, true); error != 0) {
            // A constructor that throws never runs its destructor, so the ranges already granted
            // must be returned here. If the second request fails, granted_ is 1 and only the first
            // is given back.
            revoke();
            throw PortOpenError(refusal(each, error));
        }
        ++granted_;
    }
    std::string readBack;
    bool answers = true;
    // The two patterns are complements, so each data bit must read back as both 0 and 1; a
    // constant 0xFF matches neither.
    for (const uint8_t pattern : kAnswerPatterns) {
        io_.outb(static_cast<uint16_t>(base), pattern);
        const uint8_t read = io_.inb(static_cast<uint16_t>(base));
        readBack += (readBack.empty() ? "" : " and ") + hex(read);
        answers = answers && read == pattern;
    }
    if (!answers) {
        revoke();
        throw PortOpenError("no parallel port answers at " + hex(base) +
                            ": wrote 0x55 and 0xaa to its data register, read back " + readBack +
                            "; enable the port in the firmware setup, or use --bus ppdev");
    }
}

RawPort::~RawPort() { revoke(); }

void RawPort::revoke() {
    for (int i = 0; i < granted_; ++i) {
        io_.ioperm(static_cast<unsigned long>(kParallelPortBases[static_cast<std::size_t>(i)]), kRegisters, false);
    }
    // Zeroing the count makes a repeated call do nothing.
    granted_ = 0;
}

void RawPort::requireRegister(int16_t port) {
    const bool known = std::any_of(kParallelPortBases.begin(), kParallelPortBases.end(),
                                   [port](int16_t base) { return port >= base && port <= base + 2; });
    if (!known) {
        throw std::out_of_range("no I/O port " + hex(port) + " on a parallel port (ports at " +
                                parallelPortBasesText() + ")");
    }
}

int16_t RawPort::Inp32(int16_t port) {
    requireRegister(port);
    return io_.inb(static_cast<uint16_t>(port));
}

void RawPort::Out32(int16_t port, int16_t value) {
    requireRegister(port);
    // Only the low byte reaches the port: 0x1FF is written as 0xFF.
    io_.outb(static_cast<uint16_t>(port), static_cast<uint8_t>(value & 0xFF));
}

}  // namespace velmora::hardware
