#pragma once

#include "hardware/sim/SimulatedBoard.h"

#include <cstdint>
#include <map>

namespace velmora::testing {

// A Linux parallel-port device as its ioctl requests present it, with the
// simulated board on its lines. Each open file is a handle. As the kernel's
// driver does: PPEXCL asks for exclusive use before the first PPCLAIM; a claim
// that would share the port with an exclusive user is ENXIO; register
// requests before PPCLAIM and a PPRELEASE without one are EINVAL; closing
// a handle releases it.
class PpdevStandIn {
public:
    explicit PpdevStandIn(hardware::SimulatedBoard& board, int16_t base = 0x378);

    uint64_t open();
    void close(uint64_t handle);
    // 0, or the errno value. `value` is the byte the request reads or writes.
    int ioctl(uint64_t handle, unsigned long request, unsigned char* value);

    // Requests answered so far, and how many of them reached a register.
    uint64_t requests() const { return requests_; }
    uint64_t registerRequests() const { return registerRequests_; }

private:
    struct Handle {
        bool exclusive = false;
        bool registered = false;  // with the port, at its first claim
        bool claimed = false;
    };
    int claim(uint64_t id, Handle& handle);

    hardware::SimulatedBoard& board_;
    int16_t base_;
    std::map<uint64_t, Handle> handles_;
    uint64_t next_ = 1;
    uint64_t requests_ = 0;
    uint64_t registerRequests_ = 0;
};

}  // namespace velmora::testing
