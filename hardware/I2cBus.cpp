#include "hardware/I2cBus.h"

#include "hardware/BitString.h"
#include "hardware/BusWait.h"
#include "hardware/ParallelPortBases.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velmora::hardware {

namespace {
constexpr int16_t kInterfaceLpt1 = 1;  // the port at 0x378
constexpr int16_t kStartUpDelayCount = 1;
constexpr int16_t kSdaIn = 0x10;    // status bit 4: SDA reads high
constexpr int16_t kReleaseScl = 7;  // AND: bit 3 cleared, SDA bit kept
constexpr int16_t kPullSclLow = 8;  // OR: bit 3 set, all else kept

static_assert(kAbsorbedPortCost <= 2 * I2cBus::kStandardModePass - I2cBus::kStandardModeWait,
              "a held-up port write must not eat into the standard-mode limit");
}  // namespace

I2cBus::I2cBus(PortAccess& ports, std::chrono::nanoseconds passTime) : ports_(ports), passTime_(passTime) {
    if (passTime < std::chrono::nanoseconds::zero()) {
        throw std::invalid_argument("I2cBus: negative pass time");
    }
}

void I2cBus::I2C_SelectPort(int16_t interfaceNumber) {
    if (interfaceNumber < 0 || interfaceNumber >= static_cast<int16_t>(kParallelPortBases.size())) {
        throw std::invalid_argument("I2C_SelectPort: interface " + std::to_string(interfaceNumber) +
                                    " does not exist, only 0, 1 and 2");
    }
    const int16_t base = kParallelPortBases[static_cast<std::size_t>(interfaceNumber)];
    StatusPort_ = static_cast<int16_t>(base + 1);
    ControlPort_ = static_cast<int16_t>(base + 2);
}

void I2cBus::startUp() {
    I2C_SelectPort(kInterfaceLpt1);
    setDelayCount(kStartUpDelayCount);
    I2C_Idle();
}

bool I2cBus::write(int16_t address, std::span<const int16_t> bytes) {
    requireSelected("write");
    I2C_Start();
    I2C_SendByte(address);
    I2C_CheckAck();
    for (const int16_t byte : bytes) {
        I2C_SendByte(byte);
        I2C_CheckAck();
    }
    I2C_Stop();
    return I2C_Acknowledged();
}

bool I2cBus::read(int16_t address, std::span<int16_t> bytes) {
    requireSelected("read");
    I2C_Start();
    I2C_SendByte(static_cast<int16_t>(address | 1));
    I2C_CheckAck();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            I2C_Ack();  // the master wants the next byte
        }
        bytes[i] = I2C_ReceiveByte();
    }
    I2C_Clock();  // no acknowledge for the last byte
    I2C_Stop();
    return I2C_Acknowledged();
}

void I2cBus::I2C_Wait() const { spinPasses(passesFor(DelayCount_), passTime_); }

void I2cBus::requireSelected(const char* primitive) const {
    if (ControlPort_ == 0) {
        throw std::logic_error(std::string(primitive) + ": no port selected, call I2C_SelectPort first");
    }
}

void I2cBus::writeControl(int16_t value) {
    const int passes = passesFor(DelayCount_);
    if (passes == 0 || passTime_ == std::chrono::nanoseconds::zero()) {
        ports_.Out32(ControlPort_, value);
        return;
    }
    // A port whose every call costs at least this much (a system call) has
    // that much of each call as its own, not a hold-up: all of it is absorbed.
    const auto absorbed = cheapestWrite_ ? std::max(kAbsorbedPortCost, *cheapestWrite_) : kAbsorbedPortCost;
    const auto issued = BusClock::now();
    ports_.Out32(ControlPort_, value);
    const auto cost = waitAfterWrite(issued, passes, passTime_, absorbed);
    cheapestWrite_ = cheapestWrite_ ? std::min(*cheapestWrite_, cost) : cost;
}

void I2cBus::I2C_Idle() {
    requireSelected("I2C_Idle");
    writeControl(kBothReleased);
}

// Expects both lines released.
void I2cBus::I2C_Start() {
    requireSelected("I2C_Start");
    writeControl(kSdaLow);  // SDA falls while SCL is high: START
    writeControl(kBothLow);
    // SCL is low here.
    acknowledged_ = true;
    addressSent_ = false;
}

void I2cBus::I2C_Stop() {
    requireSelected("I2C_Stop");
    writeControl(kBothLow);
    writeControl(kSdaLow);
    writeControl(kBothReleased);  // SDA rises while SCL is high: STOP
    // Both lines are released here: whoever hears the outcome may start the
    // next transaction at once.
    if (addressSent_) {
        noteOutcome(static_cast<int16_t>(address_ & ~1), acknowledged_);
    }
}

void I2cBus::I2C_Clock() {
    requireSelected("I2C_Clock");
    writeControl(kSclLow);
    writeControl(kBothReleased);
    writeControl(kSclLow);
}

// SDA is released, so only the slave can hold it low while SCL is high.
bool I2cBus::I2C_CheckAck() {
    requireSelected("I2C_CheckAck");
    writeControl(kSclLow);
    writeControl(kBothReleased);
    const bool acknowledged = (ports_.Inp32(StatusPort_) & kSdaIn) == 0;
    writeControl(kSclLow);
    acknowledged_ = acknowledged_ && acknowledged;
    return acknowledged;
}

void I2cBus::I2C_Ack() {
    requireSelected("I2C_Ack");
    writeControl(kBothLow);
    writeControl(kSdaLow);
    writeControl(kBothLow);
    writeControl(kSclLow);
}

// SCL is low on entry and on return; SDA changes only while SCL is low.
void I2cBus::I2C_SendByte(int16_t value) {
    requireSelected("I2C_SendByte");
    if (!addressSent_) {
        address_ = value;  // the first byte after START
        addressSent_ = true;
    }
    for (char bit : Bin_FromByte(value)) {
        writeControl(bit == '1' ? kSclLow : kBothLow);
        writeControl(static_cast<int16_t>(ports_.Inp32(ControlPort_) & kReleaseScl));
        writeControl(static_cast<int16_t>(ports_.Inp32(ControlPort_) | kPullSclLow));
    }
}

// SDA stays released so the slave can drive it; sampled while SCL is high.
int16_t I2cBus::I2C_ReceiveByte() {
    requireSelected("I2C_ReceiveByte");
    int16_t accumulator = 0;
    for (int i = 0; i < 8; ++i) {
        accumulator = Bin_ShiftLeft(accumulator, 1);
        writeControl(kBothReleased);
        if (ports_.Inp32(StatusPort_) & kSdaIn) {
            accumulator = static_cast<int16_t>(accumulator | 1);
        }
        writeControl(kSclLow);
    }
    return accumulator;
}

}  // namespace velmora::hardware
