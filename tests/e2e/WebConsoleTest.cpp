// The built executable with --web, headless on the simulated board: its
// /console WebSocket as the one client beside the TCP port, its /board feed,
// and the origin check, all over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/WebClient.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

// The channels switched on in one /board message (1..64).
std::set<int> channelsOn(const std::string& message) {
    // Malformed text or a missing "channels" key gives an empty array, so the size check fails and
    // prints the message. The empty set returned then looks like "all off", but the test is
    // already marked as failed.
    const QJsonObject board = QJsonDocument::fromJson(QByteArray::fromStdString(message)).object();
    const QJsonArray channels = board.value("channels").toArray();
    EXPECT_EQ(channels.size(), 64) << message;
    std::set<int> on;
    for (int i = 0; i < channels.size(); ++i) {
        // Array index 0 stands for channel 1: a 1 at index 2 puts 3 in the set. toInt() turns a
        // value that is not a number into 0, so true would count as off.
        if (channels.at(i).toInt() == 1) on.insert(i + 1);
    }
    return on;
}

// Each test gets its own server process, ports and trace file, so relay states and a served client
// cannot carry over from one test to the next.
class WebConsoleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freeTcpPort();
        // Nothing has bound port_ yet, so the second call may return the same number; it is asked
        // again until the two differ.
        do {
            webPort_ = freeTcpPort();
        } while (webPort_ == port_);
        trace_ = scratch_.path() / "bus.vcd";
        // An optional, because the arguments are known only here and because a test may replace
        // the process with one started on other options.
        server_.emplace(std::vector<std::string>{"--headless", "--port", std::to_string(port_), "--web",
                                                 std::to_string(webPort_), "--trace", trace_.string()});
        // Both listeners must be up before a client connects. A fatal failure here makes
        // GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(server_->waitListening(port_, 5s) && server_->waitListening(webPort_, 5s))
            << "velmora did not listen on ports " << port_ << " and " << webPort_ << "; stderr:\n"
            << server_->stderrText();
    }

    void TearDown() override {
        if (server_) {
            // Adds a check to every test of the fixture: whatever its clients did, the server must
            // still exit with status 0 within three seconds.
            EXPECT_EQ(server_->terminate(3s), 0) << "SIGTERM should end the server cleanly";
        }
    }

    // Sends the origin of the server's own page, which the origin check accepts; refused origins
    // go through upgradeAnswer() instead.
    WebClient openWeb(const std::string& path) {
        return WebClient::open(webPort_, path, 3s, WebClient::pageOrigin(webPort_));
    }

    // A web client that has read its whole base screen.
    WebClient servedWebClient() {
        // Taking exactly the length of the base screen leaves the next read to begin with the
        // answer to the next key. EXPECT is used because ASSERT cannot return from a function that
        // has a result.
        WebClient client = openWeb("/console");
        const std::string expected = firstScreen("127.0.0.1");
        EXPECT_EQ(client.readCount(expected.size(), 3s), expected);
        return client;
    }

    // The raw answer to an upgrade request with these Host and Origin headers.
    std::string upgradeAnswer(const std::string& path, const std::string& host, const std::string& origin) {
        // Fits refused upgrades only: the answer is gathered until the server closes, so an
        // accepted one would stay open and fail after three seconds.
        TcpClient raw = TcpClient::connectTo("127.0.0.1", webPort_, 3s);
        raw.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string answer;
        EXPECT_TRUE(raw.waitClosed(3s, &answer)) << "a refused upgrade must be closed: " << answer;
        return answer;
    }

    // Declared before server_ and so destroyed after it: the directory outlives the process object
    // whose trace lies in it.
    ScratchDir scratch_;
    std::filesystem::path trace_;
    std::uint16_t port_ = 0;
    std::uint16_t webPort_ = 0;
    std::optional<ServerProcess> server_;
};

TEST_F(WebConsoleEndToEnd, WebClientGetsTheTelnetBytesAndDownEnterSwitchesChannelTwoOnTheBoardToo) {
    // The viewer comes before the console client, so that it sees the board all off first and then
    // the changes that client causes.
    WebClient board = openWeb("/board");
    const std::optional<std::string> first = board.nextBoard(2s);
    ASSERT_TRUE(first) << "a viewer gets the board when it comes";
    EXPECT_EQ(channelsOn(*first), std::set<int>{});

    WebClient client = openWeb("/console");
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(client.readCount(expected.size(), 3s), expected);
    EXPECT_EQ(client.readFor(200ms), "");

    client.send(kDown);
    // The marker starts on row 5, the row of channel 1, so one Down puts it on row 6 and Enter
    // then switches channel 2.
    EXPECT_EQ(client.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6));
    client.send("\r");
    EXPECT_EQ(client.readCount(statusLine(2, true).size(), 2s), statusLine(2, true));

    // The accept told the viewer whom the console serves; the toggle, the relays.
    std::optional<std::string> update;
    std::set<int> on;
    // Passes over messages with every relay off. The && keeps an empty update, the timeout, from
    // being dereferenced, and on keeps the set of the message that ended the loop.
    while ((update = board.nextBoard(2s)) && (on = channelsOn(*update)).empty()) {
        EXPECT_NE(update->find("\"served\":\"127.0.0.1\""), std::string::npos) << *update;
    }
    ASSERT_TRUE(update) << "no board update after the toggle";
    EXPECT_EQ(on, std::set<int>{2});
}

TEST_F(WebConsoleEndToEnd, WithTheTelnetOfferOnlyATelnetClientGetsItAndTheWebClientGetsTheConsoleAlone) {
    // The first process must end before its successor can listen on the same two ports.
    EXPECT_EQ(server_->terminate(3s), 0);
    server_.emplace(std::vector<std::string>{"--headless", "--port", std::to_string(port_), "--web",
                                             std::to_string(webPort_), "--telnet"});
    ASSERT_TRUE(server_->waitListening(port_, 5s) && server_->waitListening(webPort_, 5s)) << server_->stderrText();
    const std::string offer = "\xFF\xFB\x01\xFF\xFB\x03";  // IAC WILL ECHO, IAC WILL SGA
    const std::string expected = firstScreen("127.0.0.1");
    {
        TcpClient telnet = TcpClient::connectTo("127.0.0.1", port_, 3s);
        // The offer must come first, followed by the same screen a client gets without --telnet.
        EXPECT_EQ(telnet.readCount(offer.size() + expected.size(), 3s), offer + expected);
    }
    // Its close is taken and the console started up again before the web client comes.
    std::this_thread::sleep_for(500ms);
    WebClient web = openWeb("/console");
    EXPECT_EQ(web.readCount(expected.size(), 3s), expected);
    EXPECT_EQ(web.readFor(200ms), "");
    // A telnet command from a browser is no command here: its bytes are keys
    // that match none, and nothing answers it.
    web.send("\xFF\xFD\x01");
    EXPECT_EQ(web.readFor(300ms), "");
}

TEST_F(WebConsoleEndToEnd, WebClientLeavingRestartsWithEveryRelayOffOnTheBoardAndTheBus) {
    WebClient board = openWeb("/board");
    ASSERT_TRUE(board.nextBoard(2s));
    {
        // The inner scope closes this client at its brace, and that close is what sets off the
        // restart checked below.
        WebClient client = servedWebClient();
        client.send(kDown);
        EXPECT_EQ(client.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6));
        client.send(kDown);
        EXPECT_EQ(client.readCount(markerMove(6, 7).size(), 2s), markerMove(6, 7));
        client.send("\r");
        EXPECT_EQ(client.readCount(statusLine(3, true).size(), 2s), statusLine(3, true));
    }

    // After the close the start-up runs again: every relay off, and listening.
    std::optional<std::string> update;
    bool sawOn = false;
    // The order matters: channel 3 alone must show first, and only then does an all-off board that
    // serves nobody end the loop. Without sawOn, an all-off message from before the toggle could
    // pass for the restart. A timeout leaves update empty.
    while ((update = board.nextBoard(3s))) {
        const std::set<int> on = channelsOn(*update);
        if (on == std::set<int>{3}) sawOn = true;
        if (sawOn && on.empty() && update->find("\"served\":\"\"") != std::string::npos) break;
    }
    ASSERT_TRUE(update) << "the board never showed every relay off again after the close";

    TcpClient next = TcpClient::connectTo("127.0.0.1", port_, 3s);
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(next.readCount(expected.size(), 3s), expected) << "the next client starts at row 5, all off";

    // Skips only the bus part; a failure recorded above still fails the test.
    if (!commandExists("sigrok-cli")) GTEST_SKIP() << "sigrok-cli not found: bus trace not checked";
    const auto bus = decodeTrace(trace_);
    // The outputs are active low: 0xFB is 0xFF with bit 2 cleared, which is channel 3 on the first
    // expander, 0x70.
    auto switchedOn = std::find_if(bus.begin(), bus.end(), [](const I2cTransfer& t) {
        return t.address == 0x70 && t.data == std::vector<int>{0xFB};
    });
    ASSERT_NE(switchedOn, bus.end()) << "channel 3 was never switched on";
    std::set<int> cleared;
    // From the switch-on onwards, each write to an expander must be 0xFF, all eight outputs off.
    // Reads and other addresses are passed over.
    for (auto it = switchedOn + 1; it != bus.end(); ++it) {
        if (!it->isWrite() || it->address < 0x70 || it->address > 0x7E) continue;
        EXPECT_EQ(it->data, std::vector<int>{0xFF}) << "expander 0x" << std::hex << it->address;
        cleared.insert(it->address);
    }
    // Eight expanders of eight outputs make the 64 channels. The set shows that none was left out,
    // which the check on each write cannot.
    EXPECT_EQ(cleared, (std::set<int>{0x70, 0x72, 0x74, 0x76, 0x78, 0x7A, 0x7C, 0x7E}));
}

TEST_F(WebConsoleEndToEnd, SecondClientOfEitherKindIsRefusedAtOnceWhileOneIsServed) {
    {
        WebClient web = servedWebClient();
        // The two kinds are refused differently: the TCP port stops listening, while the web port
        // still completes the upgrade and then closes the WebSocket with a reason.
        EXPECT_FALSE(TcpClient::tryConnect("127.0.0.1", port_).has_value())
            << "a telnet client must find no listener while a web client is served";

        WebClient second = openWeb("/console");
        EXPECT_TRUE(second.waitClosed(2s)) << "a second web client must be closed at once";
        EXPECT_EQ(second.readFor(0ms), "") << "and must get nothing of the console";
        // 1008 is the WebSocket close code for a policy violation.
        EXPECT_EQ(second.closeCode(), 1008);
        // rfind with position 0 looks only at the start, so this tests for a prefix.
        EXPECT_EQ(second.closeReason().rfind("busy:", 0), 0u) << second.closeReason();

        web.send("\r");
        EXPECT_EQ(web.readCount(statusLine(1, true).size(), 2s), statusLine(1, true))
            << "the served client is not disturbed";
    }

    TcpClient telnet = TcpClient::connectTo("127.0.0.1", port_, 3s);
    const std::string expected = firstScreen("127.0.0.1");
    // The whole screen must be read first: it proves that the telnet client holds the console
    // before the web client tries.
    ASSERT_EQ(telnet.readCount(expected.size(), 3s), expected);
    WebClient web = openWeb("/console");
    EXPECT_TRUE(web.waitClosed(2s)) << "a web client must be closed while a telnet client is served";
    EXPECT_EQ(web.readFor(0ms), "");
    EXPECT_EQ(web.closeReason().rfind("busy:", 0), 0u) << web.closeReason();
    EXPECT_EQ(telnet.readFor(200ms), "") << "the served telnet client sees nothing of it";
}

TEST_F(WebConsoleEndToEnd, UpgradeFromAnotherOriginGets403AndNothingElseAndLeavesTheConsoleFree) {
    const std::string page = "127.0.0.1:" + std::to_string(webPort_);
    struct Case {
        std::string path, host, origin;
    };
    // Another origin, an empty one, a Host and Origin that agree with each other but name another
    // host, and the board feed. The third shows that a mere match of the two headers is not
    // enough.
    for (const Case& c : {Case{"/console", page, "http://evil.example"}, Case{"/console", page, ""},
                          Case{"/console", "evil.example:" + std::to_string(webPort_),
                               "http://evil.example:" + std::to_string(webPort_)},
                          Case{"/board", page, "http://evil.example"}}) {
        const std::string answer = upgradeAnswer(c.path, c.host, c.origin);
        EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << c.path << " from " << c.origin << ": " << answer;
        // The escape character starts the screen's control sequences, so its absence shows that no
        // screen was sent.
        EXPECT_EQ(answer.find('\x1b'), std::string::npos) << "no console byte: " << answer;
        EXPECT_EQ(answer.find("IO channel"), std::string::npos) << answer;
    }

    // None of them was the console's client.
    TcpClient telnet = TcpClient::connectTo("127.0.0.1", port_, 3s);
    const std::string expected = firstScreen("127.0.0.1");
    EXPECT_EQ(telnet.readCount(expected.size(), 3s), expected);
}

// Without the fixture, whose SetUp needs a server that listens and whose TearDown expects status
// 0.
TEST(WebConsoleStart, TakenWebPortEndsTheRunWithStatusTwoAndSaysWhyBeforeServingAnyone) {
    const int blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(blocker, 0);
    // Zeroed, so the port is 0 and bind() picks a free one; getsockname() then tells which.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t webPort = ntohs(address.sin6_port);

    ServerProcess server({"--headless", "--port", std::to_string(freeTcpPort()), "--web", std::to_string(webPort)});
    // The blocker stays open until the process has exited, or the port could become free in
    // between.
    EXPECT_EQ(server.waitExit(5s), 2);
    const std::string said = server.stderrText();
    EXPECT_NE(said.find("cannot listen on web port " + std::to_string(webPort) + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("choose another port with --web PORT"), std::string::npos) << said;
    ::close(blocker);
}

}  // namespace
}  // namespace velmora::e2e

int main(int argc, char** argv) {
    // Created before the tests and alive until main returns, as Qt code that needs an event loop
    // relies on it. It keeps a reference to argc, which must live as long.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
