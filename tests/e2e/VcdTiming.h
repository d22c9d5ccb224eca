#pragma once

// When each bus transaction of a VCD trace (wires scl, sda) began and ended.

#include <chrono>
#include <filesystem>
#include <vector>

namespace velmora::e2e {

struct BusTransaction {
    std::chrono::nanoseconds start;  // SDA falls while SCL is high
    std::chrono::nanoseconds stop;   // SDA rises while SCL is high
};

// Throws std::runtime_error if the file cannot be read or lacks the wires.
std::vector<BusTransaction> readTransactions(const std::filesystem::path& vcd);

}  // namespace velmora::e2e
