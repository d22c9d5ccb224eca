// The built executable on --bus ppdev, against a stand-in parallel-port device
// that goes through the kernel's ioctl path: a FUSE file whose requests act on
// a simulated board. Mounting it needs root.

#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/StandInTest.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PpdevEndToEnd : public StandInTest {
protected:
    PpdevEndToEnd() : StandInTest(PARPORT_STANDIN, "parport0", "ppdev") {}

    ScratchDir scratch_;
};

TEST_F(PpdevEndToEnd, TheStartUpRunsThroughTheDeviceAndDownEnterSwitchesRelayTwo) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    // Taken before the process is started, so the reported time covers the launch as well as the
    // start-up traffic.
    const auto launched = Clock::now();
    ServerProcess& server = startServer(port);
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();
    const double startupMs = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();

    // A snapshot: later traffic shows up only after board() is called again, as is done after the
    // relay is switched.
    auto values = board();
    EXPECT_EQ(values["transactions"], "48");
    EXPECT_EQ(values["addresses"], startUpAddresses());
    EXPECT_EQ(values["timing-violations"], "0");
    EXPECT_EQ(values["bus-faults"], "0");
    // 3965 control writes, two control reads per bit of the 112 bytes sent,
    // one status read per acknowledge and per bit of the 36 bytes received.
    EXPECT_EQ(values["register-requests"], std::to_string(3965 + 2 * 8 * 112 + 112 + 8 * 36));
    // The eight expanders sit at 0x70, 0x72 and so on up to 0x7e. A set bit means the relay is
    // off, so 0xff is all eight of an expander's channels off.
    for (int i = 0; i < 8; ++i) {
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", 0x70 + 2 * i);
        EXPECT_EQ(latch(address), "0xff") << address;
    }
    // span-ns is in nanoseconds, so dividing by 1e6 gives milliseconds. The ratio printed below
    // compares it with 3965 writes at 5.05 us, about 20.0 ms; what exceeds 1 is the cost of the
    // requests themselves.
    const double spanMs = std::stod(values["span-ns"]) / 1e6;
    const double requests = std::stod(values["register-requests"]);
    std::printf(
        "ppdev through FUSE: launch to listening %.1f ms; start-up bus span %.1f ms = %.2f x 20.0 ms (3965 x 5.05 us);"
        " %.0f register requests, %.1f us each\n",
        startupMs, spanMs, spanMs / (3965 * 5.05e-3), requests, spanMs * 1e3 / requests);
    RecordProperty("startup_span_ms", std::to_string(spanMs));

    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string screen = firstScreen("127.0.0.1");
    ASSERT_EQ(client.readCount(screen.size(), 3s), screen);
    client.send(kDown);
    // The marker starts on row 5, which is channel 1, so one step down to row 6 selects channel 2.
    const std::string move = markerMove(5, 6);
    ASSERT_EQ(client.readCount(move.size(), 3s), move);
    client.send("\r");
    const std::string status = statusLine(2, true);
    ASSERT_EQ(client.readCount(status.size(), 3s), status);

    // 0xfd is 1111 1101: bit 1 alone is cleared, which is channel 2 switched on with its seven
    // neighbours left as they were.
    EXPECT_EQ(latch("0x70"), "0xfd");
    values = board();
    // 48 from the start-up plus nine for the key presses; drawing the screen adds nothing.
    EXPECT_EQ(values["transactions"], "57") << "eight reads and one write";
    EXPECT_EQ(values["timing-violations"], "0");
    EXPECT_EQ(server.stderrText(), "velmora: listening on TCP port " + std::to_string(port) + "\n");
}

TEST_F(PpdevEndToEnd, ASecondServerOnTheSameDeviceIsRefusedWithExitTwoNamingIt) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    ServerProcess& first = startServer(port);
    ASSERT_TRUE(first.waitListening(port, 10s)) << first.stderrText();

    // A different TCP port, so that the refusal can come only from the device and not from a port
    // already taken.
    const std::uint16_t other = freeTcpPort();
    ServerProcess& second = startServer(other);
    EXPECT_EQ(second.waitExit(10s), 2);
    EXPECT_EQ(second.stderrText(), "velmora: cannot claim " + device_ +
                                       " (PPCLAIM): No such device or address; the port is in use: unload the "
                                       "lp module or stop the other program\n");
    // Still the first server's start-up alone; a second one that had got through would have added
    // its own transactions.
    EXPECT_EQ(board()["transactions"], "48") << "the refused one moved no line";

    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string screen = firstScreen("127.0.0.1");
    EXPECT_EQ(client.readCount(screen.size(), 3s), screen) << "the first keeps serving";
}

TEST_F(PpdevEndToEnd, ASilentExpanderIsNamedAtStartUpAndItsChannelStaysOffAfterEnter) {
    // Silences the second expander, which carries channels 9 to 16.
    mountStandIn({"0x72"});
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    ServerProcess& server = startServer(port);
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();
    // A missing expander is a warning, not an error: the server goes on to listen, and both lines
    // are compared in full.
    EXPECT_EQ(server.stderrText(),
              "velmora: expander 0x72 (channels 9-16) did not answer: is the board connected and powered?\n"
              "velmora: listening on TCP port " +
                  std::to_string(port) + "\n");

    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string screen = firstScreen("127.0.0.1");
    ASSERT_EQ(client.readCount(screen.size(), 3s), screen);
    // Eight steps take the marker from row 5 to row 13, which is channel 9 (row minus 4), the
    // first on the silent expander. Each move is read back before the next key, so the replies
    // cannot run together.
    for (int row = 5; row < 13; ++row) {
        client.send(kDown);
        const std::string move = markerMove(row, row + 1);
        ASSERT_EQ(client.readCount(move.size(), 3s), move);
    }
    client.send("\r");
    // Enter asks for the channel to go on; the status line must report the state as it is, not as
    // it was requested.
    const std::string status = statusLine(9, false);
    EXPECT_EQ(client.readCount(status.size(), 3s), status) << "channel 9 is still off";
    EXPECT_EQ(latch("0x72"), "0xff");
}

TEST_F(PpdevEndToEnd, ADeviceLostAfterTheStartEndsTheServerWithOneLineAndExitStatusOne) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    ServerProcess& server = startServer(port);
    ASSERT_TRUE(server.waitListening(port, 10s)) << server.stderrText();
    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string screen = firstScreen("127.0.0.1");
    ASSERT_EQ(client.readCount(screen.size(), 3s), screen);

    // Only ioctls fail from here on, so the device file can still be opened for the probe below.
    ASSERT_EQ(::kill(standIn_.process().pid(), SIGUSR1), 0);
    // The signal lands on one of the stand-in's threads in its own time: the
    // device counts as pulled once a request of ours fails with ENODEV.
    const int probe = ::open(device_.c_str(), O_RDWR);
    ASSERT_GE(probe, 0) << device_;
    const auto deadline = Clock::now() + 3s;
    unsigned char status = 0;
    // The errno test matters: a request that fails for another reason does not mean that the
    // device is gone. The deadline keeps the loop from running on forever if the signal has no
    // effect.
    while (!(::ioctl(probe, PPRSTATUS, &status) == -1 && errno == ENODEV) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ::close(probe);
    // Enter makes the server use the port again, and that is when it meets the loss.
    client.send("\r");
    // A device lost while running ends with status 1, unlike the refusals at start-up, which end
    // with 2.
    EXPECT_EQ(server.waitExit(5s), 1);
    EXPECT_EQ(server.stderrText(), "velmora: listening on TCP port " + std::to_string(port) +
                                       "\nvelmora: lost the parallel port " + device_ +
                                       ": PPWCONTROL failed: No such device\n");
    // The client must see its connection end and not be left hanging on a dead server.
    EXPECT_TRUE(client.waitClosed(3s));
}

TEST_F(PpdevEndToEnd, AUserWithoutAccessToTheDeviceIsToldToJoinGroupLp) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists("/usr/sbin/runuser")) GTEST_SKIP() << "no runuser to run as another user";
    ScratchDir copy;
    std::string failure;
    const std::vector<std::string> arguments = asNobody(copy, failure);
    // An empty list means that the set-up failed, with the reason in failure.
    ASSERT_FALSE(arguments.empty()) << failure;
    // The program started here is runuser, and the server's own command line is among its
    // arguments.
    ServerProcess server(arguments, {}, "/usr/sbin/runuser");
    EXPECT_EQ(server.waitExit(10s), 2);
    EXPECT_EQ(server.stderrText(),
              "velmora: cannot open " + device_ + ": Permission denied; add the user to group lp (and log in again)\n");
}

// The default device id carries the device file's name; one that makes no id
// is refused before the broker is tried, as a setting one can fix.
TEST_F(PpdevEndToEnd, WithMqttADeviceWhoseNameMakesNoDeviceIdIsRefusedWithExitTwoSayingToGiveMqttId) {
    mountStandIn();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::filesystem::path named = scratch_.path() / "par port";
    // The link leads to the working device, so only the space in its name can cause the refusal.
    std::filesystem::create_symlink(device_, named);
    // Built directly because --bus must name the link instead of device_. The vector owns the
    // server through a unique_ptr, so the reference stays valid if the vector grows.
    ServerProcess& server = *servers_.emplace_back(std::make_unique<ServerProcess>(
        std::vector<std::string>{"--headless", "--port", std::to_string(freeTcpPort()), "--bus",
                                 "ppdev:" + named.string(), "--mqtt", "mqtt://localhost"}));
    EXPECT_EQ(server.waitExit(10s), 2);
    const std::string said = server.stderrText();
    // The first newline must be the last character, so the refusal is all that was printed and no
    // listening line came with it.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_EQ(said.rfind("velmora: mqtt: the board's default name velmora-", 0), 0u) << said;
    EXPECT_NE(said.find("give it one with --mqtt-id ID"), std::string::npos) << said;
}

}  // namespace
}  // namespace velmora::e2e
