#pragma once

#include "hardware/port/DeviceAccess.h"

#include <string>

namespace velmora::hardware {

// The few system calls the parallel-port device needs, so that tests can put
// failures of their own behind them.
class PpdevCalls {
public:
    virtual ~PpdevCalls() = default;

    // Opens `path` read-write: a file descriptor, or minus the errno value.
    virtual int open(const std::string& path) = 0;
    // 0, or the errno value. `value` is the byte the request reads or writes,
    // null for the requests that carry none.
    virtual int ioctl(int fd, unsigned long request, unsigned char* value) = 0;
    virtual void close(int fd) = 0;

    // Who may open `path`, for the advice when an open was refused.
    using Access = DeviceAccess;
    virtual Access access(const std::string& path) = 0;
};

// The kernel's.
class SystemPpdevCalls final : public PpdevCalls {
public:
    int open(const std::string& path) override;
    int ioctl(int fd, unsigned long request, unsigned char* value) override;
    void close(int fd) override;
    Access access(const std::string& path) override;
};

}  // namespace velmora::hardware
