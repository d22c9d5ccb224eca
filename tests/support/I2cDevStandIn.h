#pragma once

#include "hardware/port/I2cDevCalls.h"
#include "hardware/sim/SimulatedBoard.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

// A Linux I2C adapter's device as its calls present it, with the simulated
// board's devices behind it at transaction level. As the kernel's i2c-dev
// does: I2C_SLAVE takes 7-bit addresses only (EINVAL above 0x7F), a transfer
// before it goes to address 0, and a device that does not acknowledge is
// ENXIO. Every transfer is recorded. Failures of its own on request.
class I2cDevStandIn : public hardware::I2cDevCalls {
public:
    struct Transfer {
        int address = 0;  // 7-bit
        bool read = false;
        std::vector<uint8_t> bytes;  // written, or read when answered
        bool answered = false;
        bool operator==(const Transfer&) const = default;
    };

    explicit I2cDevStandIn(hardware::SimulatedBoard& board) : board_(board) {}

    int open(const std::string& path) override;
    int functionality(int fd, unsigned long& functions) override;
    int setAddress(int fd, int address) override;
    int write(int fd, const uint8_t* bytes, std::size_t count) override;
    int read(int fd, uint8_t* bytes, std::size_t count) override;
    void close(int fd) override;
    hardware::DeviceAccess access(const std::string&) override { return deviceAccess; }

    std::vector<Transfer> transfers;
    std::vector<std::string> opened;
    std::vector<int> closed;

    // Failures, as errno values: of the next opens, of I2C_FUNCS (ENOTTY:
    // no adapter), and of every transfer from now on (ENODEV: pulled).
    int openError = 0;
    int functionalityError = 0;
    unsigned long functions = 0x1;  // I2C_FUNC_I2C
    int transferError = 0;
    // What the adapter reports for a device that does not acknowledge.
    int nackError = ENXIO;
    hardware::DeviceAccess deviceAccess{"i2c", false, false};

    int openFiles() const { return static_cast<int>(addresses_.size()); }

private:
    int transfer(int fd, bool read, uint8_t* bytes, std::size_t count);

    hardware::SimulatedBoard& board_;
    std::map<int, int> addresses_;  // open files and their I2C_SLAVE
    int next_ = 3;
};

}  // namespace velmora::testing
