#pragma once

#include "hardware/PortAccess.h"
#include "hardware/sim/BusFault.h"
#include "hardware/sim/BusMonitor.h"
#include "hardware/sim/BusWire.h"
#include "hardware/sim/DacFault.h"
#include "hardware/sim/I2cSlave.h"
#include "hardware/sim/OctalDac.h"
#include "hardware/sim/ParallelPort.h"
#include "hardware/sim/Pcf8574a.h"
#include "hardware/sim/Pcf8591.h"
#include "hardware/sim/TimingCheck.h"
#include "hardware/sim/Transaction.h"
#include "hardware/sim/VcdWriter.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::hardware {

// A PC with its parallel ports (kParallelPortBases) and, on the control and
// status lines of one of them (0x378 unless chosen otherwise), an I2C bus with:
//   eight PCF8574A expanders at 0x70, 0x72, ..., 0x7E, a relay on every pin
//     (relay on while the pin is low; channel n is pin (n - 1) mod 8 of
//     expander (n - 1) div 8);
//   four octal 6-bit DACs at 0x40, 0x42, 0x44, 0x46;
//   four PCF8591 converters at 0x90, 0x92, 0x94, 0x96.
// Construction is power-on. See ParallelPort.h for the registers and the
// status bits' idle pattern (0x7F with SDA high, 0x6F with SDA low; the ports
// without the bus always read SDA high).
//
// Every control-register write of the bus port is stamped with the monotonic
// clock (nanoseconds since construction); the log, the timing check and the
// trace use these stamps.
//
// A port number that is none of the nine registers, or an argument out of its
// range, throws before anything changes.
class SimulatedBoard : public PortAccess {
public:
    static constexpr int kChannels = 64;
    static constexpr int kExpanders = 8;
    static constexpr int kDacs = 4;
    static constexpr int kConverters = 4;

    // `busBase`: one of kParallelPortBases (std::invalid_argument otherwise).
    explicit SimulatedBoard(int16_t busBase = 0x378);
    ~SimulatedBoard() override;
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    int16_t Inp32(int16_t port) override;
    void Out32(int16_t port, int16_t value) override;

    // Relays and pins; channel 1..64, expander 0..7 (std::out_of_range).
    bool relayOn(int channel) const;
    void holdPinLow(int channel, bool held);
    uint8_t expanderLatch(int expander) const;

    // Analog side; chip and converter 0..3, input 0..3, output 0..7, code 0..255.
    void setAnalogInput(int converter, int input, int code);
    uint8_t analogOutput(int converter) const;
    bool analogOutputEnabled(int converter) const;
    uint8_t converterControl(int converter) const;
    int dacOutput(int chip, int output) const;
    const std::vector<DacFault>& dacFaults() const { return dacFaults_; }

    // Fault injection. A silent device neither acknowledges nor drives SDA, so
    // its reads float high; `address` is its write address
    // (std::invalid_argument when no device has it). SDA stuck low holds the
    // line low whatever anyone drives.
    void setDeviceSilent(int address, bool silent);
    void setSdaStuckLow(bool stuck);

    // The same devices at transaction level, as an I2C adapter's driver
    // reaches them: no lines, so nothing in the log, the timing check or the
    // trace. `address` is the 7-bit one. Whether the device acknowledged:
    // its address, and on a write every byte (an adapter stops at the first
    // refused). A silent device acknowledges nothing.
    bool adapterWrite(uint8_t address, std::span<const uint8_t> bytes);
    bool adapterRead(uint8_t address, std::span<uint8_t> bytes);

    // What the bus saw; the log holds the most recent transactions only
    // (kTransactionLogCapacity). clearLog() empties the transaction log, the bus
    // faults, the timing violations and SCL measurements, and the DAC faults.
    const TransactionLog& transactions() const { return monitor_.transactions(); }
    std::size_t transactionsSeen() const { return monitor_.transactionsSeen(); }
    const std::vector<BusFault>& busFaults() const { return monitor_.faults(); }
    const std::vector<TimingViolation>& timingViolations() const { return timing_.violations(); }
    std::size_t timingViolationCount() const { return timing_.violationCount(); }
    double maxSclFrequencyHz() const { return timing_.maxSclFrequencyHz(); }
    double meanSclFrequencyHz() const { return timing_.meanSclFrequencyHz(); }
    void clearLog();

    // Line levels now (true = high).
    bool scl() const { return wire_.scl(); }
    bool sda() const { return wire_.sda(); }

    // Starts a VCD trace of SCL and SDA into `path` (replacing any trace
    // already running). Throws std::runtime_error "cannot write trace PATH:
    // REASON" when the file cannot be opened. `notice` is told once if the
    // file takes no more later (see VcdWriter).
    void traceTo(const std::string& path, VcdWriter::Notice notice = {});

private:
    // The device that answers the 7-bit address; null for none or a silent one.
    I2cDevice* answering(uint8_t address);
    ParallelPort& portOf(int16_t port);
    const ParallelPort& portOf(int16_t port) const;
    std::chrono::nanoseconds now() const;

    std::chrono::steady_clock::time_point origin_;
    std::array<ParallelPort, 3> ports_;
    ParallelPort* busPort_ = nullptr;
    std::vector<DacFault> dacFaults_;
    std::vector<Pcf8574a> expanders_;
    std::vector<OctalDac> dacs_;
    std::vector<Pcf8591> converters_;
    std::vector<I2cSlave> slaves_;  // refer to the devices above: never resized
    BusWire wire_;
    BusMonitor monitor_;
    TimingCheck timing_;
    std::unique_ptr<VcdWriter> trace_;
};

}  // namespace velmora::hardware
