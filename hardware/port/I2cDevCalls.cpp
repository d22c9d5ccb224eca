/*
 * Passes the adapter calls to the kernel and turns errno into a return value; reads and writes
 * share one loop for interruptions and short transfers.
 */
#include "hardware/port/I2cDevCalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/i2c-dev.h>

#include <cerrno>

namespace velmora::hardware {

namespace {

// A whole transfer, or why not; EINTR is retried, as it moved nothing.
template <typename Transfer>
int whole(Transfer transfer, std::size_t count) {
    for (;;) {
        const ssize_t done = transfer();
        // The sign is tested before the cast, which would turn -1 into a huge count. A short
        // transfer is not continued, as the rest would be a separate transaction: three bytes of
        // five give EIO.
        if (done >= 0) {
            return static_cast<std::size_t>(done) == count ? 0 : EIO;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace

int SystemI2cDevCalls::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int SystemI2cDevCalls::functionality(int fd, unsigned long& functions) {
    return ::ioctl(fd, I2C_FUNCS, &functions) == 0 ? 0 : errno;
}

int SystemI2cDevCalls::setAddress(int fd, int address) {
    // I2C_SLAVE takes the address itself as its argument, not a pointer to it.
    return ::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) == 0 ? 0 : errno;
}

int SystemI2cDevCalls::write(int fd, const uint8_t* bytes, std::size_t count) {
    return whole([&] { return ::write(fd, bytes, count); }, count);
}

int SystemI2cDevCalls::read(int fd, uint8_t* bytes, std::size_t count) {
    return whole([&] { return ::read(fd, bytes, count); }, count);
}

void SystemI2cDevCalls::close(int fd) { ::close(fd); }

DeviceAccess SystemI2cDevCalls::access(const std::string& path) { return readDeviceAccess(path); }

}  // namespace velmora::hardware
