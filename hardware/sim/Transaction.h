#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace velmora::hardware {

// One byte on the bus with the level of its ninth clock: acknowledged when SDA
// was low then (by the slave on a write, by the master on a read).
struct BusByte {
    uint8_t value = 0;
    bool acknowledged = false;
    bool operator==(const BusByte&) const = default;
};

// One transaction as seen on the lines, from its START to its STOP (or to a
// repeated START). Times are the stamps of those two conditions, counted from
// the board's creation.
struct Transaction {
    BusByte address;             // the address byte, read/write in bit 0
    std::vector<BusByte> bytes;  // the complete data bytes after it
    std::chrono::nanoseconds start{};
    std::chrono::nanoseconds stop{};
    bool endedByStop = true;  // false when a repeated START ended it

    bool isRead() const { return (address.value & 1) != 0; }
};

// The most recent transactions, oldest first. A server that runs for months
// must not grow with its traffic, so the oldest fall off past the capacity:
// about 85 start-ups or 450 toggles.
using TransactionLog = std::deque<Transaction>;
inline constexpr std::size_t kTransactionLogCapacity = 4096;

}  // namespace velmora::hardware
