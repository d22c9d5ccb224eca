// Connect, act, disconnect, many times over, against the built server on the
// simulated board: the cycles end in turn by the client's close, a reset, the
// flood kick and a close in the middle of a screen. After every cycle the next
// client's base screen must show every relay off, and the bus, as the server's
// trace shows it, must have left every relay off. Prints those counts, the
// resident set at the start and the end, and the timing-check violations over
// the whole trace. Run by hand: soak_bench [CYCLES], 10000 by default.

#include "tests/e2e/ProcessStats.h"
#include "bench/soak/RelayLatches.h"
#include "bench/soak/TraceFifo.h"
#include "bench/soak/VcdStream.h"
#include "hardware/sim/BusMonitor.h"
#include "hardware/sim/TimingCheck.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"

#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace velmora::soak {
namespace {

using namespace std::chrono_literals;
using e2e::TcpClient;
using Clock = std::chrono::steady_clock;

const std::string kPeer = "127.0.0.1";
const std::string kStandbyScreen =
    std::string(e2e::kClearScreen) + "StandBy mode enabled ... press enter to return to the base screen";
// A flood needs three Enters; six floods kick. Far more means something is wrong.
constexpr int kMostEntersBeforeAKick = 200;

enum class Ending { Close, Reset, Kick, MidScreenClose };
constexpr int kEndings = 4;
const char* nameOf(Ending ending) {
    switch (ending) {
    case Ending::Close: return "close";
    case Ending::Reset: return "reset";
    case Ending::Kick: return "kick";
    case Ending::MidScreenClose: return "mid-screen close";
    }
    return "?";
}

struct Findings {
    long screensNotAllOff = 0;  // the next client's base screen
    long relaysLeftOn = 0;      // the bus, after a cycle
    long togglesNotOnBus = 0;   // a relay the screen switched on that the bus did not
    long kicksNotClosed = 0;
    long cycles = 0;
};

std::string printable(const std::string& bytes);

class Soak {
public:
    Soak()
        : fifo_(scratch_.path() / "trace.vcd"),
          port_(e2e::freeTcpPort()),
          server_({"--bus", "sim", "--headless", "--port", std::to_string(port_), "--trace", fifo_.path().string()}) {
        if (!server_.waitListening(port_, 10s)) {
            throw std::runtime_error("velmora did not listen: " + server_.stderrText());
        }
        follow();
    }

    ~Soak() { server_.terminate(3s); }

    pid_t pid() const { return server_.pid(); }

    void cycle(int index) {
        const auto ending = static_cast<Ending>(index % kEndings);
        TcpClient client = nextClient(index);
        int row = 5;
        std::bitset<16> on;
        // Two relays on, apart: Down to a row, Enter, Down, Enter. An arrow
        // before each Enter keeps it from being a flood, also when the last
        // client was kicked within this counting second: the flood count
        // outlives the connection.
        const int downs = 1 + index / kEndings % 12;
        for (int i = 0; i < downs; ++i) move(client, row, row + 1);
        toggle(client, row, on);
        move(client, row, row + 1);
        toggle(client, row, on);
        follow();
        for (int channel = 1; channel <= 16; ++channel) {
            if (on[static_cast<std::size_t>(channel - 1)] != latches_.relayOn(channel)) {
                report(findings_.togglesNotOnBus, index, "the bus does not hold what the screen says");
                break;
            }
        }

        switch (ending) {
        case Ending::Close: client.close(); break;
        case Ending::Reset: client.reset(); break;
        case Ending::Kick: floodUntilKicked(client, index, row, on); break;
        case Ending::MidScreenClose:
            // Standby, then back: the whole base screen comes again; read a
            // little of it and go.
            client.send(e2e::kEsc);
            expect(client, kStandbyScreen, "standby screen");
            client.send("\r");
            client.readCount(100, 2s);
            client.close();
            break;
        }
        ++findings_.cycles;
    }

    // The client after the last cycle, to check what that cycle left.
    void finish(int cycles) { nextClient(cycles).close(); }

    const Findings& findings() const { return findings_; }
    std::size_t transactions() const { return transactions_; }
    std::size_t violations() const { return timing_.violationCount(); }

private:
    // Connects once the server listens again, and checks the base screen and the bus.
    TcpClient nextClient(int index) {
        TcpClient client = TcpClient::connectTo(kPeer, port_, 10s);
        const std::string expected = e2e::firstScreen(kPeer);
        const std::string screen = client.readCount(expected.size(), 5s);
        follow();
        if (screen != expected) {
            report(findings_.screensNotAllOff, index, "the base screen is not the one with every relay off");
        }
        if (!latches_.allOff()) {
            report(findings_.relaysLeftOn, index,
                   (std::to_string(latches_.relaysOn()) + " relays on on the bus").c_str());
        }
        return client;
    }

    void move(TcpClient& client, int& row, int to) {
        client.send(to > row ? e2e::kDown : e2e::kUp);
        expect(client, e2e::markerMove(row, to), "marker move");
        row = to;
    }

    void toggle(TcpClient& client, int row, std::bitset<16>& on) {
        const auto bit = static_cast<std::size_t>(row - 5);
        on.flip(bit);
        client.send("\r");
        expect(client, e2e::statusLine(row - 4, on[bit]), "status line");
    }

    void floodUntilKicked(TcpClient& client, int index, int row, std::bitset<16>& on) {
        const std::string kick = e2e::kickScreen();
        const std::string warning = e2e::warningScreen();
        for (int enter = 0; enter < kMostEntersBeforeAKick; ++enter) {
            toggle(client, row, on);
            follow();
            // A flood's screen comes with the status line, from the same key.
            std::string after = client.readFor(3ms);
            if (after.empty()) continue;
            if (after.size() < kick.size()) after += client.readCount(kick.size() - after.size(), 2s);
            if (after == kick) {
                if (!client.waitClosed(3s)) {
                    report(findings_.kicksNotClosed, index, "the kick did not close the connection");
                }
                return;
            }
            if (after.size() < warning.size()) after += client.readCount(warning.size() - after.size(), 2s);
            if (after != warning) throw std::runtime_error("neither the warning nor the kick after a flood");
            client.send(e2e::kEsc);
            expect(client, std::string(e2e::kClearScreen) + e2e::baseScreen(kPeer, row, on),
                   "base screen after the warning");
        }
        throw std::runtime_error("no kick after " + std::to_string(kMostEntersBeforeAKick) + " Enters");
    }

    static void expect(TcpClient& client, const std::string& expected, const char* what) {
        const std::string got = client.readCount(expected.size(), 5s);
        if (got != expected) {
            throw std::runtime_error(std::string("no ") + what + " as expected: got " + std::to_string(got.size()) +
                                     " bytes \"" + printable(got) + "\"");
        }
    }

    // Reads what the server traced so far and takes its relay writes.
    void follow() {
        stream_.feed(fifo_.drain());
        for (const auto& transaction : monitor_.transactions()) latches_.take(transaction);
        transactions_ += monitor_.transactions().size();
        monitor_.clear();
    }

    static void report(long& count, int index, const char* what) {
        if (count++ < 5) std::printf("  cycle %d: %s\n", index, what);
    }

    e2e::ScratchDir scratch_;
    TraceFifo fifo_;
    std::uint16_t port_;
    e2e::ServerProcess server_;
    hardware::BusMonitor monitor_;
    hardware::TimingCheck timing_;
    VcdStream stream_{{&monitor_, &timing_}};
    RelayLatches latches_;
    std::size_t transactions_ = 0;
    Findings findings_;
};

std::string printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        out += (c == '\x1b') ? std::string("ESC") : std::string(1, c);
    }
    return out;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

int run(int cycles) {
    std::printf("velmora: %s, %d cycles ending in turn by", e2e::velmoraPath().c_str(), cycles);
    for (int i = 0; i < kEndings; ++i) std::printf("%s %s", i == 0 ? "" : ",", nameOf(static_cast<Ending>(i)));
    std::printf("\n");
    std::fflush(stdout);

    Soak soak;
    const long startKib = e2e::statusKib(soak.pid(), "VmRSS");
    long warmKib = startKib;
    const auto started = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        soak.cycle(i);
        if (i + 1 == 100) warmKib = e2e::statusKib(soak.pid(), "VmRSS");
        if ((i + 1) % 1000 == 0) {
            std::printf("  %6d cycles, %7.1f s, RSS %ld KiB\n", i + 1, seconds(Clock::now() - started),
                        e2e::statusKib(soak.pid(), "VmRSS"));
            std::fflush(stdout);
        }
    }
    soak.finish(cycles);
    const double elapsed = seconds(Clock::now() - started);
    const long endKib = e2e::statusKib(soak.pid(), "VmRSS");
    const auto& found = soak.findings();

    std::printf("%ld cycles in %.1f s (%.1f ms a cycle)\n", found.cycles, elapsed,
                1000.0 * elapsed / static_cast<double>(found.cycles));
    std::printf("  base screens not all off after a cycle  %ld (target 0)\n", found.screensNotAllOff);
    std::printf("  cycles that left a relay on (bus trace)  %ld (target 0)\n", found.relaysLeftOn);
    std::printf("  toggles the bus did not carry           %ld (target 0)\n", found.togglesNotOnBus);
    std::printf("  kicks that did not close                %ld (target 0)\n", found.kicksNotClosed);
    std::printf("  timing-check violations                 %zu over %zu transactions (target 0)\n", soak.violations(),
                soak.transactions());
    std::printf("  RSS (VmRSS) at the start %ld KiB, after 100 cycles %ld KiB, at the end %ld KiB\n", startKib, warmKib,
                endKib);
    std::printf("  growth from the start %+ld KiB, from cycle 100 %+ld KiB: ratio to 1024 KiB %.3f (target <= 1)\n",
                endKib - startKib, endKib - warmKib, static_cast<double>(endKib - startKib) / 1024.0);
    return 0;
}

}  // namespace
}  // namespace velmora::soak

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (cycles <= 0) {
        std::fprintf(stderr, "usage: soak_bench [CYCLES]  (a positive number, 10000 by default)\n");
        return 2;
    }
    try {
        return velmora::soak::run(cycles);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "soak_bench: %s\n", error.what());
        return 1;
    }
}
