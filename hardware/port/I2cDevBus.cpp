/*
 * Runs each bus transaction as a set-address call and then one read or write on the adapter's
 * descriptor. The constructor opens and probes the device, and throws when it is unusable. After
 * that, transfer errors end in answered(), which turns them into true or false and records a
 * vanished adapter in lost_. Only startUp() clears lost_ again, once it has a new descriptor.
 */
#include "hardware/port/I2cDevBus.h"

#include "hardware/Hex.h"

#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora::hardware {

namespace {

std::string reason(int error) { return std::strerror(error); }

std::string openFailure(const std::string& device, int error, I2cDevCalls& calls) {
    std::string line = "cannot open " + device + ": " + reason(error);
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return line +
               "; load the i2c-dev module (modprobe i2c-dev), on a Raspberry Pi turn I2C on "
               "(raspi-config, or dtparam=i2c_arm=on in config.txt), and name the adapter with "
               "--bus i2c:/dev/i2c-N (i2cdetect -l lists them)";
    case EACCES:
    case EPERM: {
        const DeviceAccess access = calls.access(device);
        // Without a rule of its own (i2c-tools brings one) udev leaves the
        // adapters to root alone: there is no group to join yet.
        if (access.group == "root" && !access.inGroup) {
            return line +
                   "; only root may open it: install i2c-tools (its udev rule gives /dev/i2c-* to group "
                   "i2c), then add the user to group i2c (and log in again)";
        }
        return line + "; " +
               refusalAdvice(device, access, "i2c",
                             "DeviceAllow= in its unit; velmora@.service allows only its own device, "
                             "velmora@i2c-N /dev/i2c-N");
    }
    default: return line;
    }
}

void requireWriteAddress(int16_t address, const char* operation) {
    // Bit 0 of the address byte is the read/write flag, so it must be clear here; 0xFE is 7-bit
    // address 0x7F, the highest there is.
    if (address < 0 || address > 0xFE || (address & 1) != 0) {
        throw std::out_of_range(std::string(operation) + ": " + hex(address) +
                                " is no write address (even, 0x00 to 0xFE)");
    }
}

}  // namespace

I2cDevBus::I2cDevBus(std::string device, I2cDevCalls& calls) : device_(std::move(device)), calls_(calls) {
    const int fd = calls_.open(device_);
    if (fd < 0) {
        // A failed open() gives minus the errno value: ENOENT, 2, arrives as -2 and is negated
        // back for the message.
        throw PortOpenError(openFailure(device_, -fd, calls_));
    }
    unsigned long functions = 0;
    const int error = calls_.functionality(fd, functions);
    // These two errors mean that the file does not know the request. Any other error leaves the
    // mask unknown, and the check for plain I2C below is then skipped rather than failed.
    if (error == ENOTTY || error == EINVAL) {
        // No destructor runs when a constructor throws, so each failing path closes fd itself.
        calls_.close(fd);
        throw PortOpenError("cannot use " + device_ + ": it is not an I2C adapter (" + reason(error) +
                            "); name one with --bus i2c:/dev/i2c-N (i2cdetect -l lists them)");
    }
    if (error == 0 && (functions & I2C_FUNC_I2C) == 0) {
        calls_.close(fd);
        throw PortOpenError("cannot use " + device_ +
                            ": the adapter does only SMBus transfers, and the converters need plain I2C "
                            "ones; use another adapter, or the parallel port");
    }
    fd_ = fd;
}

I2cDevBus::~I2cDevBus() { calls_.close(fd_); }

void I2cDevBus::startUp() {
    if (!lost_) {
        return;
    }
    const int fd = calls_.open(device_);
    // A failed attempt leaves lost_ set, so the next startUp() tries again.
    if (fd < 0) {
        return;
    }
    // The old descriptor is given up only when its replacement is open, so fd_ holds one open
    // descriptor for the destructor to close.
    calls_.close(fd_);
    fd_ = fd;
    lost_ = false;
    if (notice_) {
        notice_("the I2C adapter " + device_ + " is back");
    }
}

bool I2cDevBus::write(int16_t address, std::span<const int16_t> bytes) {
    requireWriteAddress(address, "I2cDevBus::write");
    std::vector<uint8_t> data;
    data.reserve(bytes.size());
    for (const int16_t byte : bytes) {
        if (byte < 0 || byte > 255) {
            throw std::out_of_range("I2cDevBus::write: byte " + std::to_string(byte) + " is not 0 to 255");
        }
        data.push_back(static_cast<uint8_t>(byte));
    }
    int error = calls_.setAddress(fd_, address >> 1);
    // If the address could not be set, a transfer would go to the device addressed before, so it
    // is left out.
    if (error == 0) {
        error = calls_.write(fd_, data.data(), data.size());
    }
    return answered(address, error);
}

bool I2cDevBus::read(int16_t address, std::span<int16_t> bytes) {
    requireWriteAddress(address, "I2cDevBus::read");
    std::vector<uint8_t> data(bytes.size());
    // The shift drops the read/write bit. The driver adds it for the direction of the transfer,
    // which is why reads take the write address too.
    int error = calls_.setAddress(fd_, address >> 1);
    if (error == 0) {
        error = calls_.read(fd_, data.data(), data.size());
    }
    // The caller's bytes are touched only after a complete read; an unanswered one leaves them as
    // they were.
    if (!answered(address, error)) {
        return false;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        bytes[i] = data[i];
    }
    return true;
}

bool I2cDevBus::answered(int16_t address, int error) {
    noteOutcome(address, error == 0);
    if (error == 0) {
        return true;
    }
    // lost_ limits the notice to one per loss: further ENODEV errors just return false.
    if (error == ENODEV && !lost_) {
        lost_ = true;
        if (notice_) {
            notice_("lost the I2C adapter " + device_ + ": " + reason(error) +
                    "; nothing on its bus answers until it is back (a USB adapter: plug it in again)");
        }
    }
    return false;
}

}  // namespace velmora::hardware
