/*
 * Turns reads and writes of three PC-style registers into ppdev requests on one claimed
 * descriptor. The constructor opens the device, asks for exclusive use and claims it; the
 * destructor releases it and then closes. In between, requireRegister() checks the port number,
 * and request() does the ioctl and deals with its failure.
 */
#include "hardware/port/PpdevPort.h"

#include "hardware/Hex.h"

#include <sys/ioctl.h>

#include <linux/ppdev.h>  // after ioctl.h, whose _IO macros it uses

#include <cstring>
#include <stdexcept>
#include <utility>

namespace velmora::hardware {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Why the device could not be opened, and what to do about it.
std::string openFailure(const std::string& device, int error, PpdevCalls& calls) {
    std::string line = "cannot open " + device + ": " + reason(error);
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return line + "; load the parport_pc and ppdev modules, or name the device with --bus ppdev:DEVICE";
    case EACCES:
    case EPERM:
        return line + "; " +
               refusalAdvice(device, calls.access(device), "lp",
                             "DeviceAllow= in its unit; velmora@.service allows only its own device, "
                             "velmora@parportN /dev/parportN");
    default: return line;
    }
}

std::string claimFailure(const std::string& device, const char* request, int error) {
    std::string line = "cannot claim " + device + " (" + request + "): " + reason(error);
    switch (error) {
    case EBUSY:
    case ENXIO: return line + "; the port is in use: unload the lp module or stop the other program";
    case ENOTTY:
    case EINVAL: return line + "; it is not a parallel-port device: name one with --bus ppdev:DEVICE";
    default: return line;
    }
}

}  // namespace

PpdevPort::PpdevPort(std::string device, int16_t base, PpdevCalls& calls)
    : device_(std::move(device)), base_(base), calls_(calls) {
    const int fd = calls_.open(device_);
    if (fd < 0) {
        throw PortOpenError(openFailure(device_, -fd, calls_));
    }
    // The order matters: PPEXCL only marks the descriptor, and PPCLAIM then takes the port on
    // those terms.
    for (const auto& [code, name] : {std::pair{PPEXCL, "PPEXCL"}, std::pair{PPCLAIM, "PPCLAIM"}}) {
        if (const int error = calls_.ioctl(fd, code, nullptr); error != 0) {
            // The destructor will not run after this throw. Closing is enough, because the claim
            // is the last request and has not succeeded if either one fails.
            calls_.close(fd);
            throw PortOpenError(claimFailure(device_, name, error));
        }
    }
    fd_ = fd;
}

PpdevPort::~PpdevPort() {
    calls_.ioctl(fd_, PPRELEASE, nullptr);
    calls_.close(fd_);
}

void PpdevPort::requireRegister(int16_t port) const {
    // With base 0x378 the valid ports are 0x378 to 0x37A. The sum is an int, so the comparison
    // cannot overflow.
    if (port < base_ || port > base_ + 2) {
        throw std::out_of_range("no I/O port " + hex(port) + " on " + device_ + ": its registers are " + hex(base_) +
                                " to " + hex(static_cast<int16_t>(base_ + 2)));
    }
}

void PpdevPort::request(unsigned long code, const char* name, unsigned char* value) {
    const int error = calls_.ioctl(fd_, code, value);
    if (error == 0) {
        return;
    }
    const std::string line = "lost the parallel port " + device_ + ": " + name + " failed: " + reason(error);
    if (onFailure_) {
        onFailure_(line);
    }
    // Reached without a handler or when the handler returns. Throwing keeps Inp32() from returning
    // its initial 0 as if it had been read.
    throw PortLostError(line);
}

int16_t PpdevPort::Inp32(int16_t port) {
    requireRegister(port);
    unsigned char value = 0;
    // requireRegister() leaves only the offsets 0, 1 and 2, so the default case is the control
    // register.
    switch (port - base_) {
    case 0: request(PPRDATA, "PPRDATA", &value); break;
    case 1: request(PPRSTATUS, "PPRSTATUS", &value); break;
    default: request(PPRCONTROL, "PPRCONTROL", &value); break;
    }
    return value;
}

void PpdevPort::Out32(int16_t port, int16_t value) {
    requireRegister(port);
    // Only the low byte is sent: 0x1FF and -1 both go out as 0xFF.
    auto byte = static_cast<unsigned char>(value & 0xFF);
    switch (port - base_) {
    case 0: request(PPWDATA, "PPWDATA", &byte); break;
    case 1: break;  // the status register is read-only
    default: request(PPWCONTROL, "PPWCONTROL", &byte); break;
    }
}

}  // namespace velmora::hardware
