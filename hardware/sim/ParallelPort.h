#pragma once

#include <cstdint>

namespace velmora::hardware {

// One PC parallel port: data (base), status (base + 1) and control (base + 2).
// The I2C bus hangs on the control and status lines:
//   control bit 3 set pulls SCL low, control bit 1 set pulls SDA low;
//   status bit 4 is the level of SDA.
// The other status bits read a fixed idle pattern, kStatusIdle: a port with no
// printer, its inputs pulled high (Busy reads 0 because the port inverts it;
// Ack, Paper-Out and Error read 1; the unused bits 2..0 read 1). So a status
// read gives 0x7F with SDA high and 0x6F with SDA low.
class ParallelPort {
public:
    static constexpr uint8_t kStatusIdle = 0x6F;
    static constexpr uint8_t kStatusSda = 0x10;
    static constexpr uint8_t kControlScl = 0x08;
    static constexpr uint8_t kControlSda = 0x02;

    // `base` must be one of kParallelPortBases, else std::invalid_argument.
    explicit ParallelPort(int16_t base);

    int16_t base() const { return base_; }
    bool owns(int16_t port) const { return port >= base_ && port <= base_ + 2; }
    bool isControl(int16_t port) const { return port == base_ + 2; }

    // `port` must be one of this port's three registers (else std::out_of_range).
    // The data register reads back what was written; the control register its
    // low four bits; the status register the idle pattern with `sda` in bit 4.
    int16_t read(int16_t port, bool sda) const;
    // The low byte of `value` goes to the register; a write to the read-only
    // status register is ignored, as on the hardware.
    void write(int16_t port, int16_t value);

    // Lines as this port's master drives them (true = released, high).
    bool sclReleased() const { return (control_ & kControlScl) == 0; }
    bool sdaReleased() const { return (control_ & kControlSda) == 0; }

private:
    void requireOwn(int16_t port) const;

    int16_t base_;
    uint8_t data_ = 0;
    // Power-on value: every control output clear, so both lines are released.
    uint8_t control_ = 0;
};

}  // namespace velmora::hardware
