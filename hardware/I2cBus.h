#pragma once

#include "hardware/I2cTransactions.h"
#include "hardware/PortAccess.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::hardware {

// Bit-banged I2C master on a parallel port: control bit 3 pulls SCL low,
// control bit 1 pulls SDA low, status bit 4 reads SDA. The slave's acknowledge
// of every byte the master sends is sampled in its ninth clock; SCL is never
// read, so the timing is the wait alone. Its transactions are made of the
// primitives below, and every byte goes out whether or not the one before it
// was acknowledged.
class I2cBus : public I2cTransactions {
public:
    // Line states written to the control register (bit 2 always set).
    static constexpr int16_t kBothReleased = 4;  // SCL high, SDA high
    static constexpr int16_t kSdaLow = 6;        // SCL high, SDA low
    static constexpr int16_t kSclLow = 12;       // SCL low,  SDA high
    static constexpr int16_t kBothLow = 14;      // SCL low,  SDA low

    // The shortest wait that keeps every standard-mode limit: a received bit
    // is one wait high and one low, and SCL may run at 100 kHz at most.
    static constexpr std::chrono::nanoseconds kStandardModeWait{5000};
    // With DelayCount 1 a wait is two passes, together 1 % above that wait:
    // a port write's own cost varies by some tens of nanoseconds (more on a
    // loaded machine), and that jitter must never take a phase under its limit.
    static constexpr std::chrono::nanoseconds kStandardModePass = kStandardModeWait * 101 / 200;

    // A negative pass time throws std::invalid_argument; zero is for tests.
    explicit I2cBus(PortAccess& ports, std::chrono::nanoseconds passTime = kStandardModePass);

    // Interface 0, 1, 2: the ports of kParallelPortBases, in that order. Any other number
    // throws std::invalid_argument and leaves the selection as it was.
    void I2C_SelectPort(int16_t interfaceNumber);

    // Selects interface 1 (0x378), DelayCount 1, both lines released.
    void startUp() override;
    // Each throws std::logic_error, before touching a port, while no port is
    // selected.
    bool write(int16_t address, std::span<const int16_t> bytes) override;
    bool read(int16_t address, std::span<int16_t> bytes) override;

    // The primitives. Each throws std::logic_error, before touching a port,
    // while no port is selected.
    void I2C_Idle();
    void I2C_Start();
    void I2C_Stop();
    // The ninth clock with SDA released and not read: after the last byte
    // received, the master's not-acknowledge.
    void I2C_Clock();
    // The ninth clock of a byte the master sent: the writes of I2C_Clock, and
    // one status read while SCL is high. True when the slave held SDA low.
    bool I2C_CheckAck();
    // The master's acknowledge of a byte it received.
    void I2C_Ack();
    void I2C_SendByte(int16_t value);
    int16_t I2C_ReceiveByte();

    // DelayCount + 1 passes of the pass time from now; none when DelayCount
    // is negative. The bus's own waits count from the moment their write was
    // issued instead, so that the port's cost is part of the wait.
    void I2C_Wait() const;

    // Whether the slave acknowledged every byte sent since the last I2C_Start
    // (I2C_CheckAck): the transaction reached its device. A transaction that
    // ends at a STOP without is noted in unanswered().
    bool I2C_Acknowledged() const { return acknowledged_; }

    int16_t StatusPort() const { return StatusPort_; }
    int16_t ControlPort() const { return ControlPort_; }
    int16_t DelayCount() const { return DelayCount_; }
    void setDelayCount(int16_t count) { DelayCount_ = count; }

private:
    // Refuses a primitive while no port pair is selected, before any access.
    void requireSelected(const char* primitive) const;
    // One line change: write the control register, then the wait, counted
    // from the moment the write was issued.
    void writeControl(int16_t value);

    PortAccess& ports_;
    std::chrono::nanoseconds passTime_;
    int16_t StatusPort_ = 0;
    int16_t ControlPort_ = 0;
    int16_t DelayCount_ = 0;
    // The cheapest control write so far, issue to return: the port's own cost.
    std::optional<std::chrono::nanoseconds> cheapestWrite_;
    // The transaction since the last I2C_Start.
    bool acknowledged_ = true;
    bool addressSent_ = false;
    int16_t address_ = 0;
};

}  // namespace velmora::hardware
