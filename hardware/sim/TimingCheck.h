#pragma once

#include "hardware/sim/LineObserver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::hardware {

// The I2C standard-mode limits that every line change is checked against.
enum class TimingLimit {
    SclPeriod,  // SCL rising edge to the next rising edge, 10 us (100 kHz)
    High,       // t_HIGH, 4.0 us
    Low,        // t_LOW, 4.7 us
    BusFree,    // t_BUF, STOP to next START, 4.7 us
    HoldStart,  // t_HD;STA, START to SCL falling, 4.0 us
    SetupStop,  // t_SU;STO, SCL rising to STOP, 4.0 us
    SetupData,  // t_SU;DAT, SDA change to SCL rising, 0.25 us
};

std::chrono::nanoseconds minimumOf(TimingLimit limit);
std::string_view nameOf(TimingLimit limit);  // "t_HIGH", "SCL period", ...

struct TimingViolation {
    TimingLimit limit{};
    std::chrono::nanoseconds time{};  // the change that ended the phase
    std::chrono::nanoseconds measured{};
};

// Checks every phase against its minimum and measures the SCL frequency from
// the periods between rising edges inside transactions.
class TimingCheck : public LineObserver {
public:
    // At most this many violations are kept; all are counted.
    static constexpr std::size_t kKeptViolations = 1000;

    void onLines(std::chrono::nanoseconds time, bool scl, bool sda) override;

    const std::vector<TimingViolation>& violations() const { return violations_; }
    std::size_t violationCount() const { return violationCount_; }
    // From the shortest and from the mean SCL period inside transactions;
    // 0 before any period was measured.
    double maxSclFrequencyHz() const;
    double meanSclFrequencyHz() const;
    // Forgets violations and measured periods, not the line history.
    void clear();

private:
    using Time = std::chrono::nanoseconds;
    static constexpr Time kNever{INT64_MIN};

    void require(TimingLimit limit, Time time, Time since);

    std::vector<TimingViolation> violations_;
    std::size_t violationCount_ = 0;
    bool scl_ = true;
    bool sda_ = true;
    bool inTransaction_ = false;
    Time lastRise_ = kNever;
    Time lastFall_ = kNever;
    Time lastDataChange_ = kNever;
    Time lastStart_ = kNever;
    Time lastStop_ = kNever;
    Time periodStart_ = kNever;  // a rise inside the current transaction
    Time shortestPeriod_ = Time::max();
    Time periodSum_{0};
    std::int64_t periods_ = 0;
};

}  // namespace velmora::hardware
