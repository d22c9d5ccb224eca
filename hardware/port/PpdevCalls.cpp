/*
 * Passes the parallel-port calls to the kernel and returns errno as a value.
 */
#include "hardware/port/PpdevCalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::hardware {

int SystemPpdevCalls::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Descriptors start at 0, so a negative result can only be an error.
    return fd >= 0 ? fd : -errno;
}

int SystemPpdevCalls::ioctl(int fd, unsigned long request, unsigned char* value) {
    return ::ioctl(fd, request, value) == 0 ? 0 : errno;
}

void SystemPpdevCalls::close(int fd) { ::close(fd); }

PpdevCalls::Access SystemPpdevCalls::access(const std::string& path) { return readDeviceAccess(path); }

}  // namespace velmora::hardware
