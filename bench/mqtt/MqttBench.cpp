// The board on a real mosquitto, measured from outside: command to state
// round trip against the broker's own round trip plus the bus time of one
// write, idle CPU with the broker connected, and peak memory. Prints ratios.

#include "tests/e2e/ProcessStats.h"
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "tests/e2e/Harness.h"
#include "tests/mqtt/Broker.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
using velmora::mqtt::testing::Broker;

// Between two commands: 48 channels round, each channel's next command is
// well over half a second later.
constexpr auto kSpacing = 12ms;
// MQTT's channels, 17-64.
constexpr int kFirstChannel = velmora::hardware::Hardware::kFirstOwnedChannel;
// Both ends count: 64 - 17 + 1 = 48 channels.
constexpr int kMqttChannels = velmora::hardware::RelayBank::kChannels - kFirstChannel + 1;

struct Spread {
    double median = 0;
    double p99 = 0;
};

// Sorts its own copy and picks by index: of 480 values the median is element 240 and the p99
// element 475. The values must not be empty.
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// A client that waits in select() for what it expects, so that it adds no
// polling delay of its own.
class Prober {
public:
    // The client keeps this as the pointer handed to the callback, so a Prober must stay where it
    // was built for as long as the client lives.
    Prober(uint16_t port, const std::string& id) {
        client_ = mosquitto_new(id.c_str(), true, this);
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        // Runs inside mosquitto_loop on the thread that calls it, so arrived_ and the awaited
        // strings need no lock. Topic and payload must both match; other messages pass by
        // unnoticed. The payload is compared by its length because it need not end in a zero byte.
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* prober = static_cast<Prober*>(self);
            if (prober->waitingFor_ == m->topic &&
                std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)) ==
                    prober->waitingPayload_) {
                prober->arrived_ = true;
            }
        });
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error("the prober cannot connect");
        }
    }
    ~Prober() {
        mosquitto_disconnect(client_);
        mosquitto_destroy(client_);
    }
    void subscribe(const std::string& filter) {
        mosquitto_subscribe(client_, nullptr, filter.c_str(), 0);
        // Twenty rounds, each waiting at most 10 ms, let the subscription go out and its
        // acknowledgement come in: about 200 ms at most, less when traffic ends a wait early.
        for (int i = 0; i < 20; ++i) {
            mosquitto_loop(client_, 10, 1);
        }
    }
    // Publishes, then waits for `payload` on `topic`: the time between.
    double roundTrip(const std::string& topic, const std::string& payload, const std::string& replyTopic,
                     const std::string& reply) {
        // The awaited pair is set and the flag cleared before any loop call can deliver the reply,
        // so a match left over from an earlier exchange cannot end this one.
        waitingFor_ = replyTopic;
        waitingPayload_ = reply;
        arrived_ = false;
        const auto start = Clock::now();
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
        while (!arrived_) {
            if (Clock::now() - start > 5s) {
                throw std::runtime_error("no reply on " + replyTopic);
            }
            // The 100 ms is only the longest wait: the call returns as soon as the socket has
            // data, so it does not round up the measured time. Without a reply the deadline is
            // noticed up to 100 ms late.
            mosquitto_loop(client_, 100, 1);
        }
        return Micros(Clock::now() - start).count();
    }
    // Keeps the network served while time passes, so that messages arriving in the pause are taken
    // now and not during the next round trip. It may overrun by one wait of up to 5 ms.
    void idle(std::chrono::milliseconds duration) {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            mosquitto_loop(client_, 5, 1);
        }
    }

private:
    mosquitto* client_ = nullptr;
    std::string waitingFor_;
    std::string waitingPayload_;
    bool arrived_ = false;
};

// The broker's own round trip: a second client that answers each message at
// once from its own network thread, as a responder that takes no time.
class Echo {
public:
    explicit Echo(uint16_t port) {
        client_ = mosquitto_new("bench-echo", true, nullptr);
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(client_, [](mosquitto* client, void*, const mosquitto_message* m) {
            // The payload goes back unchanged, which lets the asking side recognise the reply to
            // its own number.
            mosquitto_publish(client, nullptr, "bench/reply", m->payloadlen, m->payload, 0, false);
        });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_subscribe(client_, nullptr, "bench/ask", 0);
        mosquitto_loop_start(client_);
        // Gives the network thread time to finish connecting and subscribing. A QoS 0 question
        // published before the subscription stands would not be delivered, and the prober would
        // wait until its deadline.
        std::this_thread::sleep_for(200ms);
    }
    ~Echo() {
        // The network thread uses the client until it has stopped, so destroying comes last.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }

private:
    mosquitto* client_ = nullptr;
};

// One expander write on the simulated board at the bus's standard timing.
Spread busTimeOfOneWrite() {
    velmora::hardware::SimulatedBoard board;
    velmora::hardware::Hardware hardware(board);
    hardware.setOwnership(velmora::hardware::Hardware::Ownership::ByExpander);
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    std::vector<double> times;
    for (int i = 0; i < 400; ++i) {
        const auto start = Clock::now();
        hardware.switchChannel(20, i % 2 == 0);
        times.push_back(Micros(Clock::now() - start).count());
    }
    return spread(times);
}

}  // namespace

// Runs three measurements on one server process: round trips, idle CPU, then peak memory. Missing
// a target only shows in the printed ratios; the exit code is 1 only when an exception ends the
// run.
int main() {
    try {
        mosquitto_lib_init();
        Broker broker;
        const uint16_t consolePort = velmora::e2e::freeTcpPort();
        velmora::e2e::ServerProcess server({"--headless", "--port", std::to_string(consolePort), "--mqtt", broker.url(),
                                            "--mqtt-id", "velmora-bench"});
        const auto connectedBy = Clock::now() + 10s;
        // Commands sent before the server is connected would get no answer, so its log is polled
        // every 20 ms, for up to 10 seconds.
        while (server.stderrText().find("mqtt: connected") == std::string::npos) {
            if (Clock::now() > connectedBy) {
                throw std::runtime_error("velmora did not connect: " + server.stderrText());
            }
            std::this_thread::sleep_for(20ms);
        }
        std::printf("velmora: %s, broker on 127.0.0.1:%u\n\n", velmora::e2e::velmoraPath().c_str(), broker.port());

        const Spread bus = busTimeOfOneWrite();
        std::vector<double> echo;
        {
            // Both clients live only in this block, so they are gone before the commands are
            // measured and add no load there.
            Echo responder(broker.port());
            Prober prober(broker.port(), "bench-echo-prober");
            prober.subscribe("bench/reply");
            // Spaced as the commands below are, so that both pay the same
            // wake-ups from idle.
            for (int i = 0; i < 480; ++i) {
                echo.push_back(prober.roundTrip("bench/ask", std::to_string(i), "bench/reply", std::to_string(i)));
                prober.idle(kSpacing);
            }
        }
        // Commands round the 48 channels, each channel's next one well over
        // half a second later, so that no command waits for its relay.
        Prober prober(broker.port(), "bench-prober");
        prober.subscribe("velmora/velmora-bench/relay/+/state");
        prober.idle(300ms);  // the retained states go by
        std::vector<double> command;
        for (int i = 0; i < 480; ++i) {
            // i = 0 is channel 17, i = 47 is channel 64, and i = 48 is channel 17 again. The state
            // changes with each full round, ON first, so 480 commands make ten rounds and the last
            // one leaves the channels off.
            const int channel = kFirstChannel + i % kMqttChannels;
            const std::string state = (i / kMqttChannels) % 2 == 0 ? "ON" : "OFF";
            const std::string base = "velmora/velmora-bench/relay/" + std::to_string(channel);
            command.push_back(prober.roundTrip(base + "/set", state, base + "/state", state));
            prober.idle(kSpacing);
        }
        const Spread echoSpread = spread(echo);
        const Spread commandSpread = spread(command);
        // The floor adds the two parts figure by figure: 200 us and 500 us give 700 us, and a
        // command of 840 us has the ratio 1.2. The sum of two p99 values is a reference, not the
        // p99 of any measured sample.
        const double floorMedian = echoSpread.median + bus.median;
        const double floorP99 = echoSpread.p99 + bus.p99;
        std::printf("command to state (publish relay/N/set, receive relay/N/state), %zu commands:\n", command.size());
        std::printf("  broker round trip (echo client)  median %8.1f us   p99 %8.1f us\n", echoSpread.median,
                    echoSpread.p99);
        std::printf("  bus time of one write            median %8.1f us   p99 %8.1f us\n", bus.median, bus.p99);
        std::printf("  command to state                 median %8.1f us   p99 %8.1f us\n", commandSpread.median,
                    commandSpread.p99);
        std::printf("  ratio to the floor               median %8.3f      p99 %8.3f      (target median <= 1.30)\n\n",
                    commandSpread.median / floorMedian, commandSpread.p99 / floorP99);

        // The wall clock is read before the first CPU figures and after the last, so its interval
        // encloses theirs. The prober stays connected but sends nothing meanwhile.
        const auto wall0 = Clock::now();
        const auto cpu0 = velmora::e2e::cpuTime(server.pid());
        const auto sched0 = velmora::e2e::scheduledTime(server.pid());
        std::this_thread::sleep_for(20s);  // keepalive, two input polls
        const auto cpu1 = velmora::e2e::cpuTime(server.pid());
        const auto sched1 = velmora::e2e::scheduledTime(server.pid());
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        // 0.1 s of CPU over 20 s is 0.5 %, a ratio of 1. With a 10 ms clock tick, one tick more or
        // less moves this by 0.05 %, so the finer schedstat figure is printed beside it.
        const double idle = 100.0 * std::chrono::duration<double>(cpu1 - cpu0).count() / wall;
        std::printf("idle CPU with the broker connected, over %.1f s:\n", wall);
        std::printf("  /proc/PID/stat       %7.3f %% of a core = %.3f x the target 0.5 %%\n", idle, idle / 0.5);
        // A negative reading means that the kernel keeps no such figure, and the line is left out.
        if (sched0.count() >= 0) {
            const double scheduled = 100.0 * std::chrono::duration<double>(sched1 - sched0).count() / wall;
            std::printf("  /proc/PID/schedstat  %7.3f %% of a core = %.3f x the target\n", scheduled, scheduled / 0.5);
        }
        // A high-water mark, so one reading at the end covers the whole run. It has to come before
        // terminate, because the /proc entry goes away with the process.
        const long peakKib = velmora::e2e::statusKib(server.pid(), "VmHWM");
        std::printf("\npeak RSS (VmHWM) after the run:\n  %.2f MB = %.3f x the target 16 MB\n",
                    static_cast<double>(peakKib) / 1024.0, static_cast<double>(peakKib) / 1024.0 / 16.0);
        server.terminate(5s);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mqtt bench: %s\n", error.what());
        return 1;
    }
}
