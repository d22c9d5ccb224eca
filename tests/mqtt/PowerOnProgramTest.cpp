// The executable with --power-on and a real mosquitto: what MQTT set comes
// back after the process is killed, and nothing comes back otherwise.

#include "app/PowerOnState.h"
#include "tests/mqtt/TextCount.h"
#include "tests/e2e/Harness.h"
#include "tests/mqtt/Broker.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using app::PowerOnState;
using e2e::I2cTransfer;
using e2e::ScratchDir;
using e2e::ServerProcess;
using testing::Broker;
using testing::TestClient;

constexpr const char* kBoard = "velmora-power-on";
constexpr int kExpander20 = 0x74;  // channels 17-24
constexpr int kDacChip5 = 0x40;    // settings 1-8

using testing::countLines;

std::string topic(const std::string& rest) { return std::string("velmora/") + kBoard + "/" + rest; }

// Relay 20 on and DAC setting 5 at 42, the rest off and 0.
PowerOnState relay20AndDac5() {
    PowerOnState state;
    state.relays[20 - PowerOnState::kFirstChannel] = true;
    state.dac[5 - 1] = 42;
    return state;
}

// The bytes of the last write to `address` on the traced bus; empty if none.
std::vector<int> lastWrite(const std::filesystem::path& trace, int address) {
    std::vector<int> data;
    for (const I2cTransfer& transfer : e2e::decodeTrace(trace)) {
        if (transfer.address == address) {
            data = transfer.data;
        }
    }
    return data;
}

class PowerOnProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::brokerToolsInstalled() || !e2e::commandExists("sigrok-cli")) {
            GTEST_SKIP() << "needs mosquitto, openssl and sigrok-cli (scripts/setup --test installs them)";
        }
        std::filesystem::create_directory(stateDir);
    }
    std::vector<std::string> arguments(const std::vector<std::string>& more) const {
        std::vector<std::string> all = {"--headless", "--port",      std::to_string(port),
                                        "--mqtt",     broker->url(), "--mqtt-id",
                                        kBoard,       "--trace",     trace.string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    std::vector<std::string> restore() const { return arguments({"--power-on", "restore", "--state-dir", stateDir}); }
    std::filesystem::path file() const { return app::powerOnStateFile(stateDir); }
    std::optional<PowerOnState> onDisk() const { return app::readPowerOnState(file()).state; }
    // Waits until the broker has the board's state on `what` as `payload`.
    bool waitState(TestClient& home, const std::string& what, const std::string& payload) const {
        return testing::spinUntil(
            [&] {
                const auto last = home.last(topic(what));
                return last && last->payload == payload;
            },
            10s, home);
    }
    bool waitOnDisk(const PowerOnState& state) const {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (onDisk() != state && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        return onDisk() == state;
    }
    void expectAllOffOnTheBusAndOnTheBroker(ServerProcess& server) {
        TestClient home(*broker, "home-assistant");
        home.subscribe(topic("#"));
        EXPECT_TRUE(waitState(home, "relay/20/state", "OFF")) << server.stderrText();
        EXPECT_TRUE(waitState(home, "dac/5", "0")) << server.stderrText();
        EXPECT_EQ(lastWrite(trace, kExpander20), std::vector<int>{0xFF}) << "every relay released";
        const std::vector<int> dac = lastWrite(trace, kDacChip5);
        ASSERT_EQ(dac.size(), 9u);
        EXPECT_EQ(dac[5], 0);
    }

    uint16_t port = e2e::freeTcpPort();
    ScratchDir scratch;
    std::string stateDir = (scratch.path() / "state").string();
    std::filesystem::path trace = scratch.path() / "bus.vcd";
    std::optional<Broker> broker{std::in_place, Broker::Options{.notPort = port}};
};

TEST_F(PowerOnProgram, WithRestoreWhatMqttSetComesBackOnTheBusAndTheBrokerAfterAKill) {
    {
        ServerProcess first(restore());
        ASSERT_TRUE(first.saidLineWithin("velmora: mqtt: connected", 10s)) << first.stderrText();
        TestClient home(*broker, "home-assistant");
        home.subscribe(topic("#"));
        ASSERT_TRUE(waitState(home, "relay/20/state", "OFF")) << first.stderrText();
        home.publish(topic("relay/20/set"), "ON");
        home.publish(topic("dac/5/set"), "42");
        ASSERT_TRUE(waitState(home, "relay/20/state", "ON")) << first.stderrText();
        ASSERT_TRUE(waitState(home, "dac/5", "42")) << first.stderrText();
        ASSERT_TRUE(waitOnDisk(relay20AndDac5())) << first.stderrText();
        ::kill(first.pid(), SIGKILL);
        EXPECT_EQ(first.waitExit(5s), -1);
        EXPECT_NE(first.stderrText().find("velmora: power-on: there is no state file " + file().string() + " yet"),
                  std::string::npos)
            << first.stderrText();
    }
    // A broker that retained nothing: what it hears now is the second run's.
    broker->stop();
    broker->start();
    std::filesystem::remove(trace);

    ServerProcess second(restore());
    TestClient home(*broker, "home-assistant");
    home.subscribe(topic("#"));
    EXPECT_TRUE(waitState(home, "relay/20/state", "ON")) << second.stderrText();
    EXPECT_TRUE(waitState(home, "dac/5", "42")) << second.stderrText();
    EXPECT_TRUE(waitState(home, "relay/21/state", "OFF"));
    EXPECT_TRUE(waitState(home, "dac/6", "0"));
    EXPECT_NE(second.stderrText().find("velmora: power-on: restored from " + file().string() +
                                       ": relays 20 on, 1 DAC settings and analog outputs above 0\n"),
              std::string::npos)
        << second.stderrText();

    EXPECT_EQ(lastWrite(trace, kExpander20), std::vector<int>{0xF7}) << "relay 20's pin low, the rest released";
    const std::vector<int> dac = lastWrite(trace, kDacChip5);
    ASSERT_EQ(dac.size(), 9u);
    EXPECT_EQ(dac[5], 42);
    EXPECT_EQ(std::count(dac.begin() + 1, dac.end(), 0), 7);
    EXPECT_EQ(second.terminate(10s), 0);
}

TEST_F(PowerOnProgram, ADamagedStateFileMeansAllOffAndOneLineNamingItAndWhatWasWrong) {
    std::string bytes = app::formatPowerOnState(relay20AndDac5());
    bytes.replace(bytes.find(" 42 "), 4, " 43 ");
    std::ofstream(file()) << bytes;
    ServerProcess server(restore());
    ASSERT_TRUE(server.saidLineWithin("velmora: mqtt: connected", 10s)) << server.stderrText();
    expectAllOffOnTheBusAndOnTheBroker(server);
    const std::string said = server.stderrText();
    EXPECT_EQ(countLines(said), 4u) << said;  // that line, the board's name, listening, connected
    EXPECT_NE(said.find("velmora: power-on: cannot take the state file " + file().string() +
                        ": its checksum does not match its values: a byte was changed; channels 17-64, the DACs and "
                        "the analog outputs start off and 0\n"),
              std::string::npos)
        << said;
}

TEST_F(PowerOnProgram, ByDefaultEverythingStartsOffWhateverTheServicesStateDirectoryHolds) {
    ASSERT_EQ(app::writePowerOnState(stateDir, relay20AndDac5()), "");
    ServerProcess server(arguments({}), {"STATE_DIRECTORY=" + stateDir});
    ASSERT_TRUE(server.saidLineWithin("velmora: mqtt: connected", 10s)) << server.stderrText();
    expectAllOffOnTheBusAndOnTheBroker(server);
    EXPECT_FALSE(std::filesystem::exists(file())) << "a later restore must not bring back an older state";
}

TEST_F(PowerOnProgram, TheLastChangeBeforeACleanStopIsKept) {
    ServerProcess server(restore());
    ASSERT_TRUE(server.saidLineWithin("velmora: mqtt: connected", 10s)) << server.stderrText();
    TestClient home(*broker, "home-assistant");
    home.subscribe(topic("#"));
    ASSERT_TRUE(waitState(home, "relay/20/state", "OFF")) << server.stderrText();
    home.publish(topic("relay/20/set"), "ON");
    home.publish(topic("dac/5/set"), "42");
    ASSERT_TRUE(waitState(home, "dac/5", "42")) << server.stderrText();
    ASSERT_TRUE(waitState(home, "relay/20/state", "ON")) << server.stderrText();
    home.publish(topic("analog-out/2/set"), "200");
    ASSERT_TRUE(waitState(home, "analog-out/2", "200")) << server.stderrText();
    EXPECT_EQ(server.terminate(10s), 0);
    PowerOnState last = relay20AndDac5();
    last.outputs[2 - 1] = 200;
    EXPECT_EQ(onDisk(), last);
}

TEST_F(PowerOnProgram, RestoreThatCannotKeepItsStateEndsItWithStatusTwoAndOneLine) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::string gone = (scratch.path() / "gone").string();
    const std::vector<Case> cases = {
        {"without MQTT",
         {"--headless", "--port", std::to_string(port), "--power-on", "restore", "--state-dir", stateDir},
         "velmora: --power-on: restore only with --mqtt URL"},
        {"without a state directory", arguments({"--power-on", "restore"}),
         "velmora: --power-on restore: no state directory"},
        {"a state directory that is not there", arguments({"--power-on", "restore", "--state-dir", gone}),
         "velmora: --state-dir " + gone + ": cannot write there: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server(c.arguments);
        EXPECT_EQ(server.waitExit(5s), 2);
        const std::string said = server.stderrText();
        EXPECT_EQ(countLines(said), 1u) << said;
        EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
    }
}

}  // namespace
}  // namespace velmora::mqtt
