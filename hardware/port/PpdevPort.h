#pragma once

#include "hardware/PortAccess.h"
#include "hardware/port/PortError.h"
#include "hardware/port/PpdevCalls.h"

#include <cstdint>
#include <string>

namespace velmora::hardware {

// The parallel port behind a Linux parallel-port device (/dev/parport0 and
// the like), claimed exclusively for the object's life, so that the printer
// driver moves no line meanwhile. The three registers at `base` map to the
// device's requests: base (data) to PPRDATA/PPWDATA, base + 1 (status) to
// PPRSTATUS, base + 2 (control) to PPRCONTROL/PPWCONTROL; the values are the
// PC register values, nothing inverted. The device file decides which physical
// port that is.
class PpdevPort : public PortAccess {
public:
    // Opens `device` read-write, then PPEXCL and PPCLAIM. Throws PortOpenError
    // when it cannot, having released what it took.
    PpdevPort(std::string device, int16_t base, PpdevCalls& calls);
    // PPRELEASE and close.
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    // A port number outside the three registers throws std::out_of_range
    // before anything is read or written. A write to the status register is
    // ignored, as the hardware ignores it. A request that fails goes to the
    // failure handler.
    int16_t Inp32(int16_t port) override;
    void Out32(int16_t port, int16_t value) override;

    // Told when a request fails after the start. By default none: the failure
    // is thrown as PortLostError.
    void setFailureHandler(PortFailureHandler handler) { onFailure_ = std::move(handler); }

    const std::string& device() const { return device_; }

private:
    void requireRegister(int16_t port) const;
    void request(unsigned long code, const char* name, unsigned char* value);

    std::string device_;
    int16_t base_;
    PpdevCalls& calls_;
    int fd_ = -1;
    PortFailureHandler onFailure_;
};

}  // namespace velmora::hardware
