#include "tests/support/RecordingPort.h"

#include <algorithm>
#include <array>
#include <iomanip>

namespace velmora::testing {

namespace {
constexpr std::array<int16_t, 3> kStatusPorts{0x3BD, 0x379, 0x279};

bool isStatusPort(int16_t port) {
    return std::find(kStatusPorts.begin(), kStatusPorts.end(), port) != kStatusPorts.end();
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const PortAccessRecord& record) {
    const bool read = record.kind == PortAccessRecord::Kind::Read;
    return out << (read ? "read 0x" : "write 0x") << std::hex << record.port << std::dec
               << (read ? " -> " : " <- ") << record.value;
}

int16_t RecordingPort::Inp32(int16_t port) {
    int16_t value = 0;
    if (isStatusPort(port)) {
        if (statusQueue_.empty()) {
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
}

void RecordingPort::queueStatus(std::initializer_list<int16_t> values) {
    statusQueue_.insert(statusQueue_.end(), values.begin(), values.end());
}

void RecordingPort::queueByte(int16_t byte) {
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
