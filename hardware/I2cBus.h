#pragma once

#include "hardware/PortAccess.h"

#include <chrono>
#include <cstdint>

namespace velmora::hardware {

// Bit-banged I2C master on a parallel port: control bit 3 pulls SCL low,
// control bit 1 pulls SDA low, status bit 4 reads SDA. The acknowledge is never
// sampled and SCL is never read; the timing is the wait alone.
class I2cBus {
public:
    // Line states written to the control register (bit 2 always set).
    static constexpr int16_t kBothReleased = 4;   // SCL high, SDA high
    static constexpr int16_t kSdaLow = 6;         // SCL high, SDA low
    static constexpr int16_t kSclLow = 12;        // SCL low,  SDA high
    static constexpr int16_t kBothLow = 14;       // SCL low,  SDA low

    // With DelayCount 1 a wait is two passes: 5.0 us, the shortest wait that
    // keeps every standard-mode limit (a received bit is one wait high, one low).
    static constexpr std::chrono::nanoseconds kStandardModePass{2500};

    // A negative pass time throws std::invalid_argument; zero is for tests.
    explicit I2cBus(PortAccess& ports, std::chrono::nanoseconds passTime = kStandardModePass);

    // Interface 0, 1, 2: the ports at 0x3BC, 0x378, 0x278. Any other number
    // throws std::invalid_argument and leaves the selection as it was.
    void I2C_SelectPort(int16_t interfaceNumber);

    // The primitives. Each throws std::logic_error, before touching a port,
    // while no port is selected.
    void I2C_Idle();
    void I2C_Start();
    void I2C_Stop();
    void I2C_Clock();
    void I2C_Ack();
    void I2C_SendByte(int16_t value);
    int16_t I2C_ReceiveByte();

    // DelayCount + 1 passes of the pass time; none when DelayCount is negative.
    void I2C_Wait() const;

    int16_t StatusPort() const { return StatusPort_; }
    int16_t ControlPort() const { return ControlPort_; }
    int16_t DelayCount() const { return DelayCount_; }
    void setDelayCount(int16_t count) { DelayCount_ = count; }

private:
    // Refuses a primitive while no port pair is selected, before any access.
    void requireSelected(const char* primitive) const;
    // One line change: write the control register, then the wait.
    void writeControl(int16_t value);

    PortAccess& ports_;
    std::chrono::nanoseconds passTime_;
    int16_t StatusPort_ = 0;
    int16_t ControlPort_ = 0;
    int16_t DelayCount_ = 0;
};

}  // namespace velmora::hardware
