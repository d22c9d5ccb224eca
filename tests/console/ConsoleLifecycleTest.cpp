/*
 * Follows the console from start-up through accepting a client and ending the connection to
 * listening again, judged by the call logs of the fake socket and the simulated board. Each ending
 * tested here leads to the same restart, which closes the socket, sets up the board with the
 * relays off and listens once more. Timer2_Timer is the poll that carries out a pending kick and
 * also retries a listen that failed. After start() the socket's call log is empty but the board's
 * still holds the 48 start-up transactions, so a test that counts bus traffic has to allow for
 * them or clear them.
 */
#include "tests/console/ConsoleFixture.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using ConsoleLifecycle = ConsoleTest;
using Calls = std::vector<std::string>;

TEST_F(ConsoleLifecycle, StartUpInitialisesTheBoardSwitchesEveryRelayOffThenListensOnItsPort) {
    console.Form_Load();
    EXPECT_EQ(board.transactions().size(), 48u);  // Hw_Setup's forty, Port_ResetAll's eight
    // The log is compared in order, so the port has to be set before Listen. Unlike a restart, the
    // first start-up makes no Close call.
    EXPECT_EQ(socket.calls, (Calls{"setLocalPort 23", "Listen"}));
    EXPECT_TRUE(socket.listening);
    EXPECT_TRUE(console.listening());
    EXPECT_TRUE(relaysOn().empty());
    EXPECT_EQ(console.CursorRow(), 5);
    EXPECT_FALSE(console.KickPending());
    EXPECT_EQ(console.ScreenMode(), 0) << "no client yet";
    EXPECT_TRUE(socket.sends.empty());
    EXPECT_TRUE(diagnostics.str().empty());
}

// One socket both listens and serves, so it stops listening before it accepts, and no second
// client can be taken while the first is connected.
TEST_F(ConsoleLifecycle, AcceptClosesTheListenerAcceptsThenClearsAndDrawsTheBaseScreen) {
    start();
    socket.request(7, "127.0.0.1");
    EXPECT_EQ(socket.calls, (Calls{"Close", "Accept 7"}));
    EXPECT_FALSE(socket.listening);
    EXPECT_EQ(socket.sends, firstScreen("127.0.0.1"));
    EXPECT_EQ(console.ScreenMode(), 1);
    EXPECT_EQ(console.FloodWarnings(), 0);
}

enum class Ending { ClientCloses, ErrorWhileListening, ErrorWhileConnected, Kick };

struct EndingCase {
    const char* name;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ConsoleEndings : public ConsoleTest, public ::testing::WithParamInterface<EndingCase> {};

// The checks after the switch are shared, so a client leaving, a socket error and a kick must be
// indistinguishable afterwards. ErrorWhileListening skips the client set-up and covers the restart
// with nobody connected.
TEST_P(ConsoleEndings, EveryEndRestartsWithRelaysOffMarkerAtRow5AndListeningAgain) {
    const auto ending = GetParam().ending;
    start();
    if (ending != Ending::ErrorWhileListening) {
        socket.request(1, "127.0.0.1");
        moveTo(9);
        enter();  // channel 5 on
        ASSERT_EQ(relaysOn(), std::vector<int>{5});
    }
    if (ending == Ending::Kick) {
        // The Enter above left the count at 1; the tick clears it so that the floods to come start
        // from 0.
        console.Timer1_Timer();
        useUpWarnings();
        enter();
        enter();
        enter();
        ASSERT_TRUE(console.KickPending());
        // A relay has to be on before the ending, or finding them all off afterwards would prove
        // nothing.
        ASSERT_FALSE(relaysOn().empty());
    }
    socket.clearLog();
    board.clearLog();

    switch (ending) {
    case Ending::ClientCloses: socket.peerCloses(); break;
    case Ending::ErrorWhileListening:
    case Ending::ErrorWhileConnected: socket.fail(); break;
    case Ending::Kick: console.Timer2_Timer(); break;
    }

    // Both logs were cleared just before the ending, so these three calls and the 48 transactions
    // below are one complete restart and no more.
    EXPECT_EQ(socket.calls, (Calls{"Close", "setLocalPort 23", "Listen"}));
    EXPECT_TRUE(socket.listening);
    EXPECT_FALSE(socket.connected);
    EXPECT_EQ(board.transactions().size(), 48u);
    EXPECT_TRUE(relaysOn().empty());
    EXPECT_EQ(console.CursorRow(), 5);
    EXPECT_FALSE(console.KickPending());
    EXPECT_TRUE(socket.sends.empty()) << "nothing is said to a client on its way out";
    EXPECT_TRUE(diagnostics.str().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ConsoleEndings,
                         ::testing::Values(EndingCase{"ClientCloses", Ending::ClientCloses},
                                           EndingCase{"ErrorWhileListening", Ending::ErrorWhileListening},
                                           EndingCase{"ErrorWhileConnected", Ending::ErrorWhileConnected},
                                           EndingCase{"Kick", Ending::Kick}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// Checked once while listening and once with a client whose count stands at 2, one short of a
// flood. Neither state may make the poll close the socket or touch the board.
TEST_F(ConsoleLifecycle, KickPollWithoutAKickPendingDoesNothingListeningOrConnected) {
    start();
    console.Timer2_Timer();
    EXPECT_TRUE(socket.calls.empty());
    EXPECT_TRUE(board.transactions().size() == 48u) << "no bus traffic";

    socket.request(1, "127.0.0.1");
    enter();
    enter();
    socket.clearLog();
    board.clearLog();
    console.Timer2_Timer();
    EXPECT_TRUE(socket.calls.empty());
    EXPECT_TRUE(socket.sends.empty());
    EXPECT_TRUE(board.transactions().empty());
    EXPECT_TRUE(socket.connected);
}

// The dismissed flood gives the first client one warning, so the 0 seen by the second shows a
// reset. The count of 2 survives the restart, because only a tick or an arrow clears it in these
// tests.
TEST_F(ConsoleLifecycle, FloodCountCarriesOverToTheNextClientButFloodWarningsDoNot) {
    startAndConnect();
    floodOnceAndDismiss();
    enter();
    enter();
    socket.peerCloses();
    socket.request(2, "127.0.0.1");
    EXPECT_EQ(console.FloodWarnings(), 0);
    EXPECT_EQ(console.FloodCount(), 2);

    socket.clearLog();
    enter();  // the carried count makes this the third Enter of the period
    EXPECT_EQ(console.ScreenMode(), 0);
    // Index 3 follows the two status sends and the clear. Using at() makes a shorter log fail the
    // test by exception instead of reading past its end.
    EXPECT_EQ(socket.sends.at(3), "***warning***\r\n\r\n");
    EXPECT_EQ(console.FloodWarnings(), 1);
}

// The first client is kicked with all its warnings used up, so the second one's five show that its
// allowance starts afresh. Its fifth flood still only warns; a sixth would kick.
TEST_F(ConsoleLifecycle, EachNewClientMayBeWarnedFiveTimesBeforeItIsKicked) {
    startAndConnect();
    useUpWarnings();
    enter();
    enter();
    enter();
    console.Timer2_Timer();  // kicked
    socket.request(2, "127.0.0.1");
    for (int warning = 1; warning <= 5; ++warning) {
        floodOnceAndDismiss();
        EXPECT_EQ(console.FloodWarnings(), warning);
        EXPECT_FALSE(console.KickPending());
    }
}

struct PeerCase {
    const char* name;
    bool allowRemote;
    std::string address;
    // Whether the request is accepted; it also selects which half of the test body runs.
    bool served;
};

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

class ConsolePeers : public ConsoleTest, public ::testing::WithParamInterface<PeerCase> {};

// A refusal makes a single socket call and no Close, so the listener stays open, and nothing
// reaches the board or the screen. An accepted peer gets the clear and the 79 sends of the base
// screen, 80 in all.
TEST_P(ConsolePeers, OtherComputersAreRefusedWithNothingChangedUnlessRemoteAccessIsAllowed) {
    const auto& c = GetParam();
    policy.setAllowRemote(c.allowRemote);
    start();
    board.clearLog();
    socket.request(3, c.address);
    if (c.served) {
        EXPECT_EQ(socket.calls, (Calls{"Close", "Accept 3"}));
        EXPECT_EQ(socket.sends.size(), 80u);
        EXPECT_EQ(console.ScreenMode(), 1);
        return;
    }
    EXPECT_EQ(socket.calls, (Calls{"refuse 3"}));
    EXPECT_TRUE(socket.sends.empty());
    EXPECT_TRUE(socket.listening);
    EXPECT_TRUE(board.transactions().empty());
    EXPECT_EQ(console.ScreenMode(), 0);
    EXPECT_EQ(console.CursorRow(), 5);

    // The listener is still there for a local client.
    socket.clearLog();
    socket.request(4, "127.0.0.1");
    EXPECT_EQ(socket.calls, (Calls{"Close", "Accept 4"}));
}

// Without remote access only the two loopback forms are served. An IPv4 address mapped into IPv6
// is refused like the plain LAN address it holds.
INSTANTIATE_TEST_SUITE_P(Requests, ConsolePeers,
                         ::testing::Values(PeerCase{"LocalIpv4", false, "127.0.0.1", true},
                                           PeerCase{"LocalIpv6", false, "::1", true},
                                           PeerCase{"LanRefused", false, "192.168.1.20", false},
                                           PeerCase{"MappedLanRefused", false, "::ffff:192.168.1.20", false},
                                           PeerCase{"Ipv6Refused", false, "2001:db8::1", false},
                                           PeerCase{"EmptyRefused", false, "", false},
                                           PeerCase{"LanAllowed", true, "192.168.1.20", true},
                                           PeerCase{"Ipv6Allowed", true, "2001:db8::1", true}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// The failed restart reports once, then each poll sets the port and listens again without a word
// until one succeeds, which adds a single line. A retry leaves the board alone, since the restart
// has already switched the relays off.
TEST_F(ConsoleLifecycle, RestartThatCannotListenSaysWhyAndKickPollRetriesUntilItListens) {
    startAndConnect();
    socket.listenFailure = "address already in use";
    socket.peerCloses();
    EXPECT_FALSE(console.listening());
    EXPECT_EQ(console.listenError(), "address already in use");
    EXPECT_EQ(diagnostics.str(), "cannot listen on TCP port 23: address already in use; trying again\n");
    EXPECT_TRUE(relaysOn().empty()) << "the rest of the start-up still ran";

    socket.clearLog();
    console.Timer2_Timer();
    console.Timer2_Timer();
    EXPECT_EQ(socket.calls, (Calls{"setLocalPort 23", "Listen", "setLocalPort 23", "Listen"}));
    EXPECT_EQ(diagnostics.str(), "cannot listen on TCP port 23: address already in use; trying again\n")
        << "a failing retry stays quiet";

    socket.listenFailure.reset();
    socket.clearLog();
    board.clearLog();
    console.Timer2_Timer();
    EXPECT_TRUE(console.listening());
    EXPECT_TRUE(socket.listening);
    EXPECT_TRUE(board.transactions().empty()) << "a retry only listens";
    EXPECT_EQ(diagnostics.str(),
              "cannot listen on TCP port 23: address already in use; trying again\n"
              "listening on TCP port 23 again\n");

    // Once listening has succeeded the poll goes back to doing nothing, and the recovered listener
    // serves a client as usual.
    socket.clearLog();
    console.Timer2_Timer();
    EXPECT_TRUE(socket.calls.empty());
    socket.request(5, "127.0.0.1");
    EXPECT_EQ(console.ScreenMode(), 1);
}

// A failed restart writes to diagnostics, but a failed first start-up leaves the reason in
// listenError() for the caller to report.
TEST_F(ConsoleLifecycle, FirstStartUpThatCannotListenKeepsTheReasonAndWritesNothing) {
    socket.listenFailure = "";
    console.Form_Load();
    EXPECT_FALSE(console.listening());
    EXPECT_FALSE(console.listenError().empty());
    EXPECT_TRUE(diagnostics.str().empty());
}

// -1 and 65536 lie just outside 0 to 65535. Cut to 16 bits they would turn into 65535 and 0, so
// the constructor has to check the full 32-bit value before it uses the socket.
TEST(ConsoleConstruction, PortOutsideTcpRangeIsRefusedBeforeTouchingTheSocket) {
    for (const int32_t port : {-1, 65536, 100000}) {
        hardware::SimulatedBoard board;
        hardware::Hardware hardware{board, std::chrono::nanoseconds{0}};
        FakeSocket socket;
        std::ostringstream diagnostics;
        EXPECT_THROW(console::Console(socket, hardware, port, diagnostics), std::invalid_argument) << port;
        EXPECT_TRUE(socket.calls.empty());
    }
}

}  // namespace
}  // namespace velmora::testing
