// The board view's feed and controls in the built executable: with --mqtt
// and a real mosquitto, a page's commands switch relays on the traced bus
// under the same relay limit as MQTT's, and the history says who did what;
// the journal's lines for the board's events.

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/TracedServer.h"
#include "tests/e2e/WebClient.h"
#include "tests/mqtt/Broker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using mqtt::testing::Broker;
using mqtt::testing::TestClient;

constexpr const char* kBoard = "board";

// Text that is not a JSON object gives an empty object, so a later lookup finds nothing and the
// check fails without a crash.
QJsonObject json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

std::string topic(const std::string& rest) { return std::string("velmora/") + kBoard + "/" + rest; }

// Each state channel 17-24 took, in turn, from the writes to expander 0x74
// on the traced bus (a relay is on while its pin is low).
std::vector<bool> switchesOf(const std::vector<I2cTransfer>& bus, int channel) {
    std::vector<bool> states;
    // Channel 20 is bit (20 - 1) % 8 = 3, mask 0x08, so a written 0xF7 means on and 0xFF means
    // off.
    const int bit = 1 << ((channel - 1) % 8);
    std::optional<bool> last;
    for (const I2cTransfer& transfer : bus) {
        if (transfer.address != 0x74 || transfer.data.size() != 1) continue;
        const bool on = (transfer.data[0] & bit) == 0;
        // An empty last differs from both values, so the first write is recorded whatever it
        // holds. After that a write that leaves this channel as it was, such as one that switches
        // its neighbour, adds nothing.
        if (last != on) states.push_back(on);
        last = on;
    }
    // The first write is the start-up's: every relay off.
    if (!states.empty() && !states.front()) states.erase(states.begin());
    return states;
}

// Joins a real broker, the traced server and an MQTT client of the test's own. SetUp brings them
// up in that order, as the server needs the broker's URL and the client is to find the server
// connected.
class WebBoardEndToEnd : public TracedServerTest {
protected:
    void SetUp() override {
        if (!mqtt::testing::brokerToolsInstalled()) {
            GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
        }
        broker_.emplace();
        do {
            webPort_ = freeTcpPort();
        } while (webPort_ == broker_->port());
        startServer({"--web", std::to_string(webPort_), "--mqtt", broker_->url(), "--mqtt-id", kBoard});
        // A failed assertion in startServer ends only startServer, so it is checked for here.
        if (HasFatalFailure()) return;
        // Without this wait a test could publish a command before the server has reached the
        // broker.
        ASSERT_TRUE(saysWithin("mqtt: connected", 10s)) << server_->stderrText();
        home_.emplace(*broker_, "home-assistant");
    }

    // A viewer whose board says it may switch.
    WebClient viewer() {
        WebClient view = WebClient::open(webPort_, "/board", 3s, WebClient::pageOrigin(webPort_));
        const auto board = view.nextBoard(3s);
        EXPECT_TRUE(board);
        // If no board came, "{}" stands in: it has no controls, so this check fails too instead of
        // reading an empty optional.
        EXPECT_EQ(json(board.value_or("{}")).value("controls"), QJsonValue(true)) << board.value_or("");
        return view;
    }
    // Runs the event loop and pumps the broker's client until `done`.
    template <typename Done>
    bool spinUntil(Done done, std::chrono::milliseconds timeout = 5s) {
        return mqtt::testing::spinUntil(done, timeout, *home_);
    }
    // Every text the viewer has, taken.
    static std::vector<QJsonObject> texts(WebClient& view) {
        // With a zero timeout nextText does not run the event loop, so this takes only what has
        // already arrived. A caller that waits for more has to call it from within spinUntil.
        std::vector<QJsonObject> all;
        while (const auto text = view.nextText(0ms)) all.push_back(json(*text));
        return all;
    }
    // Empty without sigrok-cli, so a loop over the result then checks nothing; tests that compare
    // it skip first.
    std::vector<I2cTransfer> bus() {
        if (!commandExists("sigrok-cli")) return {};
        return decodeTrace(trace_);
    }

    std::optional<Broker> broker_;
    std::uint16_t webPort_ = 0;
    std::optional<TestClient> home_;
};

TEST_F(WebBoardEndToEnd, APageCommandSwitchesRelayTwentyOnTheBusAndMqttsStateFollows) {
    home_->subscribe(topic("relay/20/state"));
    // The state must have come once before the code below may dereference last().
    ASSERT_TRUE(spinUntil([&] { return home_->last(topic("relay/20/state")).has_value(); }));
    EXPECT_EQ(home_->last(topic("relay/20/state"))->payload, "OFF");
    WebClient view = viewer();

    view.sendText(R"({"switch": 20, "on": true})");
    ASSERT_TRUE(spinUntil([&] { return home_->last(topic("relay/20/state"))->payload == "ON"; }))
        << server_->stderrText();
    std::optional<std::string> board;
    // Channel 20 is at index 19. Boards sent before the switch are passed over, and the loop also
    // ends, with board empty, when no further one comes within 3 s.
    while ((board = view.nextBoard(3s)) && json(*board).value("channels").toArray().at(19) != 1) {}
    ASSERT_TRUE(board) << "the board never showed relay 20 on";

    // The skip stands after the MQTT and page checks, so these run without sigrok-cli as well.
    if (!commandExists("sigrok-cli")) GTEST_SKIP() << "sigrok-cli not found: bus trace not checked";
    EXPECT_EQ(switchesOf(bus(), 20), std::vector<bool>{true}) << "one write of expander 0x74 switched it on";
}

// Page and MQTT commands for one relay have to share one limit: if each way had its own, more than
// two switches would show up in the states and on the bus.
TEST_F(WebBoardEndToEnd, TenCommandsWithinASecondFromThePageAndMqttSwitchTwiceAtMostAndTheLastWins) {
    home_->subscribe(topic("relay/21/state"));
    WebClient view = viewer();
    // On, off, on ... five from the page, then five from Home Assistant
    // once the page's have come (the two ways race): the last is off.
    for (int i = 0; i < 5; ++i) {
        // i from 0 to 4 sends on, off, on, off, on; the MQTT loop goes on with 5 to 9 as OFF, ON,
        // OFF, ON, OFF.
        view.sendText(std::string(R"({"switch": 21, "on": )") + (i % 2 == 0 ? "true" : "false") + "}");
    }
    // The condition is never true, so this just runs the event loop for 100 ms and lets the page's
    // commands go out first.
    spinUntil([] { return false; }, 100ms);
    for (int i = 5; i < 10; ++i) {
        home_->publish(topic("relay/21/set"), i % 2 == 0 ? "ON" : "OFF");
    }
    home_->pump();
    // The first switches at once, the last of the rest half a second later.
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto state = home_->last(topic("relay/21/state"));
            // OFF alone would not do, as the retained state is OFF from the beginning. Three
            // messages ending in OFF mean that the relay went on and off again.
            return std::count_if(home_->received.begin(), home_->received.end(),
                                 [&](const auto& message) { return message.topic == topic("relay/21/state"); }) >= 3 &&
                   state && state->payload == "OFF";
        },
        5s))
        << server_->stderrText();
    spinUntil([] { return false; }, 1500ms);  // time for a third switch, were there one
    std::vector<std::string> states;
    for (const auto& message : home_->received) {
        if (message.topic == topic("relay/21/state")) states.push_back(message.payload);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"OFF", "ON", "OFF"})) << "retained OFF, then two switches";

    if (!commandExists("sigrok-cli")) GTEST_SKIP() << "sigrok-cli not found: bus trace not checked";
    // The start-up's off is dropped by switchesOf, so the bus shows one state fewer than MQTT did.
    EXPECT_EQ(switchesOf(bus(), 21), (std::vector<bool>{true, false}));
}

TEST_F(WebBoardEndToEnd, ACommandForTheConsolesChannelFiveIsRefusedToThatViewerAndSwitchesNothing) {
    WebClient view = viewer();
    // Clears the messages that are already queued, so they are not taken for the answer.
    texts(view);
    view.sendText(R"({"switch": 5, "on": true})");
    std::optional<std::string> answer = view.nextText(3s);
    ASSERT_TRUE(answer);
    EXPECT_NE(json(*answer).value("refused").toString().toStdString().find("channel 5 is the console's"),
              std::string::npos)
        << *answer;
    EXPECT_TRUE(saysWithin("refused a board view command from 127.0.0.1: channel 5 is the console's", 3s))
        << server_->stderrText();

    TcpClient client = servedClient();
    // servedClient has already compared the first screen, so a single further byte would mean that
    // something changed.
    EXPECT_EQ(client.readFor(200ms), "") << "the console's screen still shows channel 5 off";
    for (const I2cTransfer& transfer : bus()) {
        if (transfer.address == 0x70 && transfer.data.size() == 1) {
            // A relay is on while its pin is low, so 0xFF is all eight off.
            EXPECT_EQ(transfer.data[0], 0xFF) << "only the start-ups wrote the console's expander";
        }
    }
}

// Each switch is seen to have happened before the next is sent, which fixes the order the history
// must have.
TEST_F(WebBoardEndToEnd, TheHistoryHoldsAConsoleToggleAnMqttCommandAndAPageCommandEachWithItsSource) {
    {
        // The scope ends this client and the first viewer before the later viewer connects.
        TcpClient client = servedClient();
        client.send("\r");
        EXPECT_EQ(client.readCount(statusLine(1, true).size(), 3s), statusLine(1, true));
        home_->subscribe(topic("relay/30/state"));
        home_->publish(topic("relay/30/set"), "ON");
        ASSERT_TRUE(spinUntil([&] {
            const auto state = home_->last(topic("relay/30/state"));
            return state && state->payload == "ON";
        }));
        WebClient view = viewer();
        view.sendText(R"({"switch": 40, "on": true})");
        ASSERT_TRUE(spinUntil([&] {
            // texts removes what it returns, so each message is looked at once. The one sought is
            // a live "event", not an entry of the history sent on connecting.
            const std::vector<QJsonObject> all = texts(view);
            return std::any_of(all.begin(), all.end(), [](const QJsonObject& message) {
                return message.value("event").toObject().value("text") == "relay 40 ON";
            });
        }));
    }
    // A viewer that comes later is told all of it, newest first.
    WebClient later = WebClient::open(webPort_, "/board", 3s, WebClient::pageOrigin(webPort_));
    ASSERT_TRUE(later.nextBoard(3s));
    const auto historyText = later.nextText(3s);
    ASSERT_TRUE(historyText);
    std::vector<std::string> history;
    for (const QJsonValue& event : json(*historyText).value("history").toArray()) {
        const QJsonObject object = event.toObject();
        EXPECT_TRUE(object.value("time").isDouble());
        history.push_back(object.value("source").toString().toStdString() + ": " +
                          object.value("text").toString().toStdString());
    }
    const std::vector<std::string> expected = {
        "page: relay 40 ON",
        "mqtt: relay 30 ON",
        "console: relay 1 ON",
        "client: client 127.0.0.1 connected",
        "broker: broker " + broker_->url() + " connected",
    };
    std::vector<std::string> found;
    for (const std::string& event : history) {
        // Other events, such as a client leaving, are left out while the order is kept. An
        // expected event that came twice would be found twice and fail the comparison.
        if (std::find(expected.begin(), expected.end(), event) != expected.end()) found.push_back(event);
    }
    EXPECT_EQ(found, expected) << ::testing::PrintToString(history);
}

// Tries an upgrade with no Origin at all and one with another site's; both must get a 403 and a
// closed connection.
TEST_F(WebBoardEndToEnd, AnUpgradeToTheBoardWithoutTheOriginOfThePageIsRefusedSoNoOtherSiteCanSwitch) {
    for (const std::string origin : {"", "Origin: http://evil.example\r\n"}) {
        // A plain TCP client, so that the request can be written by hand and the Origin header
        // left out.
        TcpClient raw = TcpClient::connectTo("127.0.0.1", webPort_, 3s);
        raw.send("GET /board HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort_) + "\r\n" + origin +
                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string answer;
        EXPECT_TRUE(raw.waitClosed(3s, &answer)) << answer;
        // rfind from position 0 matches only at the start, so this asks whether the answer begins
        // with the status line.
        EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << origin << answer;
    }
}

// The program started so that its stderr is the journal's stream, as systemd
// says in JOURNAL_STREAM, or not.
class BoardJournal : public ::testing::Test {
protected:
    static std::vector<std::string> args(std::uint16_t port, std::uint16_t webPort) {
        return {"--headless", "--port", std::to_string(port), "--web", std::to_string(webPort)};
    }
    std::uint16_t port_ = freeTcpPort();
    // Reads port_, which therefore must stay declared above it.
    std::uint16_t webPort_ = [this] {
        std::uint16_t web = freeTcpPort();
        while (web == port_) web = freeTcpPort();
        return web;
    }();
};

TEST_F(BoardJournal, UnderTheJournalEachClientAndSwitchIsOneLineAndElseNone) {
    // Each text includes its line end, so a line that goes on after these words does not match.
    const std::vector<std::string> lines = {
        "velmora: client 127.0.0.1 connected\n",
        "velmora: relay 1 ON (console)\n",
        "velmora: client 127.0.0.1 left\n",
        "velmora: relay 1 OFF (start-up)\n",
    };
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "the journal" : "a file");
        std::vector<std::string> command = args(port_, webPort_);
        // The shell names its stderr as systemd does, then is the program.
        command.insert(
            command.begin(),
            {"-c",
             journal ? "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\"" : "exec \"$0\" \"$@\"",
             velmoraPath()});
        ServerProcess server(command, {}, "/bin/sh");
        ASSERT_TRUE(server.waitListening(port_, 5s)) << server.stderrText();
        {
            TcpClient client = TcpClient::connectTo("127.0.0.1", port_, 3s);
            EXPECT_EQ(client.readCount(firstScreen("127.0.0.1").size(), 3s), firstScreen("127.0.0.1"));
            client.send("\r");
            EXPECT_EQ(client.readCount(statusLine(1, true).size(), 3s), statusLine(1, true));
        }
        // The client has gone at the end of the block above. Under the journal the last expected
        // line can be awaited; otherwise there is no line to wait for, so a fixed time has to pass
        // before absence means anything.
        if (journal) {
            EXPECT_TRUE(server.saidLineWithin("velmora: relay 1 OFF (start-up)", 3s)) << server.stderrText();
        } else {
            std::this_thread::sleep_for(500ms);
        }
        const std::string said = server.stderrText();
        for (const std::string& line : lines) {
            // One comparison serves both runs: found must be true under the journal and false
            // without it.
            EXPECT_EQ(said.find(line) != std::string::npos, journal) << line << said;
        }
        // The next round listens on the same two ports, so this server has to be gone first.
        EXPECT_EQ(server.terminate(3s), 0);
    }
}

}  // namespace
}  // namespace velmora::e2e
