/*
 * Plays a PC's parallel ports and the I2C bus wired to one of them, in memory. Control-register
 * writes to the bus port become stamped SCL and SDA levels on wire_, where the slaves answer and
 * the monitor, the timing check and an optional trace watch; reads bring SDA back through the same
 * port. The adapter calls drive the same device objects without the wire, so both routes share one
 * device state, which the relay and analog accessors read directly.
 */
#include "hardware/sim/SimulatedBoard.h"
#include "hardware/Hex.h"
#include "hardware/ParallelPortBases.h"
#include "hardware/RangeCheck.h"

#include <stdexcept>
#include <utility>
#include <string>

namespace velmora::hardware {

SimulatedBoard::SimulatedBoard(int16_t busBase)
    : origin_(std::chrono::steady_clock::now()),
      ports_{ParallelPort(kParallelPortBases[0]), ParallelPort(kParallelPortBases[1]),
             ParallelPort(kParallelPortBases[2])} {
    // Rejecting an unknown base first means the loop below finds a match, so busPort_ is not left
    // null. It points into the member array ports_, which stays put because the board cannot be
    // copied.
    requireParallelPortBase(busBase);
    for (ParallelPort& port : ports_) {
        if (port.base() == busBase) {
            busPort_ = &port;
        }
    }
    expanders_.reserve(kExpanders);
    for (int i = 0; i < kExpanders; ++i) {
        // These are write addresses with bit 0 clear, hence the step of 2: i = 7 gives 0x70 + 14 =
        // 0x7E.
        expanders_.emplace_back(static_cast<uint8_t>(0x70 + 2 * i));
    }
    dacs_.reserve(kDacs);
    for (int i = 0; i < kDacs; ++i) {
        dacs_.emplace_back(static_cast<uint8_t>(0x40 + 2 * i), i, dacFaults_);
    }
    converters_.reserve(kConverters);
    for (int i = 0; i < kConverters; ++i) {
        converters_.emplace_back(static_cast<uint8_t>(0x90 + 2 * i));
    }
    slaves_.reserve(kExpanders + kDacs + kConverters);
    // The slaves refer to elements of the three device vectors, so they are made only once those
    // vectors are complete; later growth would move the devices and leave the references dangling.
    for (auto& device : expanders_) slaves_.emplace_back(device);
    for (auto& device : dacs_) slaves_.emplace_back(device);
    for (auto& device : converters_) slaves_.emplace_back(device);
    for (auto& slave : slaves_) wire_.attach(slave);
    wire_.observe(monitor_);
    wire_.observe(timing_);
}

SimulatedBoard::~SimulatedBoard() = default;

std::chrono::nanoseconds SimulatedBoard::now() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin_);
}

ParallelPort& SimulatedBoard::portOf(int16_t port) {
    // Casting const away is sound here because this overload runs only on a non-const board.
    return const_cast<ParallelPort&>(std::as_const(*this).portOf(port));
}

const ParallelPort& SimulatedBoard::portOf(int16_t port) const {
    for (const ParallelPort& p : ports_) {
        if (p.owns(port)) {
            return p;
        }
    }
    throw std::out_of_range("no I/O port " + hex(port) + " on the simulated board (parallel ports at " +
                            parallelPortBasesText() + ")");
}

int16_t SimulatedBoard::Inp32(int16_t port) {
    const ParallelPort& p = portOf(port);
    // A port without the bus has nothing on its Select line but the pull-up.
    return p.read(port, &p == busPort_ ? wire_.sda() : true);
}

void SimulatedBoard::Out32(int16_t port, int16_t value) {
    ParallelPort& p = portOf(port);
    // Taken after portOf, which throws for an unknown port, and before the register changes, so
    // the stamp marks the start of the write.
    const auto time = now();
    p.write(port, value);
    // Both levels go to the wire in one call, since a single control write can change SCL and SDA
    // together. Writes to other registers or ports leave the bus alone.
    if (&p == busPort_ && p.isControl(port)) {
        wire_.drive(time, p.sclReleased(), p.sdaReleased());
    }
}

bool SimulatedBoard::relayOn(int channel) const {
    requireInRange(channel, 1, kChannels, "relayOn", "channel");
    // Channels count from 1: channel 10 has index 9, which is expander 1, bit 1. The pins are read
    // rather than the latch, and a low pin means the relay is on.
    const int index = channel - 1;
    return (expanders_[index / 8].pins() & (1u << (index % 8))) == 0;
}

void SimulatedBoard::holdPinLow(int channel, bool held) {
    requireInRange(channel, 1, kChannels, "holdPinLow", "channel");
    const int index = channel - 1;
    expanders_[index / 8].holdPinLow(index % 8, held);
}

uint8_t SimulatedBoard::expanderLatch(int expander) const {
    requireInRange(expander, 0, kExpanders - 1, "expanderLatch", "expander");
    return expanders_[expander].latch();
}

void SimulatedBoard::setAnalogInput(int converter, int input, int code) {
    requireInRange(converter, 0, kConverters - 1, "setAnalogInput", "converter");
    requireInRange(input, 0, 3, "setAnalogInput", "analog input");
    requireInRange(code, 0, 255, "setAnalogInput", "conversion code");
    converters_[converter].setInput(input, static_cast<uint8_t>(code));
}

uint8_t SimulatedBoard::analogOutput(int converter) const {
    requireInRange(converter, 0, kConverters - 1, "analogOutput", "converter");
    return converters_[converter].analogOutput();
}

bool SimulatedBoard::analogOutputEnabled(int converter) const {
    requireInRange(converter, 0, kConverters - 1, "analogOutputEnabled", "converter");
    return converters_[converter].analogOutputEnabled();
}

uint8_t SimulatedBoard::converterControl(int converter) const {
    requireInRange(converter, 0, kConverters - 1, "converterControl", "converter");
    return converters_[converter].control();
}

int SimulatedBoard::dacOutput(int chip, int output) const {
    requireInRange(chip, 0, kDacs - 1, "dacOutput", "DAC chip");
    requireInRange(output, 0, 7, "dacOutput", "DAC output");
    return dacs_[chip].output(output);
}

void SimulatedBoard::setDeviceSilent(int address, bool silent) {
    for (I2cSlave& slave : slaves_) {
        // Compares with the 8-bit write address, so a read address such as 0x71 matches nothing
        // and throws.
        if (slave.device().address() == address) {
            slave.setSilent(silent);
            // A device silenced or restored in mid-transfer can change who holds SDA low, so the
            // line is settled now instead of at the next port write.
            wire_.settleSda(now());
            return;
        }
    }
    throw std::invalid_argument("no device at bus address " + hex(address) + " on the board");
}

I2cDevice* SimulatedBoard::answering(uint8_t address) {
    for (I2cSlave& slave : slaves_) {
        // Turns the 7-bit address into a write address: 0x38 becomes 0x70. The shift is done in
        // int, so 0xB8 gives 0x170 and does not wrap round to 0x70.
        if (slave.device().address() == (address << 1)) {
            return slave.silent() ? nullptr : &slave.device();
        }
    }
    return nullptr;
}

bool SimulatedBoard::adapterWrite(uint8_t address, std::span<const uint8_t> bytes) {
    I2cDevice* device = answering(address);
    if (device == nullptr) {
        return false;
    }
    device->begin(false);
    for (const uint8_t byte : bytes) {
        // Bytes before the refused one have already reached the device, so false does not mean
        // that nothing changed. An empty span only tests the address.
        if (!device->write(byte)) {
            return false;
        }
    }
    return true;
}

bool SimulatedBoard::adapterRead(uint8_t address, std::span<uint8_t> bytes) {
    I2cDevice* device = answering(address);
    // Every refusal comes before the first read, so on false the caller's buffer is untouched.
    if (device == nullptr || !device->readable()) {
        return false;
    }
    device->begin(true);
    for (uint8_t& byte : bytes) {
        byte = device->read();
    }
    return true;
}

void SimulatedBoard::setSdaStuckLow(bool stuck) { wire_.setSdaStuckLow(now(), stuck); }

void SimulatedBoard::clearLog() {
    monitor_.clear();
    timing_.clear();
    dacFaults_.clear();
}

void SimulatedBoard::traceTo(const std::string& path, VcdWriter::Notice notice) {
    if (trace_) {
        // The wire must let go of the old writer before it is destroyed. Destroying it before the
        // new one opens also lets it flush and close first when both use the same path; if opening
        // then throws, no trace is running.
        wire_.forget(*trace_);
        trace_.reset();
    }
    trace_ = std::make_unique<VcdWriter>(path, now(), wire_.scl(), wire_.sda(), std::move(notice));
    wire_.observe(*trace_);
}

}  // namespace velmora::hardware
