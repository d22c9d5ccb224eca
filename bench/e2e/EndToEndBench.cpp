// The built executable under a loopback client: how close a toggle comes to
// its floor (bus time plus one round trip), idle CPU and peak memory; on the
// trace, the same against the untraced figures, and a 10 000-toggle run.
// Prints figures; judges nothing.

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/LoopbackEcho.h"
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "tests/e2e/ProcessStats.h"
#include "tests/e2e/VcdTiming.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// One wait after a control write, in us: two passes.
constexpr double kWaitUs = 2 * hardware::I2cBus::kStandardModePass.count() / 1000.0;
// A toggle is Port_ReadAll and one expander write: 467 control writes, each
// followed by a wait.
constexpr double kNominalToggleBusUs = 467 * kWaitUs;
// Hw_Setup and Port_ResetAll; a toggle is eight reads and one write.
constexpr std::size_t kStartupTransactions = 48;
constexpr std::size_t kToggleTransactions = 9;

// Both in the unit of the values they were taken from, here microseconds.
struct Quantiles {
    double median;
    double p99;
};

// Nearest-rank quantiles: the rank is q times the count, rounded up and counted from 1, so each
// result is a value that was measured, not an interpolation. Of 1000 values the p99 is the 990th
// smallest; of 21 it is ceil(20.79) = 21, the largest, so with few samples one outlier sets it.
// Needs at least one value. The vector is a copy, so the caller's order survives the sort.
Quantiles quantiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
    };
    return {at(0.5), at(0.99)};
}

// The two vectors grow together, so entry i of both belongs to toggle i.
struct ToggleRun {
    std::vector<double> latencyUs;    // Enter sent to its status line read
    std::vector<double> roundTripUs;  // loopback echo, one per toggle
};

// Enter, arrow, Enter, ...: every arrow resets the flood count, so this never floods.
ToggleRun runToggles(TcpClient& client, int toggles) {
    LoopbackEcho echo;
    ToggleRun run;
    // The relay states the server should have, starting from all off. The expected status text is
    // built from them, so a run has to begin on a fresh connection: a relay left on would make the
    // first toggle of its channel throw.
    std::bitset<16> on;
    // The marker starts on row 5. Rows 5 to 20 stand for channels 1 to 16, hence row - 4 below.
    int row = 5;
    int step = 1;
    for (int i = 0; i < toggles; ++i) {
        // Measured right before each toggle, so that the round trips and the latencies are sampled
        // under the same load.
        run.roundTripUs.push_back(Micros(echo.roundTrip()).count());

        const int channel = row - 4;
        // Flipped before the text is made, because the status line reports the state after the
        // toggle. Bits count from 0, channels from 1: row 5 is channel 1 and bit 0.
        on.flip(static_cast<std::size_t>(channel - 1));
        const std::string status = statusLine(channel, on[static_cast<std::size_t>(channel - 1)]);
        // Taken after the expected text is built, so that only the server's answer and its
        // transport are timed.
        const auto sent = Clock::now();
        client.send("\r");
        if (client.readCount(status.size(), 2s) != status)
            throw std::runtime_error("toggle " + std::to_string(i) + ": no status line");
        // The clock stops once the whole status line is here and has been compared, not at its
        // first byte.
        run.latencyUs.push_back(Micros(Clock::now() - sent).count());

        // Turns round at either end: from row 20 with step 1 the next row would be 21, so the step
        // becomes -1 and the marker goes to 19. The marker thus sweeps up and down over the 16
        // channels, and an arrow is sent between any two toggles.
        if (row + step < 5 || row + step > 20) step = -step;
        const std::string move = markerMove(row, row + step);
        client.send(step > 0 ? kDown : kUp);
        // Read outside the timed span, but it can't be left out: bytes still waiting would be
        // taken for the start of the next status line.
        if (client.readCount(move.size(), 2s) != move)
            throw std::runtime_error("toggle " + std::to_string(i) + ": marker did not move");
        row += step;
    }
    return run;
}

// Both ratios divide by one floor, the bus time plus the median round trip. The p99 ratio
// therefore sets the slowest toggles against a typical floor, and so includes any delay of the
// loopback in its tail. busSource only labels where busUs came from.
void printLatency(const char* title, const ToggleRun& run, double busUs, const char* busSource) {
    const Quantiles latency = quantiles(run.latencyUs);
    const Quantiles roundTrip = quantiles(run.roundTripUs);
    const double floorUs = busUs + roundTrip.median;
    std::printf("%s, %zu toggles, Enter to status line:\n", title, run.latencyUs.size());
    std::printf("  loopback round trip, same run   median %8.1f us   p99 %8.1f us\n", roundTrip.median, roundTrip.p99);
    std::printf("  bus time of one toggle          %8.1f us (%s)\n", busUs, busSource);
    std::printf("  latency                         median %8.1f us   p99 %8.1f us\n", latency.median, latency.p99);
    std::printf("  ratio to (bus + round trip)     median %8.3f      p99 %8.3f      (target <= 1.10)\n",
                latency.median / floorUs, latency.p99 / floorUs);
}

// One start-up against its floor: 3965 control writes, each with its wait.
constexpr double kStartupFloorUs = 3965 * kWaitUs;

// Cuts the trace into toggles by counting alone: it skips the 48 start-up transactions, then takes
// groups of nine, each timed from its first START to its last STOP. For 200 toggles the trace must
// hold 48 + 9 x 200 = 1848 transactions. One more or fewer would shift the later groups across two
// toggles, so another count throws instead of giving wrong times.
std::vector<double> toggleBusTimesUs(const std::vector<BusTransaction>& transactions, int toggles) {
    const std::size_t expected = kStartupTransactions + kToggleTransactions * static_cast<std::size_t>(toggles);
    if (transactions.size() != expected)
        throw std::runtime_error("trace holds " + std::to_string(transactions.size()) + " transactions, expected " +
                                 std::to_string(expected));
    std::vector<double> busUs;
    // The first toggle is transactions 48 to 56, the second starts at 57.
    for (std::size_t first = kStartupTransactions; first < transactions.size(); first += kToggleTransactions) {
        const auto& last = transactions[first + kToggleTransactions - 1];
        busUs.push_back(Micros(last.stop - transactions[first].start).count());
    }
    return busUs;
}

// The bus time of one toggle as the server spends it: the same Hardware on the
// same simulated board with the default pass time, here in this process, so
// that the untraced server's floor is measured in the same run too.
Quantiles inProcessToggleBusUs(int toggles) {
    // A board and hardware of its own, set up before the clock starts, so that the start-up isn't
    // part of any sample.
    hardware::SimulatedBoard board;
    hardware::Hardware hw(board);
    hw.Hw_Setup();
    hw.relays().Port_ResetAll();
    std::vector<double> busUs;
    for (int i = 0; i < toggles; ++i) {
        // Goes through channels 1 to 16 in turn: the first 16 toggles switch on, the next 16 off
        // again, so both directions are sampled.
        const auto channel = static_cast<int16_t>(i % 16 + 1);
        const auto start = Clock::now();
        // Inside the timed span, since reading the ports is part of a toggle; ChannelState then
        // decides between on and off.
        hw.relays().Port_ReadAll();
        if (hw.relays().ChannelState(channel) == 1) {
            hw.relays().Channel_Off(channel);
        } else {
            hw.relays().Channel_On(channel);
        }
        busUs.push_back(Micros(Clock::now() - start).count());
    }
    return quantiles(busUs);
}

// The start-up's bus time untraced, first START to 48th STOP, from the board's
// own stamps: the same Hardware on the same board, here in this process.
Quantiles inProcessStartUpUs(int runs) {
    std::vector<double> busUs;
    for (int i = 0; i < runs; ++i) {
        // A new board for each run, so that the first and last entries of its log enclose exactly
        // one start-up.
        hardware::SimulatedBoard board;
        hardware::Hardware hw(board);
        hw.Hw_Setup();
        hw.relays().Port_ResetAll();
        const auto& log = board.transactions();
        busUs.push_back(Micros(log.back().stop - log.front().start).count());
    }
    return quantiles(busUs);
}

// The options common to every server started here, followed by those of the single run, such as
// --trace with its file.
std::vector<std::string> serverArgs(std::uint16_t port, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--headless", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Used after the launch and again after each closed connection that another step depends on. There
// it is the wait for the server to finish its restart: connecting or reading the trace earlier
// would race with it.
void requireListening(ServerProcess& server, std::uint16_t port) {
    if (!server.waitListening(port, 5s)) throw std::runtime_error("velmora did not listen: " + server.stderrText());
}

// Reads the whole first screen before handing the client over. What is read next then belongs to
// the answer to a key, which runToggles relies on when it compares byte for byte.
TcpClient servedClient(std::uint16_t port) {
    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string screen = firstScreen("127.0.0.1");
    if (client.readCount(screen.size(), 3s) != screen) throw std::runtime_error("no base screen");
    return client;
}

// Three measurements in turn, each with a server, port and scope of its own: untraced, traced with
// restarts, and a long traced run. The order matters for the first two, as the untraced median is
// the divisor for the traced one. A failed check throws and ends the bench, while the figures
// printed before it stay.
int run() {
    std::printf("velmora: %s\n\n", velmoraPath().c_str());
    double untracedLatencyUs = 0;

    // As a user runs it: no trace.
    {
        const std::uint16_t port = freeTcpPort();
        ServerProcess server(serverArgs(port, {}));
        requireListening(server, port);
        // Lets the start-up's work die down, so that it doesn't count as idle load.
        std::this_thread::sleep_for(500ms);

        // CPU time is read before and after a 10 s sleep, and the difference is divided by the
        // wall time that really passed, as a sleep may last longer than asked. 50 ms of CPU in 10
        // s would print as 0.5 %.
        const auto cpu0 = cpuTime(server.pid());
        const auto sched0 = scheduledTime(server.pid());
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(10s);
        const auto cpu1 = cpuTime(server.pid());
        const auto sched1 = scheduledTime(server.pid());
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        std::printf("idle CPU, listening with no client, over %.1f s:\n", wall);
        std::printf("  /proc/PID/stat       %7.3f %% of a core (target < 0.5 %%)\n",
                    100.0 * std::chrono::duration<double>(cpu1 - cpu0).count() / wall);
        // A negative reading stands for no figure, and the line is left out.
        if (sched0.count() >= 0)
            std::printf("  /proc/PID/schedstat  %7.3f %% of a core\n",
                        100.0 * std::chrono::duration<double>(sched1 - sched0).count() / wall);

        TcpClient client = servedClient(port);
        const ToggleRun toggles = runToggles(client, 1000);
        // As many toggles as the server just made, on the same machine, so that the floor carries
        // the same timing overhead and load as the latency it is compared with.
        const Quantiles bus = inProcessToggleBusUs(1000);
        std::printf("\n");
        printLatency("untraced server", toggles, bus.median,
                     "measured in this run: the same toggle on an in-process board, median");
        const Quantiles latency = quantiles(toggles.latencyUs);
        untracedLatencyUs = latency.median;
        // A second floor, with the calculated bus time in place of the measured one. It shows
        // slowness that the server and the in-process board share, which cancels out in the first
        // ratio.
        const double nominalFloorUs = kNominalToggleBusUs + quantiles(toggles.roundTripUs).median;
        std::printf(
            "  against the nominal bus time (467 control writes x %.2f us = %.1f us):\n"
            "                                  median %8.3f      p99 %8.3f\n",
            kWaitUs, kNominalToggleBusUs, latency.median / nominalFloorUs, latency.p99 / nominalFloorUs);

        // VmHWM is the highest resident size so far in the life of the process, so reading it here
        // takes in both the start-up and the toggles.
        const long peakKib = statusKib(server.pid(), "VmHWM");
        std::printf("\npeak RSS headless (VmHWM), after 1000 toggles:\n");
        std::printf("  %.2f MB = %ld KiB (target <= 15 MB)\n", static_cast<double>(peakKib) / 1024.0, peakKib);
        std::printf(
            "  resident now: %ld KiB private (RssAnon), %ld KiB mapped files (RssFile, mostly shared libraries)\n",
            statusKib(server.pid(), "RssAnon"), statusKib(server.pid(), "RssFile"));
        client.close();
        // An unclean end is only reported: the figures above are already taken, and the next block
        // starts another server.
        if (auto status = server.terminate(3s); !status || *status != 0)
            std::printf("  (server did not end cleanly on SIGTERM)\n");
    }

    // With the trace: the bus time of each toggle is measured, not assumed.
    {
        constexpr int kTracedToggles = 200;
        constexpr int kRestarts = 20;
        const std::uint16_t port = freeTcpPort();
        ScratchDir scratch;
        const auto trace = scratch.path() / "bus.vcd";
        ServerProcess server(serverArgs(port, {"--trace", trace.string()}));
        requireListening(server, port);
        TcpClient client = servedClient(port);
        const ToggleRun run = runToggles(client, kTracedToggles);
        // Read while the server is still running and the client connected, so the trace should
        // hold one start-up and the toggles, nothing else. toggleBusTimesUs checks this by the
        // count.
        const BusTiming timing = readBusTiming(trace);
        const auto& transactions = timing.transactions;
        const Quantiles bus = quantiles(toggleBusTimesUs(transactions, kTracedToggles));
        std::printf("\n");
        printLatency("traced server", run, bus.median, "measured from the trace: first START to last STOP, median");
        std::printf("  bus time of one toggle, measured: median %.1f us, p99 %.1f us = %.3f x nominal %.1f us\n",
                    bus.median, bus.p99, bus.median / kNominalToggleBusUs, kNominalToggleBusUs);
        const Quantiles latency = quantiles(run.latencyUs);
        const double nominalFloorUs = kNominalToggleBusUs + quantiles(run.roundTripUs).median;
        std::printf(
            "  latency against the nominal bus time + round trip (%.1f us):\n"
            "                                  median %8.3f      p99 %8.3f      (target <= 1.10)\n",
            nominalFloorUs, latency.median / nominalFloorUs, latency.p99 / nominalFloorUs);
        std::printf("  latency traced / untraced, medians of this run   %8.3f      (target <= 1.02)\n",
                    latency.median / untracedLatencyUs);
        // Needs 48 transactions from `first` on; the last of them is at first + 47.
        const auto startupSpanUs = [](const std::vector<BusTransaction>& all, std::size_t first) {
            return Micros(all[first + kStartupTransactions - 1].stop - all[first].start).count();
        };
        const double startupUs = startupSpanUs(transactions, 0);
        std::printf(
            "  start-up span in the trace, first START to 48th STOP (target <= 1.05):\n"
            "    at launch                     %8.1f us = %.3f x %.1f us\n",
            startupUs, startupUs / kStartupFloorUs, kStartupFloorUs);
        // Each end of a connection runs the start-up again, as a running server does.
        std::vector<double> restartsUs;
        // Makes 20 restarts, one for each close. The close after the loop adds one more, which is
        // why the counts below use kRestarts + 1 = 21.
        for (int i = 0; i < kRestarts; ++i) {
            client.close();
            requireListening(server, port);
            client = servedClient(port);
        }
        client.close();
        // Waits for the last restart to end, since its transactions have to be in the trace before
        // it is read again.
        requireListening(server, port);
        const BusTiming timingWithRestarts = readBusTiming(trace);
        const auto& withRestarts = timingWithRestarts.transactions;
        // `transactions` still refers to the first reading, so its size, 1848, is the index at
        // which the first restart begins. The second reading must then hold 1848 + 48 x 21 = 2856.
        const std::size_t restartsFrom = transactions.size();
        if (withRestarts.size() != restartsFrom + kStartupTransactions * (kRestarts + 1))
            throw std::runtime_error("trace holds " + std::to_string(withRestarts.size()) +
                                     " transactions after the restarts");
        // Inclusive upper bound: 21 start-ups, the one after the final close among them.
        for (int i = 0; i <= kRestarts; ++i) {
            restartsUs.push_back(startupSpanUs(withRestarts, restartsFrom + kStartupTransactions * i));
        }
        const Quantiles restart = quantiles(restartsUs);
        // A start-up is 20 ms of spinning: on a busy machine the scheduler
        // takes the core away for a slice now and then; the best is the bus's own.
        std::printf("    at a restart, %d restarts     median %8.1f us = %.3f x, best %.3f x, p99 %.3f x\n",
                    kRestarts + 1, restart.median, restart.median / kStartupFloorUs,
                    *std::min_element(restartsUs.begin(), restartsUs.end()) / kStartupFloorUs,
                    restart.p99 / kStartupFloorUs);
        // The same number of start-ups as in the traced series, so that the two medians rest on
        // equally many samples.
        const Quantiles untracedStartUp = inProcessStartUpUs(kRestarts + 1);
        std::printf(
            "    untraced, the same start-up on an in-process board, median of %d: %8.1f us = %.3f x\n"
            "    traced / untraced, medians of this run   %8.3f      (target <= 1.02)\n",
            kRestarts + 1, untracedStartUp.median, untracedStartUp.median / kStartupFloorUs,
            restart.median / untracedStartUp.median);
        // The standard-mode limit is 10 us (100 kHz).
        const auto shortest = timingWithRestarts.shortestSclPeriod;
        // A period in ns turns into kHz as 1e6 / ns: 10000 ns gives 100 kHz. A shorter period
        // means a faster clock, so the shortest one is what counts against the limit.
        std::printf(
            "  shortest SCL period in the trace, over %zu transactions: %lld ns = %.2f kHz"
            " (limit 10000 ns, 100 kHz)\n",
            withRestarts.size(), static_cast<long long>(shortest.count()), 1e6 / static_cast<double>(shortest.count()));
    }

    // A long traced run: the trace holds every transaction, and the server's
    // memory does not grow with it (the ring is fixed, the text goes to disk).
    {
        constexpr int kWarmUp = 1000;
        // The total, warm-up included: the second connection makes the remaining 9000.
        constexpr int kLongToggles = 10000;
        const std::uint16_t port = freeTcpPort();
        ScratchDir scratch;
        const auto trace = scratch.path() / "bus.vcd";
        ServerProcess server(serverArgs(port, {"--trace", trace.string()}));
        requireListening(server, port);
        TcpClient client = servedClient(port);
        runToggles(client, kWarmUp);
        // A new connection starts again from every relay off, as runToggles does.
        client.close();
        requireListening(server, port);
        client = servedClient(port);
        // The baseline is taken after 1000 toggles and a restart, so that what the server
        // allocates once at first use isn't mistaken for growth.
        const long anonAfterWarmUp = statusKib(server.pid(), "RssAnon");
        const long peakAfterWarmUp = statusKib(server.pid(), "VmHWM");
        runToggles(client, kLongToggles - kWarmUp);
        const long anonAtEnd = statusKib(server.pid(), "RssAnon");
        const long peakAtEnd = statusKib(server.pid(), "VmHWM");
        const auto transactions = readTransactions(trace);
        // Two start-ups, at launch and after the warm-up client left, plus nine for each toggle:
        // 96 + 90000 = 90096. The second client is still connected, so no third start-up is due
        // yet.
        const std::size_t expected = 2 * kStartupTransactions + kToggleTransactions * std::size_t{kLongToggles};
        if (transactions.size() != expected)
            throw std::runtime_error("the long trace decodes to " + std::to_string(transactions.size()) +
                                     " transactions, expected " + std::to_string(expected));
        // The right count alone doesn't show the order. Each transaction may start at the very
        // moment the one before it stops, but no earlier; the first has none before it, so the
        // loop begins at 1.
        for (std::size_t i = 1; i < transactions.size(); ++i) {
            if (transactions[i].start < transactions[i - 1].stop)
                throw std::runtime_error("the long trace has transaction " + std::to_string(i) +
                                         " starting before the one before it ended");
        }
        std::printf("\ntraced server, %d toggles (%d, a new connection, %d):\n", kLongToggles, kWarmUp,
                    kLongToggles - kWarmUp);
        std::printf("  trace: %.1f MB, decodes to %zu transactions = 2 x 48 + 9 x %d, all in order\n",
                    static_cast<double>(std::filesystem::file_size(trace)) / 1e6, transactions.size(), kLongToggles);
        // RssAnon can fall as well as rise, so it shows what is held now, whereas the peak below
        // can only stay or grow.
        std::printf("  private memory (RssAnon) after %d toggles %ld KiB, after %d %ld KiB: ratio %.3f (flat: 1.00)\n",
                    kWarmUp, anonAfterWarmUp, kLongToggles, anonAtEnd,
                    static_cast<double>(anonAtEnd) / static_cast<double>(anonAfterWarmUp));
        std::printf("  peak RSS (VmHWM)              after %d toggles %ld KiB, after %d %ld KiB: ratio %.3f\n", kWarmUp,
                    peakAfterWarmUp, kLongToggles, peakAtEnd,
                    static_cast<double>(peakAtEnd) / static_cast<double>(peakAfterWarmUp));
        client.close();
        if (auto status = server.terminate(3s); !status || *status != 0)
            std::printf("  (server did not end cleanly on SIGTERM)\n");
    }
    return 0;
}

}  // namespace
}  // namespace velmora::e2e

// Failed checks arrive here as exceptions and become exit code 1. Catching them also makes sure
// that the stack is unwound, so the destructors of the server, client and scratch directory in
// run() are called.
int main() {
    try {
        return velmora::e2e::run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "e2e bench: %s\n", error.what());
        return 1;
    }
}
