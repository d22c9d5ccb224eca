// Input that is not a person at a terminal: HTTP requests and TLS handshakes,
// clients that never read or never speak, peers from networks let in by name.

#include "tests/console/ConsoleFixture.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using Chunks = std::vector<std::string>;

// Hw_Setup's forty and Port_ResetAll's eight: a restart's bus traffic, no toggle.
constexpr std::size_t kRestartTransactions = 48;
// A restart as the socket sees it: the client is closed, the port set again, and listening begins
// anew. The order is compared too.
const Calls kRestart = {"Close", "setLocalPort 23", "Listen"};

// Adds to the console rig the means to feed input in pieces and the check for a client that was
// dropped.
class ConsoleHostileInput : public ConsoleTest {
protected:
    // Every chunk in turn; the sends, calls and bus traffic of the last one
    // are what stays in the logs.
    void receiveAll(const Chunks& chunks) {
        for (const auto& chunk : chunks) {
            socket.clearLog();
            board.clearLog();
            socket.receive(chunk);
        }
    }
    // Compares whole logs, so the caller has to clear them just before the step that should drop
    // the client. The exact number of transactions also proves that no Enter in the input was
    // acted on: a toggle would add nine.
    void expectRestartedWithEveryRelayOff() {
        EXPECT_EQ(socket.calls, kRestart);
        EXPECT_TRUE(socket.sends.empty()) << "nothing more is said to a dropped client";
        EXPECT_EQ(board.transactions().size(), kRestartTransactions);
        EXPECT_TRUE(relaysOn().empty());
        EXPECT_FALSE(socket.connected);
        EXPECT_TRUE(socket.listening);
        // Row 5 is the row of channel 1, where the next client begins.
        EXPECT_EQ(console.CursorRow(), 5);
        EXPECT_EQ(console.peer(), "");
    }
};

// One connection's opening data, cut as it arrives. The last chunk is the one that must settle
// what the client is; those before it have to leave the question open.
struct RequestCase {
    const char* name;
    Chunks chunks;
    // Chooses which of the two messages is expected, not how the data is sent.
    bool tls = false;
};

// gtest finds this through the namespace of its argument and prints the name in place of the raw
// bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// The fixture is a Test already, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class ConsoleHttpRequests : public ConsoleHostileInput, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ConsoleHttpRequests, AConnectionThatBeginsWithARequestLineIsDroppedBeforeAnyByteActs) {
    startAndConnect("127.0.0.1");
    const auto& chunks = GetParam().chunks;
    // Runs over all chunks but the last. A case of a single chunk skips the loop and goes straight
    // to the drop.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        socket.clearLog();
        socket.receive(chunks[i]);
        EXPECT_TRUE(socket.sends.empty()) << "a part of a request line is held: " << i;
        EXPECT_TRUE(socket.connected);
    }
    // Cleared again so that the logs hold nothing but what the last chunk sets off, as the check
    // below requires.
    socket.clearLog();
    board.clearLog();
    socket.receive(chunks.back());

    expectRestartedWithEveryRelayOff();
    EXPECT_EQ(diagnostics.str(), GetParam().tls
                                     ? "closed the connection from 127.0.0.1: it began a TLS handshake (https); "
                                       "this port serves a telnet console\n"
                                     : "closed the connection from 127.0.0.1: it sent an HTTP request; this "
                                       "port serves a telnet console\n");
}

// The hello strings carry their length because they contain zero bytes, at which a plain literal
// would end. Cutting one after its first byte shows that 0x16 alone is held and not yet judged.
INSTANTIATE_TEST_SUITE_P(
    Requests, ConsoleHttpRequests,
    ::testing::Values(
        RequestCase{"BrowserGet", {"GET / HTTP/1.1\r\nHost: 127.0.0.1:2323\r\nUser-Agent: Mozilla/5.0\r\n\r\n"}},
        RequestCase{"CorsPreflight",
                    {"OPTIONS / HTTP/1.1\r\nOrigin: http://page.example\r\n"
                     "Access-Control-Request-Method: PUT\r\n\r\n"}},
        RequestCase{"FormPostWithEntersInItsBody", {"POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\n\r\n\r\n\r\n"}},
        RequestCase{"SplitInsideTheMethod", {"GE", "T / HTTP/1.1\r\n\r\n"}},
        RequestCase{"SplitByteByByteUpToTheVersion",
                    {"P", "U", "T", " ", "/", " ", "H", "T", "T", "P", "/1.1\r\n\r\n"}},
        RequestCase{"SplitBeforeTheVersionSlash", {"GET /relay HTTP", "/1.1\r\n\r\n"}},
        // A TLS hello's random bytes hold a CR as often as not.
        RequestCase{"HttpsClientHelloWithACrInIt",
                    {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03\x0D\x1B", 13)},
                    true},
        RequestCase{"HttpsClientHelloSplitAfterItsFirstByte",
                    {"\x16", std::string("\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03\x0D", 11)},
                    true}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// The reverse of the request cases: what was held back as a possible request line is let through
// as keys once it can no longer be one. In "GET / HTTP" and a CR, the CR stands where the slash of
// the version belongs, so it acts as Enter and switches channel 1 on.
TEST_F(ConsoleHostileInput, KeysThatMerelyLookLikeAMethodActAsKeys) {
    struct Case {
        Chunks chunks;
        std::vector<int> relaysOn;  // channel 1 is marked
        // 1 is the base screen, 0 the standby screen that Esc leads to.
        int screenMode;
    };
    // A CR with its LF counts as one Enter: the request line with one line end leaves channel 2
    // on, with two it is on and off again. Lower-case "get" is no method.
    const Case cases[] = {
        {{"G", "E", "T", " ", "\r"}, {1}, 1},
        {{"GET /\r"}, {1}, 1},
        {{"GET / HTTP\r"}, {1}, 1},
        {{"POST", "\x1B"}, {}, 0},
        // A request line that is not the first data: its two Enters switch
        // channel 02 on and off again.
        {{"\x1B[B", "GET / HTTP/1.1\r\n\r\n"}, {}, 1},
        {{"\x1B[B", "GET / HTTP/1.1\r\n"}, {2}, 1},
        {{"get", " ", "/", "\r\n"}, {1}, 1},
        {{"\x16", "\r"}, {1}, 1},  // Ctrl-V, then Enter
    };
    for (const Case& c : cases) {
        startAndConnect();
        console.Timer1_Timer();  // the flood count carries over from the last client
        for (const auto& chunk : c.chunks) socket.receive(chunk);
        EXPECT_EQ(relaysOn(), c.relaysOn) << ::testing::PrintToString(c.chunks);
        EXPECT_EQ(console.ScreenMode(), c.screenMode) << ::testing::PrintToString(c.chunks);
        EXPECT_TRUE(socket.connected);
        // Ends the connection, so the next case starts with the relays off and its own first data.
        socket.peerCloses();
    }
    // Neither keys nor a client that leaves by itself is worth a message.
    EXPECT_TRUE(diagnostics.str().empty());
}

TEST_F(ConsoleHostileInput, EachConnectionIsJudgedOnItsOwnFirstData) {
    startAndConnect("127.0.0.1");
    // An arrow key first marks this connection as a person's; a request line sent later on it
    // would act as keys. The mark must not pass to the next client.
    socket.receive("\x1B[B");
    socket.peerCloses();

    socket.request(2, "::1");
    socket.clearLog();
    board.clearLog();
    socket.receive("GET / HTTP/1.1\r\n\r\n");
    expectRestartedWithEveryRelayOff();
    EXPECT_EQ(diagnostics.str(),
              "closed the connection from ::1: it sent an HTTP request; this port serves a telnet "
              "console\n");

    // The drop leaves the console listening and usable, without another Form_Load.
    socket.request(3, "127.0.0.1");
    enter();
    EXPECT_EQ(relaysOn(), std::vector<int>{1}) << "the next client is served as any other";
}

TEST_F(ConsoleHostileInput, OutputLeftWaitingAbove256KBAfterAChunkDropsTheClientAsAfterAClose) {
    startAndConnect();
    enter();  // channel 1 on
    ASSERT_EQ(relaysOn(), std::vector<int>{1});

    // Set to the limit itself, to pin down that the comparison is "more than" and not "at least".
    socket.waiting = console::kMostBytesWaiting;
    // Each Esc sends a screen, and the amount waiting is checked after each chunk; two of them
    // lead to standby and back to the base screen.
    receiveAll({kEsc, kEsc});
    EXPECT_TRUE(socket.connected) << "256 KB exactly is still allowed";
    console.Timer1_Timer();
    console.Timer2_Timer();
    EXPECT_TRUE(socket.connected);

    socket.waiting = console::kMostBytesWaiting + 1;
    // One byte over the limit, yet a timer alone does not drop the client; the check belongs to
    // receiving.
    console.Timer2_Timer();
    EXPECT_TRUE(socket.connected) << "only what the client sends grows the output";
    socket.clearLog();
    board.clearLog();
    socket.receive(kEsc);
    // The standby screen went out, then the check found too much waiting.
    EXPECT_EQ(socket.calls, kRestart);
    // Checked piece by piece, because expectRestartedWithEveryRelayOff() demands that nothing was
    // sent, while here the standby screen went out before the drop.
    EXPECT_EQ(board.transactions().size(), kRestartTransactions);
    EXPECT_TRUE(relaysOn().empty());
    EXPECT_TRUE(socket.listening);
    EXPECT_EQ(diagnostics.str(),
              "closed the connection from 127.0.0.1: more than 256 KB of output waiting; the client "
              "does not read\n");
}

TEST_F(ConsoleHostileInput, IdleTimeoutDropsAClientOnlyAfterThatLongWithoutDataAndOnlyWhenSet) {
    struct Case {
        // Empty means no limit: the last case runs 10000 polls, 5000 s of silence, and keeps its
        // client.
        std::optional<std::chrono::seconds> timeout;
        int pollsBeforeData;  // kick polls, 500 ms apart
        int pollsAfterData;
        bool dropped;
    };
    // The data may come just before a poll, so n polls prove no more than (n - 1) * 500 ms of
    // silence. The drop is therefore due at poll 2 * seconds + 1: the 3rd for 1 s, the 21st for 10
    // s.
    const Case cases[] = {
        {1s, 0, 2, false},  // 2 polls may be as little as 500 ms after the data
        {1s, 0, 3, true},   // 3 polls are 1 s after it at the least
        {1s, 2, 2, false},  // data resets the count
        {1s, 2, 3, true},  {10s, 0, 20, false}, {10s, 0, 21, true}, {std::nullopt, 0, 10000, false},
    };
    for (const Case& c : cases) {
        // Set before the client connects; it stays in force through the restart that follows a
        // drop.
        console.setIdleTimeout(c.timeout);
        startAndConnect();
        console.Timer1_Timer();
        // Two polls before the data and two after make four, more than the three that drop a
        // client at 1 s, so the case passes only if the data sets the count back.
        for (int i = 0; i < c.pollsBeforeData; ++i) console.Timer2_Timer();
        socket.receive("x");
        // Leaves a relay on, so that a drop has something to switch off and a client that stays
        // has something to keep.
        enter();  // channel 1 on
        diagnostics.str("");
        // The logs are cleared before the polls, which by themselves make no socket calls and no
        // bus traffic.
        socket.clearLog();
        board.clearLog();
        for (int i = 0; i < c.pollsAfterData; ++i) console.Timer2_Timer();

        const std::string label =
            std::to_string(c.timeout ? c.timeout->count() : 0) + " s, " + std::to_string(c.pollsAfterData) + " polls";
        if (!c.dropped) {
            EXPECT_TRUE(socket.connected) << label;
            EXPECT_TRUE(socket.calls.empty()) << label;
            EXPECT_EQ(relaysOn(), std::vector<int>{1}) << label;
            EXPECT_TRUE(diagnostics.str().empty()) << label;
            socket.peerCloses();
            continue;
        }
        expectRestartedWithEveryRelayOff();
        EXPECT_EQ(diagnostics.str(),
                  "closed the connection from 127.0.0.1: no data for " + std::to_string(c.timeout->count()) + " s\n")
            << label;
    }
}

TEST_F(ConsoleHostileInput, IdleTimeoutCountsOnlyWhileAClientIsConnected) {
    console.setIdleTimeout(1s);
    start();
    // Ten polls are far more than the three that would drop a client at 1 s.
    for (int i = 0; i < 10; ++i) console.Timer2_Timer();
    EXPECT_TRUE(socket.calls.empty()) << "a listener waits as long as it takes";

    socket.request(1, "127.0.0.1");
    socket.clearLog();
    console.Timer2_Timer();
    console.Timer2_Timer();
    EXPECT_TRUE(socket.connected) << "the polls before the accept do not count";
    // The third poll since the accept, and so the first that proves a whole second without data.
    console.Timer2_Timer();
    EXPECT_FALSE(socket.connected);
}

TEST_F(ConsoleHostileInput, IdleTimeoutBelowOneSecondIsRefused) {
    // Zero is refused too and does not mean "off"; that is what the empty value is for.
    for (const auto timeout : {0s, -1s}) {
        EXPECT_THROW(console.setIdleTimeout(timeout), std::invalid_argument) << timeout.count();
    }
    // Must be accepted without a throw, as the way to switch the limit off.
    console.setIdleTimeout(std::nullopt);
}

TEST_F(ConsoleHostileInput, AllowedNetworksThatAreNoNetworksAreRefusedAndTheOldOnesKept) {
    const net::Network kept = *net::parseNetwork("10.203.0.0/24");
    policy.setAllowedNetworks({kept});
    net::Network tooLong = kept;
    // An IPv4 prefix has at most 32 bits.
    tooLong.prefixLength = 33;
    net::Network hostBits = kept;
    hostBits.bytes[3] = 7;
    net::Network negative = kept;
    negative.prefixLength = -1;
    for (const auto& bad : {tooLong, hostBits, negative}) {
        // A good network beside the bad one does not help: the list is taken whole or refused
        // whole.
        EXPECT_THROW(policy.setAllowedNetworks({kept, bad}), std::invalid_argument);
        EXPECT_EQ(policy.allowedNetworks(), std::vector<net::Network>{kept});
    }
}

TEST_F(ConsoleHostileInput, PeersInAllowedNetworksAreServedBesideThisComputerAndTheRestRefused) {
    std::vector<net::Network> networks;
    for (const char* text : {"10.203.0.0/24", "fd00::/8"}) networks.push_back(*net::parseNetwork(text));
    policy.setAllowedNetworks(networks);
    EXPECT_EQ(policy.allowedNetworks(), networks);
    struct Case {
        std::string address;
        bool served;
    };
    const Case cases[] = {
        {"10.203.0.2", true},  {"::ffff:10.203.0.77", true}, {"fd12::1", true},  {"127.0.0.1", true},    {"::1", true},
        {"10.204.0.2", false}, {"192.168.1.20", false},      {"fe80::1", false}, {"2001:db8::1", false},
    };
    int id = 1;
    for (const Case& c : cases) {
        start();
        socket.request(id, c.address);
        // To serve a peer the listener is closed first and the request accepted after that, which
        // leaves room for one client. A refusal touches nothing but the request, so listening goes
        // on.
        const Calls expected =
            c.served ? Calls{"Close", "Accept " + std::to_string(id)} : Calls{"refuse " + std::to_string(id)};
        EXPECT_EQ(socket.calls, expected) << c.address;
        // A refused peer was never connected, so there is nothing to close.
        if (c.served) socket.peerCloses();
        ++id;
    }
}

}  // namespace
}  // namespace velmora::testing
