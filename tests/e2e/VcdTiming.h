#pragma once

// When each bus transaction of a VCD trace (wires scl, sda) began and ended,
// and how fast SCL ran inside them.

#include <chrono>
#include <filesystem>
#include <vector>

namespace velmora::e2e {

struct BusTransaction {
    std::chrono::nanoseconds start;  // SDA falls while SCL is high
    std::chrono::nanoseconds stop;   // SDA rises while SCL is high
};

struct BusTiming {
    std::vector<BusTransaction> transactions;
    // SCL rise to the next rise inside a transaction; max() when none was seen.
    std::chrono::nanoseconds shortestSclPeriod = std::chrono::nanoseconds::max();
};

// Both throw std::runtime_error if the file cannot be read or lacks the wires.
BusTiming readBusTiming(const std::filesystem::path& vcd);
std::vector<BusTransaction> readTransactions(const std::filesystem::path& vcd);

}  // namespace velmora::e2e
