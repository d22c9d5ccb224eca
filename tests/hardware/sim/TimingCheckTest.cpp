/*
 * Feeds the timing check made-up line changes at exact times, with no board and no real clock, so
 * limits can be tested to the nanosecond. A short bus sequence is built from adjustable phases,
 * and a table shortens one phase at a time and names the limit that must be reported. Further
 * tests cover the SCL frequencies and the cap on stored violations.
 */
#include "hardware/sim/TimingCheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Durations of the phases of a short scripted bus sequence: START, one bit
// clocked twice, STOP, START again.
struct Phases {
    nanoseconds holdStart = 5000ns;  // START to SCL falling
    nanoseconds setupData = 5000ns;  // SDA change to SCL rising
    nanoseconds high = 5000ns;
    nanoseconds low = 5000ns;
    nanoseconds setupStop = 5000ns;  // SCL rising to STOP
    nanoseconds busFree = 5000ns;    // STOP to START
};

// Plays the sequence and returns the check with its findings. It has three rising SCL edges inside
// the first transaction, which give the two periods used by the frequency test.
TimingCheck run(const Phases& p) {
    TimingCheck check;
    nanoseconds t = 1'000'000ns;
    const auto step = [&](nanoseconds after, bool scl, bool sda) {
        t += after;
        check.onLines(t, scl, sda);
    };
    // The first call already counts as a START, so the check has to take both lines as high before
    // it.
    step(0ns, true, false);  // START
    step(p.holdStart, false, false);
    // SDA changes while SCL is low, as data must. These 5000 ns add to setupData, so a short setup
    // time does not make the low phase short as well.
    step(5000ns, false, true);      // data 1
    step(p.setupData, true, true);  // rise
    step(p.high, false, true);
    step(p.low, true, true);  // rise: period high + low
    step(5000ns, false, true);
    // Brings SDA low in good time, so that its rise with SCL high can form the STOP.
    step(5000ns, false, false);
    step(5000ns, true, false);      // rise: period 15 us
    step(p.setupStop, true, true);  // STOP
    step(p.busFree, true, false);   // START
    step(5000ns, false, false);
    return check;
}

TEST(TimingCheck, EachStandardModeLimitIsReportedWhenItsPhaseIsOneNanosecondShort) {
    struct Case {
        const char* phase;
        Phases phases;
        std::vector<TimingLimit> expected;
    };
    const auto with = [](auto change) {
        Phases p;
        change(p);
        return p;
    };
    // A case shortens one phase and leaves the others legal, so exactly one limit is reported. The
    // period of high plus low must reach 10000 ns: a high of 3999 is paired with a low of 6001 to
    // keep that sum, while 4999 + 5000 = 9999 breaks the period alone.
    const Case cases[] = {
        {"every phase long enough", Phases{}, {}},
        {"every phase at its minimum",
         with([](Phases& p) {
             // The low phase is above its own minimum of 4700 ns, because with a high of 4000 the
             // period needs 6000.
             p.holdStart = 4000ns, p.setupData = 250ns, p.high = 4000ns, p.low = 6000ns, p.setupStop = 4000ns,
             p.busFree = 4700ns;
         }),
         {}},
        {"t_HD;STA", with([](Phases& p) { p.holdStart = 3999ns; }), {TimingLimit::HoldStart}},
        {"t_SU;DAT", with([](Phases& p) { p.setupData = 249ns; }), {TimingLimit::SetupData}},
        {"t_HIGH", with([](Phases& p) { p.high = 3999ns, p.low = 6001ns; }), {TimingLimit::High}},
        {"t_LOW", with([](Phases& p) { p.low = 4699ns, p.high = 5301ns; }), {TimingLimit::Low}},
        {"SCL period", with([](Phases& p) { p.high = 4999ns; }), {TimingLimit::SclPeriod}},
        {"t_SU;STO", with([](Phases& p) { p.setupStop = 3999ns; }), {TimingLimit::SetupStop}},
        {"t_BUF", with([](Phases& p) { p.busFree = 4699ns; }), {TimingLimit::BusFree}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        const TimingCheck check = run(c.phases);
        std::vector<TimingLimit> limits;
        for (const TimingViolation& v : check.violations()) {
            limits.push_back(v.limit);
            EXPECT_LT(v.measured, minimumOf(v.limit));
            // Shows that the check measured the intended phase, since the shortfall is exactly the
            // nanosecond taken away.
            EXPECT_EQ(v.measured + 1ns, minimumOf(v.limit)) << nameOf(v.limit);
        }
        EXPECT_EQ(limits, c.expected);
        EXPECT_EQ(check.violationCount(), c.expected.size());
    }
}

TEST(TimingCheck, SclFrequencyComesFromThePeriodsBetweenRisingEdgesInsideTransactions) {
    TimingCheck check = run(Phases{});
    // Periods 10 us and 15 us; the gap across STOP and START is not one.
    EXPECT_DOUBLE_EQ(check.maxSclFrequencyHz(), 100'000.0);
    // Two periods in 25 us make 80 kHz; averaging the two frequencies would give about 83 kHz
    // instead.
    EXPECT_DOUBLE_EQ(check.meanSclFrequencyHz(), 80'000.0);

    check.clear();
    EXPECT_EQ(check.maxSclFrequencyHz(), 0.0);
    EXPECT_TRUE(check.violations().empty());
}

TEST(TimingCheck, KeepsTheFirstViolationsAndCountsThemAll) {
    TimingCheck check;
    nanoseconds t{0};
    const size_t toggles = TimingCheck::kKeptViolations + 10;
    for (size_t i = 0; i < toggles; ++i) {
        // SCL stays low for 1 ns at a time, far below its limit, so each pass adds at least one
        // violation and the total goes beyond what is kept.
        check.onLines(t += 1ns, false, true);
        check.onLines(t += 1ns, true, true);
    }
    EXPECT_EQ(check.violations().size(), TimingCheck::kKeptViolations);
    EXPECT_GT(check.violationCount(), TimingCheck::kKeptViolations);
}

}  // namespace
}  // namespace velmora::hardware
