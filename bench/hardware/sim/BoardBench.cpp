// Prints the start-up's (Hw_Setup and Port_ResetAll) bus time on the simulated
// board with the default pass time, as a ratio to its floor of 20.0 ms
// (3965 control writes x 5.05 us; target <= 1.05), the SCL frequency the board
// measured, what the board itself costs per port write, and the same start-up
// with the board writing its VCD trace.
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velmora::hardware::Hardware;
using velmora::hardware::SimulatedBoard;
using Clock = std::chrono::steady_clock;

// Each control write is followed by two passes; the product is in nanoseconds, and 1e6 turns it
// into milliseconds.
constexpr double kFloorMs = 3965 * 2 * velmora::hardware::I2cBus::kStandardModePass.count() / 1e6;
// An odd number of runs gives the median a true middle value: index 21 / 2 = 10, with ten values
// on either side.
constexpr int kRuns = 21;

struct Run {
    double wallMs;
    double busMs;  // first START to last STOP, from the board's stamps
    double maxSclHz;
    double meanSclHz;
    std::size_t violations;
};

// With `trace`, the board writes its VCD trace there, as --trace makes it.
Run startUp(std::chrono::nanoseconds pass, const char* trace = nullptr) {
    // Each run has its own board, so the transaction log, the SCL figures and the violation count
    // cover this start-up alone.
    SimulatedBoard board;
    // Tracing is switched on before Hardware gets the board and before the clock starts, so
    // opening the trace is not part of the wall time.
    if (trace != nullptr) {
        board.traceTo(trace);
    }
    Hardware hardware(board, pass);
    const auto begin = Clock::now();
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    const auto end = Clock::now();
    const auto& log = board.transactions();
    // The bus time leaves out what happens before the first START and after the last STOP. front()
    // and back() need at least one transaction in the log, which the start-up has to produce.
    return {std::chrono::duration<double, std::milli>(end - begin).count(),
            std::chrono::duration<double, std::milli>(log.back().stop - log.front().start).count(),
            board.maxSclFrequencyHz(), board.meanSclFrequencyHz(), board.timingViolationCount()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> wall;
    std::vector<double> bus;
    std::vector<double> maxScl;
    std::vector<double> meanScl;
    std::size_t violations = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = startUp(velmora::hardware::I2cBus::kStandardModePass);
        wall.push_back(run.wallMs);
        bus.push_back(run.busMs);
        maxScl.push_back(run.maxSclHz);
        meanScl.push_back(run.meanSclHz);
        // Summed rather than reduced to a median, so that a single violation in one run still
        // shows.
        violations += run.violations;
    }
    std::printf("start-up on the board, default pass time, median of %d runs:\n", kRuns);
    std::printf("  wall time       %.3f ms  ratio to %.1f ms: %.3f  (best %.3f; target <= 1.05)\n", median(wall),
                kFloorMs, median(wall) / kFloorMs, *std::min_element(wall.begin(), wall.end()) / kFloorMs);
    std::printf("  bus time        %.3f ms  ratio to %.1f ms: %.3f  (first START to last STOP)\n", median(bus),
                kFloorMs, median(bus) / kFloorMs);
    // The frequencies are in Hz: dividing by 1e3 prints kHz, and by 1e5 gives the ratio to 100
    // kHz. 98000 Hz prints as 98.0 and 0.980.
    std::printf("  SCL frequency   highest %.1f kHz (limit 100 kHz, ratio %.3f), mean %.1f kHz\n", median(maxScl) / 1e3,
                median(maxScl) / 1e5, median(meanScl) / 1e3);
    std::printf("  timing violations over all runs: %zu\n", violations);

    std::vector<double> traced;
    std::size_t tracedViolations = 0;
    // All traced runs write to the same path in the temporary directory, which is removed after
    // the last one.
    const std::string tracePath = (std::filesystem::temp_directory_path() / "velmora-port-bench.vcd").string();
    for (int i = 0; i < kRuns; ++i) {
        const Run run = startUp(velmora::hardware::I2cBus::kStandardModePass, tracePath.c_str());
        traced.push_back(run.busMs);
        tracedViolations += run.violations;
    }
    std::filesystem::remove(tracePath);
    std::printf("the same with the VCD trace written, as --trace does:\n");
    std::printf("  bus time        %.3f ms  ratio to %.1f ms: %.3f  (best %.3f; target <= 1.05), %zu violations\n",
                median(traced), kFloorMs, median(traced) / kFloorMs,
                *std::min_element(traced.begin(), traced.end()) / kFloorMs, tracedViolations);
    std::printf("  traced / untraced bus time, medians of this run: %.3f  (target <= 1.02)\n",
                median(traced) / median(bus));

    // With no waiting, the wall time left is what the bus code and the board cost themselves.
    // Milliseconds times 1e6 are nanoseconds, so 3.965 ms would be 1000 ns per control write.
    std::vector<double> zero;
    for (int i = 0; i < kRuns; ++i) {
        zero.push_back(startUp(0ns).wallMs);
    }
    std::printf("start-up on the board with pass time 0: %.3f ms, %.0f ns per control write\n", median(zero),
                median(zero) * 1e6 / 3965);
    // One run with too short a wait shows how the board's timing check responds; the count is
    // printed and not judged.
    const Run shortPass = startUp(2400ns);
    std::printf("pass time 2.4 us (wait 4.8 us, just under the floor): %zu timing violations\n", shortPass.violations);
    return 0;
}
