// Prints how close the bus runs to its standard-mode floor: the wall time of
// one start-up (Hw_Setup and Port_ResetAll) against 3965 writes x 5.05 us, and
// the SCL frequency while sending and receiving against 66.7 and 100 kHz.
#include "hardware/Hardware.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using velmora::hardware::Hardware;
using velmora::hardware::I2cBus;
using velmora::hardware::PortAccess;
using Clock = std::chrono::steady_clock;

constexpr int16_t kControl = 0x37A;
// A set bit holds SCL low, so a rising edge is this bit going from 1 to 0 in the control value.
constexpr int16_t kSclLowBit = 8;

// Reads back the last control value; SDA always high. Counts control writes.
class ReadbackPort : public PortAccess {
public:
    // Input never depends on what was written: a port other than the control port reads 0x10 every
    // time, so bus code finds the same level at each step.
    int16_t Inp32(int16_t port) override { return port == kControl ? control_ : 0x10; }
    void Out32(int16_t port, int16_t value) override {
        if (port == kControl) {
            control_ = value;
            ++controlWrites_;
        }
    }
    long controlWrites() const { return controlWrites_; }

protected:
    int16_t control_ = 0;
    long controlWrites_ = 0;
};

// Also notes the time of every SCL rising edge.
class EdgeTimingPort : public ReadbackPort {
public:
    // Room is taken up front, and clear() keeps it, so that push_back does not reallocate between
    // two edges and stretch a measured period.
    explicit EdgeTimingPort(std::size_t capacity) { rises_.reserve(capacity); }
    void Out32(int16_t port, int16_t value) override {
        // Compares the new value with the one still stored in control_, so the base class may
        // store it only afterwards. Going from 8 to 0 is a rise; writing 0 again is not, and
        // neither is 0 to 8.
        if (port == kControl && (control_ & kSclLowBit) && !(value & kSclLowBit)) {
            rises_.push_back(Clock::now());
        }
        ReadbackPort::Out32(port, value);
    }
    std::vector<Clock::time_point>& rises() { return rises_; }

private:
    std::vector<Clock::time_point> rises_;
};

// The value below which `fraction` of the values lie.
double quantile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    // The index is cut down to a whole number: for 30 values and 0.5 it is 14.5, so element 14,
    // the lower of the two middle ones. The values must not be empty, since size() - 1 would wrap
    // around.
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

struct Frequency {
    double median_kHz;
    double p99_kHz;  // 99% of the bits clock at least this fast
};

// Rising edge to rising edge inside each byte: eight rises give seven periods.
template <typename ByteOp>
Frequency sclFrequency(ByteOp byteOp, int bytes) {
    EdgeTimingPort port(static_cast<std::size_t>(bytes) * 8);
    I2cBus bus(port);
    bus.I2C_SelectPort(1);
    bus.setDelayCount(1);
    bus.I2C_Idle();
    bus.I2C_Start();
    std::vector<double> periods;
    for (int b = 0; b < bytes; ++b) {
        // Dropping the edges before each byte keeps the pause between two bytes, and the edges of
        // the idle and START steps, out of the periods.
        port.rises().clear();
        byteOp(bus);
        const auto& r = port.rises();
        for (std::size_t i = 1; i < r.size(); ++i) {
            periods.push_back(std::chrono::duration<double, std::micro>(r[i] - r[i - 1]).count());
        }
    }
    // Long periods are low frequencies, so the 99th percentile of the periods gives the frequency
    // that 99% of the bits reach. A period of 20 us becomes 1000 / 20 = 50 kHz.
    return {1000.0 / median(periods), 1000.0 / quantile(periods, 0.99)};
}

}  // namespace

int main() {
    // One wait is two passes, turned from nanoseconds into microseconds.
    constexpr double kWaitUs = 2 * I2cBus::kStandardModePass.count() / 1000.0;
    constexpr long kExpectedWrites = 3965;
    constexpr int kRuns = 30;

    std::vector<double> walls;
    long writes = 0;
    for (int run = 0; run < kRuns; ++run) {
        // A new port for each run starts the count at zero, so writes ends up as the count of the
        // last run and not a sum.
        ReadbackPort port;
        Hardware hardware(port);
        const auto start = Clock::now();
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        const auto end = Clock::now();
        walls.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        writes = port.controlWrites();
    }
    // Uses the writes that were counted, not the expected number, so the ratio still compares like
    // with like if the two differ. 3965 writes of 5.05 us make about 20.02 ms.
    const double floorMs = static_cast<double>(writes) * kWaitUs / 1000.0;
    const double wall = median(walls);
    const double fastest = *std::min_element(walls.begin(), walls.end());

    std::printf("start-up (Hw_Setup + Port_ResetAll), default pass time %lld ns, DelayCount 1\n",
                static_cast<long long>(I2cBus::kStandardModePass.count()));
    // A mismatch changes only the printed word; the program still goes on and returns 0.
    std::printf("  control writes:   %ld (expected %ld: %s)\n", writes, kExpectedWrites,
                writes == kExpectedWrites ? "ok" : "MISMATCH");
    std::printf("  floor:            %.2f ms (%ld x %.2f us)\n", floorMs, writes, kWaitUs);
    std::printf("  wall time:        %.3f ms median of %d, %.3f ms fastest\n", wall, kRuns, fastest);
    std::printf("  wall / floor:     %.4f median, %.4f fastest   (target <= 1.05)\n", wall / floorMs,
                fastest / floorMs);

    constexpr int kBytes = 2000;
    const Frequency send = sclFrequency([](I2cBus& bus) { bus.I2C_SendByte(0x55); }, kBytes);
    const Frequency receive = sclFrequency([](I2cBus& bus) { bus.I2C_ReceiveByte(); }, kBytes);
    // A sent bit is reckoned at three waits per SCL period and a received bit at two, so the bound
    // for sending is two thirds of the one for receiving.
    constexpr double kSendBound_kHz = 1000.0 / (3 * kWaitUs);     // 66.7
    constexpr double kReceiveBound_kHz = 1000.0 / (2 * kWaitUs);  // 100
    const auto print = [](const char* what, const Frequency& f, double bound) {
        std::printf(
            "SCL while a byte is %s: %.2f kHz median, %.2f kHz for 99%% of bits\n"
            "  / %.1f kHz:        %.4f median, %.4f for 99%%   (target >= 0.95)\n",
            what, f.median_kHz, f.p99_kHz, bound, f.median_kHz / bound, f.p99_kHz / bound);
    };
    print("sent", send, kSendBound_kHz);
    print("received", receive, kReceiveBound_kHz);
    return 0;
}
