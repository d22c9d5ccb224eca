// The built executable on --bus i2c:DEVICE, against a stand-in I2C adapter
// that goes through the kernel's own ioctl, read and write paths: a FUSE file
// whose transfers reach the simulated board's devices. Mounting it needs root.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bitset>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/Topics.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/StandInTest.h"
#include "tests/mqtt/Broker.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Until `done` holds, or the time runs out; whether it held.
bool within(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string lostLine(const std::string& device) {
    return "velmora: lost the I2C adapter " + device +
           ": No such device; nothing on its bus answers until it is back (a USB adapter: plug it in again)\n";
}

// What a start-up with nobody answering says: each device once, in the order
// the start-up meets them.
std::string nobodyAnswered() {
    std::string text;
    for (int i = 0; i < 8; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "velmora: expander 0x%02x (channels %d-%d) did not answer", 0x70 + 2 * i,
                      8 * i + 1, 8 * i + 8);
        text += std::string(line) + ": is the board connected and powered?\n";
    }
    for (int c = 0; c < 4; ++c) {
        char line[96];
        std::snprintf(line, sizeof line, "velmora: DAC 0x%02x (settings %d-%d) did not answer", 0x40 + 2 * c, 8 * c + 1,
                      8 * c + 8);
        text += std::string(line) + ": is the board connected and powered?\n";
    }
    for (int c = 0; c < 4; ++c) {
        char line[112];
        std::snprintf(line, sizeof line, "velmora: A/D converter 0x%02x (inputs %d-%d, output %d) did not answer",
                      0x90 + 2 * c, 4 * c + 1, 4 * c + 4, c + 1);
        text += std::string(line) + ": is the board connected and powered?\n";
    }
    return text;
}

class I2cDevEndToEnd : public StandInTest {
protected:
    I2cDevEndToEnd() : StandInTest(I2C_STANDIN, "i2c-1", "i2c") {}

    // A client served its first screen.
    TcpClient servedClient(std::uint16_t port) {
        TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
        const std::string screen = firstScreen("127.0.0.1");
        EXPECT_EQ(client.readCount(screen.size(), 3s), screen);
        return client;
    }

    std::string relaysOn() const { return board()["relays-on"]; }

    // Sends a signal to the stand-in and waits until its board file says so.
    void signalStandIn(int signal, const std::string& pulled) {
        ASSERT_EQ(::kill(standIn_.process().pid(), signal), 0);
        // The handler only sets a flag; the next request follows it.
        ASSERT_TRUE(within(3s, [&] { return board()["pulled"] == pulled; })) << "pulled " << board()["pulled"];
    }
};

TEST_F(I2cDevEndToEnd, TheStartUpRunsThroughTheAdapterAndDownEnterSwitchesRelayTwo) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    const auto launched = Clock::now();
    ServerProcess& server = startServer(port);
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();
    const double startupMs = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
    std::printf("i2c-dev through FUSE: launch to listening %.1f ms\n", startupMs);

    auto values = board();
    EXPECT_EQ(values["transfers"], "48");
    EXPECT_EQ(values["addresses"], startUpAddresses()) << "the same transactions as on the parallel port";
    EXPECT_EQ(values["unanswered"], "0");
    // An I2C_SLAVE and one read or write each, and I2C_FUNCS once.
    EXPECT_EQ(values["requests"], std::to_string(2 * 48 + 1));
    for (int i = 0; i < 8; ++i) {
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", 0x70 + 2 * i);
        EXPECT_EQ(latch(address), "0xff") << address;
    }
    EXPECT_EQ(values["relays-on"], "");

    TcpClient client = servedClient(port);
    client.send(kDown);
    const std::string move = markerMove(5, 6);
    ASSERT_EQ(client.readCount(move.size(), 3s), move);
    client.send("\r");
    const std::string status = statusLine(2, true);
    ASSERT_EQ(client.readCount(status.size(), 3s), status);

    EXPECT_EQ(latch("0x70"), "0xfd");
    EXPECT_EQ(relaysOn(), "2");
    EXPECT_EQ(board()["transfers"], "57") << "eight reads and one write";
    EXPECT_EQ(server.stderrText(), "velmora: listening on TCP port " + std::to_string(port) + "\n");
}

TEST_F(I2cDevEndToEnd, ASilentExpanderIsNamedAtStartUpAndItsChannelStaysOffAfterEnter) {
    mountStandIn({"0x72"});
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    ServerProcess& server = startServer(port);
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();
    EXPECT_EQ(server.stderrText(),
              "velmora: expander 0x72 (channels 9-16) did not answer: is the board connected and powered?\n"
              "velmora: listening on TCP port " +
                  std::to_string(port) + "\n");

    TcpClient client = servedClient(port);
    for (int row = 5; row < 13; ++row) {
        client.send(kDown);
        const std::string move = markerMove(row, row + 1);
        ASSERT_EQ(client.readCount(move.size(), 3s), move);
    }
    client.send("\r");
    const std::string status = statusLine(9, false);
    EXPECT_EQ(client.readCount(status.size(), 3s), status) << "channel 9 is still off";
    EXPECT_EQ(latch("0x72"), "0xff");
    EXPECT_EQ(relaysOn(), "");
}

// Floods until the console kicks the client: Enters on channel 1, ESC after
// every warning. `on` is what the base screen shows.
void floodUntilKicked(TcpClient& client, std::bitset<16> on) {
    for (int enter = 0; enter < 60; ++enter) {
        client.send("\r");
        on.flip(0);
        ASSERT_EQ(client.readCount(statusLine(1, on[0]).size(), 2s), statusLine(1, on[0]));
        // A flood's screen goes out with the status line, in the same handler.
        if (client.readUntil(kClearScreen, 150ms).empty()) continue;
        if (client.readCount(3, 1s) == "out") return;  // the kick text
        ASSERT_NE(client.readUntil(kWarningEnd, 1s).find(kWarningEnd), std::string::npos);
        client.send(kEsc);
        const std::string back = std::string(kClearScreen) + baseScreen("127.0.0.1", 5, on);
        ASSERT_EQ(client.readCount(back.size(), 2s), back);
    }
    FAIL() << "no kick after 60 Enters";
}

TEST_F(I2cDevEndToEnd, TheRelaysGoOffAtEveryEndOfAConnection) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    ServerProcess& server = startServer(port, {"--idle-timeout", "2"});
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();

    struct End {
        const char* how;
        std::function<void(TcpClient&)> end;
    };
    const std::vector<End> ends = {
        {"the client closes", [](TcpClient& client) { client.close(); }},
        {"the client resets", [](TcpClient& client) { client.reset(); }},
        {"the idle timeout ends it", [](TcpClient& client) { EXPECT_TRUE(client.waitClosed(5s)); }},
        {"a flood kick ends it",
         [](TcpClient& client) {
             floodUntilKicked(client, 0b11);
             EXPECT_TRUE(client.waitClosed(5s));
         }},
    };
    for (const End& end : ends) {
        SCOPED_TRACE(end.how);
        TcpClient client = servedClient(port);
        client.send("\r");
        ASSERT_EQ(client.readCount(statusLine(1, true).size(), 3s), statusLine(1, true));
        client.send(kDown);
        ASSERT_EQ(client.readCount(markerMove(5, 6).size(), 3s), markerMove(5, 6));
        client.send("\r");
        ASSERT_EQ(client.readCount(statusLine(2, true).size(), 3s), statusLine(2, true));
        client.send(kUp);
        ASSERT_EQ(client.readCount(markerMove(6, 5).size(), 3s), markerMove(6, 5));
        ASSERT_EQ(relaysOn(), "1 2");

        end.end(client);
        EXPECT_TRUE(within(5s, [&] { return relaysOn().empty(); })) << "still on: " << relaysOn();
        EXPECT_EQ(latch("0x70"), "0xff");
    }
    EXPECT_FALSE(server.waitExit(0ms)) << server.stderrText();
}

TEST_F(I2cDevEndToEnd, MqttSwitchesChannels17To64OnTheAdapterUnderTheBoardsDefaultNameAndAConsoleEndLeavesThem) {
    if (!mqtt::testing::brokerToolsInstalled()) {
        GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
    }
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    mqtt::testing::Broker broker({.notPort = port});
    ServerProcess& server = startServer(port, {"--mqtt", broker.url()});
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();
    ASSERT_TRUE(within(10s, [&] { return server.stderrText().find("mqtt: connected") != std::string::npos; }))
        << server.stderrText();

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string id = mqtt::defaultDeviceId(host, "i2c-1");
    EXPECT_NE(server.stderrText().find("mqtt: the board is " + id + " on "), std::string::npos)
        << "named after the adapter: " << server.stderrText();

    mqtt::testing::TestClient home(broker, "home-assistant");
    // Once it tells a state, it hears commands.
    const std::string state = "velmora/" + id + "/relay/17/state";
    home.subscribe(state);
    ASSERT_TRUE(mqtt::testing::spinUntil([&] { return home.last(state).has_value(); }, 10s, home));
    EXPECT_EQ(home.last(state)->payload, "OFF");
    for (const int channel : {17, 40, 64}) {
        home.publish("velmora/" + id + "/relay/" + std::to_string(channel) + "/set", "ON");
    }
    EXPECT_TRUE(mqtt::testing::spinUntil([&] { return relaysOn() == "17 40 64"; }, 10s, home)) << relaysOn();
    EXPECT_EQ(latch("0x74"), "0xfe");
    EXPECT_EQ(latch("0x78"), "0x7f");
    EXPECT_EQ(latch("0x7e"), "0x7f");
    home.publish("velmora/" + id + "/relay/40/set", "OFF");
    EXPECT_TRUE(mqtt::testing::spinUntil([&] { return relaysOn() == "17 64"; }, 10s, home)) << relaysOn();

    // The console's channels go off at the end of its connection; MQTT's stay.
    TcpClient client = servedClient(port);
    client.send("\r");
    ASSERT_EQ(client.readCount(statusLine(1, true).size(), 3s), statusLine(1, true));
    EXPECT_EQ(relaysOn(), "1 17 64");
    client.close();
    EXPECT_TRUE(within(5s, [&] { return relaysOn() == "17 64"; })) << relaysOn();
}

TEST_F(I2cDevEndToEnd, APulledAdapterIsOneLineNamingItTheConsoleKeepsServingAndAStartUpAfterItIsBackFindsIt) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    ServerProcess& server = startServer(port);
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();
    const std::string listening = "velmora: listening on TCP port " + std::to_string(port) + "\n";
    {
        TcpClient client = servedClient(port);
        client.send("\r");
        ASSERT_EQ(client.readCount(statusLine(1, true).size(), 3s), statusLine(1, true));

        signalStandIn(SIGUSR1, "yes");
        client.send("\r");
        EXPECT_EQ(client.readCount(statusLine(1, true).size(), 3s), statusLine(1, true))
            << "the relay cannot be switched off: the table keeps what the expander holds";
        EXPECT_TRUE(server.saidLineWithin("velmora: lost the I2C adapter", 3s)) << server.stderrText();
        EXPECT_EQ(server.stderrText(), listening + lostLine(device_));
        client.send(kDown);
        EXPECT_EQ(client.readCount(markerMove(5, 6).size(), 3s), markerMove(5, 6)) << "it keeps serving";
    }
    // The start-up at the end of that connection finds nobody, and the
    // console serves the next client all the same, with channel 1 as it is:
    // on, as nothing could switch it off.
    {
        TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
        const std::string screen = kClearScreen + baseScreen("127.0.0.1", 5, 0b1);
        EXPECT_EQ(client.readCount(screen.size(), 3s), screen);
        EXPECT_EQ(server.stderrText(), listening + lostLine(device_) + nobodyAnswered())
            << "the adapter is said lost once";

        signalStandIn(SIGUSR2, "no");
        EXPECT_EQ(latch("0x70"), "0xfe") << "nothing reached the board while it was pulled";
    }
    // Plugged in again: the start-up after the next connection opens it anew.
    TcpClient client = servedClient(port);
    EXPECT_EQ(server.stderrText(),
              listening + lostLine(device_) + nobodyAnswered() + "velmora: the I2C adapter " + device_ + " is back\n");
    EXPECT_EQ(latch("0x70"), "0xff");
    client.send("\r");
    ASSERT_EQ(client.readCount(statusLine(1, true).size(), 3s), statusLine(1, true));
    EXPECT_EQ(relaysOn(), "1");
    EXPECT_FALSE(server.waitExit(0ms));
}

TEST_F(I2cDevEndToEnd, AUserWithoutAccessToTheAdapterIsToldToJoinGroupI2c) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists("/usr/sbin/runuser")) GTEST_SKIP() << "no runuser to run as another user";
    ScratchDir copy;
    std::string failure;
    const std::vector<std::string> arguments = asNobody(copy, failure);
    ASSERT_FALSE(arguments.empty()) << failure;
    ServerProcess server(arguments, {}, "/usr/sbin/runuser");
    EXPECT_EQ(server.waitExit(10s), 2);
    EXPECT_EQ(server.stderrText(), "velmora: cannot open " + device_ +
                                       ": Permission denied; add the user to group i2c (and log in again)\n");
}

// Through the kernel, without the stand-in: what the program says of a
// device it cannot use as an adapter, before it listens.
TEST(I2cDevProgram, ADeviceThatIsNoAdapterEndsTheStartWithExitTwoAndOneLineSayingWhatToDo) {
    ScratchDir scratch;
    struct Case {
        std::string device;
        std::string said;
    };
    const std::string missing = (scratch.path() / "i2c-9").string();
    const std::vector<Case> cases = {
        {missing, "velmora: cannot open " + missing +
                      ": No such file or directory; load the i2c-dev module (modprobe i2c-dev), on a Raspberry Pi "
                      "turn I2C on (raspi-config, or dtparam=i2c_arm=on in config.txt), and name the adapter with "
                      "--bus i2c:/dev/i2c-N (i2cdetect -l lists them)\n"},
        {"/dev/null",
         "velmora: cannot use /dev/null: it is not an I2C adapter (Inappropriate ioctl for device); "
         "name one with --bus i2c:/dev/i2c-N (i2cdetect -l lists them)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const std::uint16_t port = freeTcpPort();
        ServerProcess server({"--headless", "--port", std::to_string(port), "--bus", "i2c:" + c.device});
        EXPECT_EQ(server.waitExit(10s), 2);
        EXPECT_EQ(server.stderrText(), c.said);
    }
}

}  // namespace
}  // namespace velmora::e2e
