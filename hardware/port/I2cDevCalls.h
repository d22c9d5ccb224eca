#pragma once

#include "hardware/port/DeviceAccess.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::hardware {

// The few system calls a Linux I2C adapter's device (i2c-dev) needs, so that
// tests can put devices and failures of their own behind them. Each returns
// 0 or the errno value, open a file descriptor or minus the errno value.
class I2cDevCalls {
public:
    virtual ~I2cDevCalls() = default;

    // Read-write.
    virtual int open(const std::string& path) = 0;
    // I2C_FUNCS: the adapter's functionality mask.
    virtual int functionality(int fd, unsigned long& functions) = 0;
    // I2C_SLAVE: the 7-bit address of the following reads and writes.
    virtual int setAddress(int fd, int address) = 0;
    // One transaction each; a transfer cut short is EIO.
    virtual int write(int fd, const uint8_t* bytes, std::size_t count) = 0;
    virtual int read(int fd, uint8_t* bytes, std::size_t count) = 0;
    virtual void close(int fd) = 0;
    // Who may open `path`, for the advice when an open was refused.
    virtual DeviceAccess access(const std::string& path) = 0;
};

// The kernel's.
class SystemI2cDevCalls final : public I2cDevCalls {
public:
    int open(const std::string& path) override;
    int functionality(int fd, unsigned long& functions) override;
    int setAddress(int fd, int address) override;
    int write(int fd, const uint8_t* bytes, std::size_t count) override;
    int read(int fd, uint8_t* bytes, std::size_t count) override;
    void close(int fd) override;
    DeviceAccess access(const std::string& path) override;
};

}  // namespace velmora::hardware
