// The built executable, headless on the simulated board, driven over real TCP
// on loopback; the board's bus lines are read back from its VCD trace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/StandInMount.h"
#include "tests/e2e/TracedServer.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests expect the direction in the lowest address bit: writes go to the eight even values
// 0x70 to 0x7E, reads to the odd values 0x71 to 0x7F.
constexpr int kFirstExpander = 0x70;
constexpr int kLastExpander = 0x7E;
// Upper bound on the wait between the kick text and the close, before the margin the flood test
// adds.
constexpr std::chrono::milliseconds kKickPoll{500};

bool isExpanderWrite(const I2cTransfer& transfer) {
    return transfer.isWrite() && transfer.address >= kFirstExpander && transfer.address <= kLastExpander;
}

// Starts a server for each test before its body runs; the bus checks decode the trace afterwards,
// once the screen bytes have shown that the server handled the keys.
class ServerEndToEnd : public TracedServerTest {
protected:
    void SetUp() override { startServer(); }

    std::vector<I2cTransfer> transfers() { return decodeTrace(trace_); }

    static void requireSigrok() {
        if (!commandExists("sigrok-cli")) GTEST_SKIP() << "sigrok-cli not found: bus trace not checked";
    }
};

TEST_F(ServerEndToEnd, NewClientReceivesExactlyTheBaseScreenAndNothingMore) {
    TcpClient client = connectClient();
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(client.readCount(expected.size(), 3s), expected);
    // An exact prefix would not reveal surplus output, so a short silence is required as well.
    EXPECT_EQ(client.readFor(200ms), "");
}

// Bytes as a packet dump shows them: "ff fb 1f".
std::string hexBytes(const std::string& spaced) {
    std::string bytes;
    // Steps by three, two digits and a blank: "ff fb 1f" is read at 0, 3 and 6 and gives three
    // bytes. The last group needs no blank after it.
    for (std::size_t at = 0; at < spaced.size(); at += 3)
        bytes += static_cast<char>(std::stoi(spaced.substr(at, 2), nullptr, 16));
    return bytes;
}

TEST_F(ServerEndToEnd, InetutilsOpeningNegotiationIsAnsweredAndTheArrowBehindItMovesTheMarker) {
    TcpClient client = servedClient();
    // In these bytes ff opens a command, fb is WILL, fc WONT, fd DO and fe DONT. A refused DO is
    // answered with WONT and a refused WILL with DONT, so "ff fd 26 ff fb 26" must bring back "ff
    // fc 26 ff fe 26".
    client.send(hexBytes("ff fd 26 ff fb 26 ff fd 03 ff fb 18 ff fb 1f ff fb 20 ff fb 21 ff fb 22 ff fb 27 ff fd 05"));
    // WILL ECHO, WILL SGA (our offer, which its DO SGA confirms), then a
    // refusal for each other option: ENCRYPT both ways, TTYPE, NAWS, TSPEED,
    // LFLOW, LINEMODE, NEW-ENVIRON, STATUS.
    const std::string answers =
        hexBytes("ff fb 01 ff fb 03 ff fc 26 ff fe 26 ff fe 18 ff fe 1f ff fe 20 ff fe 21 ff fe 22 ff fe 27 ff fc 05");
    EXPECT_EQ(client.readCount(answers.size(), 2s), answers);

    // Its agreement to our echo, with the Down key in the same segment.
    client.send(hexBytes("ff fd 01") + kDown);
    // The agreement itself must draw no reply: any byte sent for it would come ahead of the marker
    // move and break this comparison.
    EXPECT_EQ(client.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6));
    // Enter as CR NUL, the telnet form of a bare carriage return. The explicit length keeps the
    // NUL, which a plain literal would lose; the silence checked below shows that the pair toggles
    // once and the NUL does nothing more.
    client.send(std::string("\r\0", 2));
    EXPECT_EQ(client.readCount(statusLine(2, true).size(), 2s), statusLine(2, true));
    EXPECT_EQ(client.readFor(200ms), "");
}

TEST(ServerTelnetOffer, WithTelnetTheOfferComesRightAfterTheAcceptBeforeTheFirstScreen) {
    const std::uint16_t port = freeTcpPort();
    ServerProcess server({"--headless", "--telnet", "--port", std::to_string(port)});
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    // One comparison over offer and screen together also fixes their order, which two separate
    // searches would not.
    const std::string expected = hexBytes("ff fb 01 ff fb 03") + firstScreen("127.0.0.1");
    EXPECT_EQ(client.readCount(expected.size(), 3s), expected);
    client.send(hexBytes("ff fd 01 ff fd 03"));
    EXPECT_EQ(client.readFor(200ms), "") << "its agreement needs no answer";
    EXPECT_EQ(server.terminate(3s), 0);
}

bool loopbackIpv6Available() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port is left at 0, so the kernel picks a free one and the bind tests the address alone,
    // not whether some port is taken.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST_F(ServerEndToEnd, ClientOnIpv6LoopbackSeesItsAddressInTheBanner) {
    if (!loopbackIpv6Available()) GTEST_SKIP() << "no ::1 on this host";
    // Connects by hand because the peer address is the point here: the banner must show ::1 in
    // place of 127.0.0.1.
    TcpClient client = TcpClient::connectTo("::1", port_, 3s);
    const std::string expected = firstScreen("::1");
    EXPECT_EQ(client.readCount(expected.size(), 3s), expected);
}

TEST_F(ServerEndToEnd, DownAndEnterSwitchChannelTwoOnWithOneWriteOfFdToTheFirstExpander) {
    TcpClient client = servedClient();
    client.send(kDown);
    EXPECT_EQ(client.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6));
    client.send("\r");
    EXPECT_EQ(client.readCount(statusLine(2, true).size(), 2s), statusLine(2, true));

    requireSigrok();
    const auto bus = transfers();
    // Eight reads and one write make the nine transfers looked at below; without this check, end()
    // - 9 could reach before the first one.
    ASSERT_GE(bus.size(), 9u);
    // The toggle: every expander read back, then the one write of its inverse.
    const I2cTransfer& write = bus.back();
    EXPECT_EQ(write.address, 0x70);
    // Outputs are active low, so with everything off the byte is 0xFF; channel 2 is bit 1, and
    // clearing it gives 0xFF - 0x02 = 0xFD.
    EXPECT_EQ(write.data, std::vector<int>{0xFD});
    std::set<int> readBack;
    for (auto it = bus.end() - 9; it != bus.end() - 1; ++it) {
        EXPECT_FALSE(it->isWrite()) << "address " << it->address;
        readBack.insert(it->address);
    }
    // Eight transfers were visited and eight different addresses are wanted, so a repeated read of
    // one expander would leave another out and fail here.
    EXPECT_EQ(readBack, (std::set<int>{0x71, 0x73, 0x75, 0x77, 0x79, 0x7B, 0x7D, 0x7F}));
}

TEST_F(ServerEndToEnd, ClosedClientLeavesEveryRelayOffAndNextClientStartsAtRowFive) {
    {
        // Lives in an inner block so that this client is gone before the next one connects; the
        // server takes one at a time.
        TcpClient first = servedClient();
        first.send(kDown);
        first.readCount(markerMove(5, 6).size(), 2s);
        first.send(kDown);
        first.readCount(markerMove(6, 7).size(), 2s);
        first.send("\r");
        EXPECT_EQ(first.readCount(statusLine(3, true).size(), 2s), statusLine(3, true));
    }
    TcpClient next = connectClient();
    const std::string expected = firstScreen("127.0.0.1");
    // The defaults of the expected screen carry the check: marker on row 5 and all sixteen
    // channels OFF, although channel 3 was on a moment ago.
    EXPECT_EQ(next.readCount(expected.size(), 3s), expected);

    requireSigrok();
    const auto bus = transfers();
    // Finds the moment channel 3 went on: bit 2 cleared gives 0xFF - 0x04 = 0xFB. What comes
    // before it is start-up traffic and must not count as clearing after the close.
    auto switchedOn = std::find_if(bus.begin(), bus.end(), [](const I2cTransfer& t) {
        return t.address == 0x70 && t.data == std::vector<int>{0xFB};
    });
    ASSERT_NE(switchedOn, bus.end()) << "channel 3 was never switched on";
    std::set<int> clearedAfterClose;
    for (auto it = switchedOn + 1; it != bus.end(); ++it) {
        // Read-backs are passed over; what remains after the switch-on must be writes of 0xFF.
        if (!isExpanderWrite(*it)) continue;
        EXPECT_EQ(it->data, std::vector<int>{0xFF}) << "expander 0x" << std::hex << it->address;
        clearedAfterClose.insert(it->address);
    }
    // The loop alone would pass with no writes at all, so the full set of eight write addresses is
    // required too.
    EXPECT_EQ(clearedAfterClose, (std::set<int>{0x70, 0x72, 0x74, 0x76, 0x78, 0x7A, 0x7C, 0x7E}));
}

TEST_F(ServerEndToEnd, SecondClientIsRefusedWhileTheFirstIsServedAndIsServedAfterIt) {
    TcpClient first = servedClient();

    // The served client has its whole screen, so the port is held unlistened by now.
    std::optional<TcpClient> second = TcpClient::tryConnect("127.0.0.1", port_);
    EXPECT_FALSE(second.has_value()) << "a second client must be refused";
    // Reached when the refusal did not happen; it then tells whether the extra connection was
    // merely accepted or was also sent a screen.
    if (second) {
        std::string received;
        second->waitClosed(300ms, &received);
        EXPECT_EQ(received, "") << "a second client must not be served";
        second->close();
    }

    first.send(kDown);
    EXPECT_EQ(first.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6))
        << "the first client must still be served";
    // The port takes no new connection while a client is served, so this one has to end before the
    // later client can be let in.
    first.close();

    TcpClient later = connectClient();
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(later.readCount(expected.size(), 3s), expected);
}

TEST_F(ServerEndToEnd, SixthFloodSendsTheKickTextAndClosesTheConnectionAtTheNextKickPoll) {
    TcpClient client = servedClient();
    std::bitset<16> on;
    // Warnings seen so far. Six floods of three Enters need at least 18 keys, so the limit of 60
    // leaves room for runs that straddle two counting periods, and still ends the loop if no kick
    // comes.
    int warnings = 0;
    std::optional<Clock::time_point> kickedAt;

    // Each flood: Enters until the third one within a counting period.
    for (int enter = 0; enter < 60 && !kickedAt; ++enter) {
        client.send("\r");
        // Mirrors the server's state of channel 1, since every Enter toggles it, even one that
        // sets off a flood. The screen redrawn after a warning is compared against this.
        on.flip(0);
        ASSERT_EQ(client.readCount(statusLine(1, on[0]).size(), 2s), statusLine(1, on[0]));
        // A flood's screen goes out with the status line, in the same handler.
        const std::string more = client.readUntil(kClearScreen, 150ms);
        // Nothing within 150 ms means this Enter did not complete a flood; the next one follows.
        if (more.empty()) continue;
        ASSERT_EQ(more, kClearScreen) << "only a flood sends more after the status line";
        // Taken as soon as the clear arrives, before the text is read, so that reading time is not
        // missing from the measured delay.
        const auto clearedAt = Clock::now();
        const std::string first = client.readCount(3, 1s);
        // Three bytes tell the two screens apart, "out" for the kick and "***" for a warning. With
        // the 7-byte clear, 10 bytes are gone by now, so the 27-byte kick screen has 17 left to
        // read.
        const std::size_t seen = more.size() + first.size();
        if (first == "out") {
            kickedAt = clearedAt;
            EXPECT_EQ(kClearScreen + first + client.readCount(kickScreen().size() - seen, 1s), kickScreen());
            EXPECT_EQ(warnings, 5) << "the kick comes on the sixth flood";
            break;
        }
        const std::string warning = kClearScreen + first + client.readCount(warningScreen().size() - seen, 1s);
        ASSERT_EQ(warning, warningScreen());
        ++warnings;
        // The warning stays until ESC; the base screen then comes back with the marker still on
        // row 5 and channel 1 as the toggles left it.
        client.send(kEsc);
        const std::string back = std::string(kClearScreen) + baseScreen("127.0.0.1", 5, on);
        ASSERT_EQ(client.readCount(back.size(), 2s), back);
    }
    ASSERT_TRUE(kickedAt) << "no kick after " << warnings << " warnings";

    std::string afterKick;
    ASSERT_TRUE(client.waitClosed(5s, &afterKick)) << "the kicked client stayed connected";
    const auto closeDelay = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *kickedAt);
    std::printf("kick text to connection closed: %lld ms (kick poll every 500 ms)\n",
                static_cast<long long>(closeDelay.count()));
    // Between the kick text and the close the server must send nothing more.
    EXPECT_EQ(afterKick, "");
    // One kick poll period, and a margin for a busy host.
    EXPECT_LT(closeDelay, kKickPoll + 250ms) << "the kick waits for the next poll, no longer";

    // A kick must free the server just as an ordinary disconnect does, with relays and marker back
    // at their start.
    TcpClient next = connectClient();
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(next.readCount(expected.size(), 3s), expected);
}

// The served client's port stays ours: a second server cannot take it, so
// the first serves every later client. (A restart that cannot listen, which
// no other program can cause any more, is the console's own test.)
TEST_F(ServerEndToEnd, SecondServerOnThePortWhileAClientIsServedExitsWithStatusTwoAndTheFirstServesItsNextClient) {
    const std::string port = std::to_string(port_);
    {
        TcpClient client = servedClient();
        ServerProcess second({"--headless", "--port", port});
        // An empty result means the process was still running after 5 s, which here would mean
        // that it got the port.
        const auto status = second.waitExit(5s);
        ASSERT_TRUE(status) << "a second velmora took the port of a served client";
        EXPECT_EQ(*status, 2);
        const std::string said = second.stderrText();
        // rfind with position 0 matches at the start alone, so this is a prefix test: no other
        // output may come before the message.
        EXPECT_EQ(said.rfind("velmora: cannot listen on TCP port " + port + ": ", 0), 0u) << said;
        // The first newline must also be the last character, which allows exactly one line.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        EXPECT_NE(said.find("--port"), std::string::npos) << "the hint names --port: " << said;

        // The failed start must not have disturbed the first server's hold on the port either.
        EXPECT_FALSE(TcpClient::tryConnect("127.0.0.1", port_))
            << "a connection while a client is served must be refused";
        client.send(kDown);
        EXPECT_EQ(client.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6))
            << "the first client must still be served";
    }
    TcpClient next = connectClient();
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(next.readCount(expected.size(), 3s), expected);
    // The first server had to listen again after its client left; a clean stderr shows that this
    // went through without a complaint.
    EXPECT_EQ(server_->stderrText().find("cannot listen"), std::string::npos) << server_->stderrText();
}

// Set for the life of the object, then as it was.
class ScopedEnvironment {
public:
    // A null value removes the variable for the object's life. The old value is copied into a
    // string because the pointer from getenv may stop being valid once the environment is changed.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was not set before is removed again rather than left empty, since programs
    // can tell the two apart.
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Not copyable: a second object would restore the old value a second time, possibly in the
    // middle of another one's life.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Kept as a bare pointer, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Qt warns of a missing runtime directory where a platform plugin starts (the
// window's); a start as root outside a login session, as in CI, has none.
TEST(ServerCommandLine, StartWithAWindowOrHeadlessAndNoRuntimeDirectorySaysOnlyThatItListens) {
    struct Case {
        const char* platform;  // null: none
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"offscreen", {}},
        {nullptr, {"--headless"}},
    };
    // Stays in force for both cases, while the platform variable below is set and restored once
    // per case.
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform != nullptr ? "with a window" : "headless");
        const ScopedEnvironment platform("QT_QPA_PLATFORM", c.platform);
        const std::uint16_t port = freeTcpPort();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--port", std::to_string(port)});
        ServerProcess server(args);
        ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
        TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
        EXPECT_EQ(client.readCount(firstScreen("127.0.0.1").size(), 3s), firstScreen("127.0.0.1"));
        EXPECT_EQ(server.terminate(3s), 0);
        // Compares the whole text, so a single extra warning from any library fails the test. It
        // is read after the exit, when the server can add nothing more.
        EXPECT_EQ(server.stderrText(), "velmora: listening on TCP port " + std::to_string(port) + "\n");
    }
}

TEST(ServerCommandLine, BusyPortExitsWithStatusTwoAndSaysWhichPortCannotBeListenedOn) {
    const std::uint16_t port = freeTcpPort();
    PortBlocker blocker(port);
    // The port has to be held before the server starts, or the failure under test would not occur.
    ASSERT_TRUE(blocker.listening());

    ServerProcess server({"--headless", "--port", std::to_string(port)});
    const auto status = server.waitExit(5s);
    const std::string stderrText = server.stderrText();
    ASSERT_TRUE(status) << "velmora kept running on a busy port";
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(stderrText.rfind("velmora: cannot listen on TCP port " + std::to_string(port) + ": ", 0), 0u)
        << stderrText;
    // An empty text would pass this line, as size() - 1 wraps round to npos; the prefix check
    // above is what rules that out.
    EXPECT_EQ(stderrText.find('\n'), stderrText.size() - 1) << "one line: " << stderrText;
    EXPECT_NE(stderrText.find("--port"), std::string::npos) << "the hint names --port: " << stderrText;
}

TEST(ServerCommandLine, ATraceFileThatTakesNoMoreIsSaidOnceAndTheConsoleServesOn) {
    // /dev/full opens normally but fails each write with "no space left", so the trace starts well
    // and breaks once data is written.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full to trace into";
    const std::uint16_t port = freeTcpPort();
    ServerProcess server({"--headless", "--port", std::to_string(port), "--trace", "/dev/full"});
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
    // Two connections: each end of one runs the start-up again, on the bus the trace has given up on.
    for (int i = 0; i < 2; ++i) {
        TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
        const std::string screen = firstScreen("127.0.0.1");
        ASSERT_EQ(client.readCount(screen.size(), 3s), screen);
        client.send("\r");
        // ON both times round: the relay switched on by the first connection must be off again
        // when the second begins.
        ASSERT_EQ(client.readCount(statusLine(1, true).size(), 2s), statusLine(1, true));
        client.close();
        // Listening stops while a client is served, so the next round must wait until the port is
        // open again.
        ASSERT_TRUE(server.waitListening(port, 5s));
    }
    const std::string said = "velmora: cannot write trace /dev/full: No space left on device; ";
    ASSERT_TRUE(server.saidLineWithin(said, 2s)) << server.stderrText();
    const std::string stderrText = server.stderrText();
    // First and last occurrence coincide when the message is there once. Both would also be npos
    // if it were missing, which the wait above excludes.
    EXPECT_EQ(stderrText.find(said), stderrText.rfind(said)) << "said once: " << stderrText;
    EXPECT_EQ(server.terminate(3s), 0) << stderrText;
}

// The first port that every user may bind here (net.ipv4.ip_unprivileged_port_start).
int firstUnprivilegedPort() {
    std::ifstream setting("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // Stays as the fallback: if the setting cannot be opened, the extraction fails before it
    // stores anything and 1024, the usual limit, is returned.
    int port = 1024;
    setting >> port;
    return port;
}

TEST(ServerCommandLine, PortBelow1024ThatCannotBeListenedOnGetsTheHintForPrivilegedPorts) {
    // Refused for want of privilege: as root, velmora runs as nobody.
    const std::uint16_t port = 1023;
    // A limit of 1023 or lower would let the server bind the port, and there would be no refusal
    // to look at.
    if (firstUnprivilegedPort() <= port)
        GTEST_SKIP() << "net.ipv4.ip_unprivileged_port_start is " << firstUnprivilegedPort()
                     << ": every user may bind port " << port << " here";
    const bool root = ::geteuid() == 0;
    if (root && !std::filesystem::exists("/usr/sbin/runuser"))
        GTEST_SKIP() << "no runuser to run velmora as a user without the right to bind port " << port;
    ScratchDir copy;
    std::string failure;
    // When root, the server runs from a copy in the scratch directory; an empty list signals that
    // copying failed, with the reason in `failure`. Without root no copy is needed and the list
    // starts out empty.
    std::vector<std::string> arguments = root ? programCopyIn(copy.path(), failure) : std::vector<std::string>{};
    ASSERT_TRUE(!root || !arguments.empty()) << failure;
    // Goes in front, so that the command line reads: -u nobody -- then the copied program's
    // arguments, then --headless --port 1023. The "--" keeps runuser from taking the later options
    // as its own.
    if (root) arguments.insert(arguments.begin(), {"-u", "nobody", "--"});
    arguments.insert(arguments.end(), {"--headless", "--port", std::to_string(port)});

    ServerProcess server(arguments, {}, root ? "/usr/sbin/runuser" : velmoraPath());
    const auto status = server.waitExit(5s);
    const std::string stderrText = server.stderrText();
    ASSERT_TRUE(status) << "velmora listened on port " << port << " after all";
    // runuser passes on the exit status of the command it ran, so the same value is expected on
    // both paths.
    EXPECT_EQ(*status, 2);
    EXPECT_NE(stderrText.find("cannot listen on TCP port " + std::to_string(port) + ": "), std::string::npos)
        << stderrText;
    EXPECT_NE(stderrText.find("root or CAP_NET_BIND_SERVICE"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("--port N"), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find('\n'), stderrText.size() - 1) << "one line: " << stderrText;
}

TEST(ServerCommandLine, PortBelow1024ThatAnotherServerHoldsIsSaidInUseWithoutTheHintForPrivilegedPorts) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: no port below 1024 to hold and find in use";
    std::optional<PortBlocker> blocker;
    std::uint16_t port = 1023;
    // Tries 1023 down to 1000 and stops at the first port it can hold. The reset after a failed
    // try leaves the optional empty when the range is used up, which the assertion below relies
    // on.
    for (; port >= 1000; --port) {
        blocker.emplace(port);
        if (blocker->listening()) break;
        blocker.reset();
    }
    ASSERT_TRUE(blocker) << "no port from 1000 to 1023 was free to hold";

    ServerProcess server({"--headless", "--port", std::to_string(port)});
    const auto status = server.waitExit(5s);
    const std::string stderrText = server.stderrText();
    ASSERT_TRUE(status) << "velmora listened on port " << port << " beside our listener";
    EXPECT_EQ(*status, 2);
    // Root may bind low ports, so the advice on privileges would mislead here; the port being in
    // use is the reason to give.
    EXPECT_EQ(stderrText.find("root or CAP_NET_BIND_SERVICE"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("; is another server on it? stop it, or choose another port with --port N\n"),
              std::string::npos)
        << stderrText;
    EXPECT_EQ(stderrText.find('\n'), stderrText.size() - 1) << "one line: " << stderrText;
}

// Loaded by linking alone, whatever the build type: a module that leaned on
// symbols of the executable would fail to load and leave the server headless.
TEST(ServerWindow, WithADisplayTheWindowModuleLoadsAndTheServerListens) {
    const std::uint16_t port = freeTcpPort();
    // The offscreen platform stands in for a display, so the window path runs on a machine without
    // a screen.
    ServerProcess server({"--port", std::to_string(port)}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
    // The server would listen without its window too, so listening alone proves nothing about the
    // module; the absence of the headless notice does.
    EXPECT_EQ(server.stderrText().find("running headless"), std::string::npos) << server.stderrText();
    EXPECT_EQ(server.terminate(3s), 0) << server.stderrText();
}

}  // namespace
}  // namespace velmora::e2e
