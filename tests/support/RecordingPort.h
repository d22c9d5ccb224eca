#pragma once

#include "hardware/PortAccess.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <vector>

namespace velmora::testing {

struct PortAccessRecord {
    enum class Kind { Read, Write };
    Kind kind;
    int16_t port;
    int16_t value;  // written, or returned by the read

    bool operator==(const PortAccessRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PortAccessRecord& record);

// A fake port that records every access in order. The three status registers
// (0x3BD, 0x379, 0x279) return scripted values, then a default (SDA high, as on
// an idle bus with its pull-ups); every other port reads back the last value
// written to it, as a control register does.
//
// It follows the lines written to the control registers (0x3BE, 0x37A, 0x27A)
// as a slave would, so a status read while SCL is high in the ninth clock of a
// byte the master sends (the address, or a byte of a write) is the slave's
// acknowledge: SDA low, unless the addressed device was made silent. Those
// reads take nothing from the script.
class RecordingPort : public hardware::PortAccess {
public:
    static constexpr int16_t kSdaHigh = 0x10;  // status bit 4
    static constexpr int16_t kSdaLow = 0;

    int16_t Inp32(int16_t port) override;
    void Out32(int16_t port, int16_t value) override;

    // Status reads return these first, in order.
    void queueStatus(std::initializer_list<int16_t> values);
    // The eight status reads of one received byte, bit 7 first.
    void queueByte(int16_t byte);
    void setStatusDefault(int16_t value) { statusDefault_ = value; }
    // A silent device (by its write address) leaves SDA high when it should
    // acknowledge.
    void setSilent(int16_t writeAddress, bool silent);

    const std::vector<PortAccessRecord>& accesses() const { return accesses_; }
    // Values written to one port, in order.
    std::vector<int16_t> writesTo(int16_t port) const;
    std::vector<int16_t> readsFrom(int16_t port) const;
    // Forgets the record; register contents and scripted values stay.
    void clearRecord() { accesses_.clear(); }

private:
    // The slave's view of a control write: START, STOP, clocks and address.
    void follow(int16_t control);
    bool inAcknowledgeSlot() const;

    std::vector<PortAccessRecord> accesses_;
    std::map<int16_t, int16_t> registers_;
    std::deque<int16_t> statusQueue_;
    int16_t statusDefault_ = kSdaHigh;
    std::set<int16_t> silent_;
    bool scl_ = true;
    bool sda_ = true;
    bool inTransaction_ = false;
    int clocks_ = 0;       // SCL rising edges since START
    int16_t address_ = 0;  // the bits of the first byte so far
};

}  // namespace velmora::testing
