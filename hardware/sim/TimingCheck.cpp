/*
 * Measures the time between SCL and SDA edges and records each phase shorter than its I2C
 * standard-mode minimum. onLines turns level changes into rises, falls, STARTs, STOPs and data
 * changes, keeps the last time of each, and hands the pairs to require. Periods inside
 * transactions are summed on the side for the two frequency figures.
 */
#include "hardware/sim/TimingCheck.h"

namespace velmora::hardware {

using namespace std::chrono_literals;

std::chrono::nanoseconds minimumOf(TimingLimit limit) {
    switch (limit) {
    // Checked apart from the two phases because their minimums add up to only 4'000 + 4'700 =
    // 8'700 ns.
    case TimingLimit::SclPeriod: return 10'000ns;
    case TimingLimit::High: return 4'000ns;
    case TimingLimit::Low: return 4'700ns;
    case TimingLimit::BusFree: return 4'700ns;
    case TimingLimit::HoldStart: return 4'000ns;
    case TimingLimit::SetupStop: return 4'000ns;
    case TimingLimit::SetupData: return 250ns;
    }
    return 0ns;
}

std::string_view nameOf(TimingLimit limit) {
    switch (limit) {
    case TimingLimit::SclPeriod: return "SCL period";
    case TimingLimit::High: return "t_HIGH";
    case TimingLimit::Low: return "t_LOW";
    case TimingLimit::BusFree: return "t_BUF";
    case TimingLimit::HoldStart: return "t_HD;STA";
    case TimingLimit::SetupStop: return "t_SU;STO";
    case TimingLimit::SetupData: return "t_SU;DAT";
    }
    return "?";
}

void TimingCheck::require(TimingLimit limit, Time time, Time since) {
    // Without this test, subtracting kNever (INT64_MIN) from a time would overflow.
    if (since == kNever) {
        return;
    }
    const Time measured = time - since;
    // Exactly the minimum passes: a high phase of 4'000 ns is fine, one of 3'999 ns is a
    // violation.
    if (measured >= minimumOf(limit)) {
        return;
    }
    ++violationCount_;
    if (violations_.size() < kKeptViolations) {
        violations_.push_back({limit, time, measured});
    }
}

void TimingCheck::onLines(Time time, bool scl, bool sda) {
    const bool sclRose = scl && !scl_;
    const bool sclFell = !scl && scl_;
    const bool sdaChanged = sda != sda_;
    scl_ = scl;
    sda_ = sda;

    if (sclRose) {
        require(TimingLimit::Low, time, lastFall_);
        require(TimingLimit::SclPeriod, time, lastRise_);
        // Applies only if SDA changed during the low phase now ending.
        if (lastDataChange_ > lastFall_) {
            require(TimingLimit::SetupData, time, lastDataChange_);
        }
        // A START or STOP resets periodStart_, so no measured period spans one. Rises at 20'000
        // and 32'000 ns in one transaction add a period of 12'000 ns.
        if (inTransaction_ && periodStart_ != kNever) {
            const Time period = time - periodStart_;
            shortestPeriod_ = std::min(shortestPeriod_, period);
            periodSum_ += period;
            ++periods_;
        }
        periodStart_ = inTransaction_ ? time : kNever;
        lastRise_ = time;
    } else if (sclFell) {
        require(TimingLimit::High, time, lastRise_);
        // True only for the first fall after a START.
        if (lastStart_ > lastRise_) {
            require(TimingLimit::HoldStart, time, lastStart_);
        }
        lastFall_ = time;
    } else if (sdaChanged && scl) {
        if (!sda) {
            // A repeated START has no STOP since the last START, so there is no bus-free time to
            // check.
            if (lastStop_ > lastStart_) {
                require(TimingLimit::BusFree, time, lastStop_);
            }
            lastStart_ = time;
            inTransaction_ = true;
        } else {
            require(TimingLimit::SetupStop, time, lastRise_);
            lastStop_ = time;
            inTransaction_ = false;
        }
        periodStart_ = kNever;
    } else if (sdaChanged) {
        lastDataChange_ = time;
    }
}

double TimingCheck::maxSclFrequencyHz() const {
    return periods_ == 0 ? 0.0 : 1e9 / static_cast<double>(shortestPeriod_.count());
}

double TimingCheck::meanSclFrequencyHz() const {
    // Two periods totalling 25'000 ns give 1e9 * 2 / 25'000 = 80'000 Hz.
    return periods_ == 0 ? 0.0 : 1e9 * static_cast<double>(periods_) / static_cast<double>(periodSum_.count());
}

void TimingCheck::clear() {
    violations_.clear();
    violationCount_ = 0;
    shortestPeriod_ = Time::max();
    periodSum_ = Time{0};
    periods_ = 0;
}

}  // namespace velmora::hardware
