/*
 * Records port accesses in order while decoding the I2C signals that control-port writes put on
 * the bus. Each such write updates the line levels, the clock count and the address byte, and a
 * later status read uses them to choose between a simulated acknowledge and the next queued value.
 * Tests therefore queue only data bits; acknowledges of bytes sent by the master are supplied
 * here.
 */
#include "tests/support/RecordingPort.h"

#include <algorithm>
#include <array>
#include <iomanip>

namespace velmora::testing {

namespace {
// Status and control registers sit at offsets 1 and 2 from the port bases 0x3BC, 0x378 and 0x278.
constexpr std::array<int16_t, 3> kStatusPorts{0x3BD, 0x379, 0x279};
constexpr std::array<int16_t, 3> kControlPorts{0x3BE, 0x37A, 0x27A};
constexpr int16_t kSclLowBit = 8;
constexpr int16_t kSdaLowBit = 2;

bool isStatusPort(int16_t port) {
    return std::find(kStatusPorts.begin(), kStatusPorts.end(), port) != kStatusPorts.end();
}

bool isControlPort(int16_t port) {
    return std::find(kControlPorts.begin(), kControlPorts.end(), port) != kControlPorts.end();
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const PortAccessRecord& record) {
    const bool read = record.kind == PortAccessRecord::Kind::Read;
    return out << (read ? "read 0x" : "write 0x") << std::hex << record.port << std::dec << (read ? " -> " : " <- ")
               << record.value;
}

int16_t RecordingPort::Inp32(int16_t port) {
    int16_t value = 0;
    if (isStatusPort(port)) {
        if (inAcknowledgeSlot()) {
            // Bit 0 of the address byte is the read flag; clearing it lets 0xA1 match a device
            // silenced as 0xA0. A silent device leaves SDA high.
            value = silent_.count(static_cast<int16_t>(address_ & ~1)) ? kSdaHigh : kSdaLow;
        } else if (statusQueue_.empty()) {
            value = statusDefault_;
        } else {
            value = statusQueue_.front();
            statusQueue_.pop_front();
        }
    } else if (auto it = registers_.find(port); it != registers_.end()) {
        value = it->second;
    }
    accesses_.push_back({PortAccessRecord::Kind::Read, port, value});
    return value;
}

void RecordingPort::Out32(int16_t port, int16_t value) {
    registers_[port] = value;
    accesses_.push_back({PortAccessRecord::Kind::Write, port, value});
    if (isControlPort(port)) {
        follow(value);
    }
}

void RecordingPort::follow(int16_t control) {
    // The control bits are inverted: a set bit pulls its line low, so writing 0 releases both.
    const bool scl = (control & kSclLowBit) == 0;
    const bool sda = (control & kSdaLowBit) == 0;
    // SDA counts as START or STOP only if SCL was high before and stays high. A repeated START
    // also resets the count, so a new address byte is collected.
    if (scl_ && scl && sda_ != sda) {
        inTransaction_ = !sda;  // SDA falling is START, rising is STOP
        clocks_ = 0;
        address_ = 0;
    } else if (!scl_ && scl && inTransaction_) {
        ++clocks_;
        // Only the first eight rising clocks after START form the address, most significant bit
        // first; 1,0,1,0,0,0,0,1 gives 0xA1, a read.
        if (clocks_ <= 8) {
            address_ = static_cast<int16_t>(address_ * 2 + (sda ? 1 : 0));
        }
    }
    scl_ = scl;
    sda_ = sda;
}

bool RecordingPort::inAcknowledgeSlot() const {
    const bool ninthClock = clocks_ > 0 && clocks_ % 9 == 0;
    // The ninth clock always answers the address byte. At clocks 18, 27 and so on the device
    // acknowledges only in a write; in a read the master does, so status reads there take the
    // queue.
    const bool masterSends = clocks_ == 9 || (address_ & 1) == 0;
    return inTransaction_ && scl_ && ninthClock && masterSends;
}

void RecordingPort::setSilent(int16_t writeAddress, bool silent) {
    if (silent) {
        silent_.insert(writeAddress);
    } else {
        silent_.erase(writeAddress);
    }
}

void RecordingPort::queueStatus(std::initializer_list<int16_t> values) {
    statusQueue_.insert(statusQueue_.end(), values.begin(), values.end());
}

void RecordingPort::queueByte(int16_t byte) {
    // Bits go in as the bus carries them, highest first: 0xA0 queues high, low, high, then five
    // lows.
    for (int bit = 7; bit >= 0; --bit) {
        statusQueue_.push_back(((byte >> bit) & 1) ? kSdaHigh : kSdaLow);
    }
}

std::vector<int16_t> RecordingPort::writesTo(int16_t port) const {
    std::vector<int16_t> values;
    for (const auto& a : accesses_) {
        if (a.kind == PortAccessRecord::Kind::Write && a.port == port) {
            values.push_back(a.value);
        }
    }
    return values;
}

std::vector<int16_t> RecordingPort::readsFrom(int16_t port) const {
    std::vector<int16_t> values;
    for (const auto& a : accesses_) {
        if (a.kind == PortAccessRecord::Kind::Read && a.port == port) {
            values.push_back(a.value);
        }
    }
    return values;
}

}  // namespace velmora::testing
