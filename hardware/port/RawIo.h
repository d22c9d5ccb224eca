#pragma once

#include <cstdint>

namespace velmora::hardware {

// Direct I/O port access as the kernel grants it, so that tests can put
// refusals and ports of their own behind it.
class RawIo {
public:
    virtual ~RawIo() = default;

    // Access to ports from..from+count-1 on or off: 0, or the errno value.
    virtual int ioperm(unsigned long from, unsigned long count, bool on) = 0;
    virtual uint8_t inb(uint16_t port) = 0;
    virtual void outb(uint16_t port, uint8_t value) = 0;
};

// The processor's I/O instructions; where it has none, ioperm gives ENOSYS.
class SystemRawIo final : public RawIo {
public:
    int ioperm(unsigned long from, unsigned long count, bool on) override;
    uint8_t inb(uint16_t port) override;
    void outb(uint16_t port, uint8_t value) override;
};

}  // namespace velmora::hardware
