/*
 * Serves the board to real WebSocket viewers on a local port and checks what they receive and when
 * they are turned away or dropped. The first fixture has the bare feed on a recording port, for
 * the limits on viewers and backlog; the second adds events, controls and a simulated board, for
 * the contents of the messages. Server and test share one event loop, so the tests wait by running
 * it until a condition holds. Messages are told apart by their field: "channels" for a board,
 * "history", "event" and "refused" for the rest.
 */
#include "web/BoardFeed.h"

#include "console/Console.h"
#include "hardware/Hardware.h"
#include "net/PeerPolicy.h"
#include "hardware/sim/SimulatedBoard.h"
#include "tests/console/FakeSocket.h"
#include "tests/support/RawWebSocket.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/SpinUntil.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::web {
namespace {

using testing::RawWebSocket;
using testing::spinUntil;

class BoardFeedTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which viewers then ask for with serverPort().
    void SetUp() override { ASSERT_EQ(web_.listen(0), std::nullopt); }

    // A viewer that has its first board.
    std::unique_ptr<RawWebSocket> viewer() {
        auto socket = std::make_unique<RawWebSocket>(web_.serverPort(), "/board");
        // Being closed ends the wait too, so a viewer that is turned away does not use up the
        // time-out.
        EXPECT_TRUE(spinUntil([&] { return !socket->texts().empty() || socket->closed(); }));
        return socket;
    }

    testing::RecordingPort port_;
    hardware::Hardware hardware_{port_, std::chrono::nanoseconds(0)};
    testing::FakeSocket socket_;
    std::ostringstream diagnostics_;
    console::Console console_{socket_, hardware_, 23, diagnostics_};
    net::PeerPolicy policy_;
    WebFront web_{diagnostics_};
    // Declared last and so destroyed first, while the front, console and hardware it refers to
    // still exist.
    BoardFeed feed_{web_, console_, hardware_, policy_, diagnostics_};
};

TEST_F(BoardFeedTest, SixteenViewersGetTheBoardAndTheNextIsTurnedAwayAsBusy) {
    std::vector<std::unique_ptr<RawWebSocket>> viewers;
    for (std::size_t i = 0; i < BoardFeed::kMostViewers; ++i) {
        viewers.push_back(viewer());
        ASSERT_FALSE(viewers.back()->closed()) << "viewer " << i + 1;
        EXPECT_NE(viewers.back()->texts().front().find("\"channels\""), std::string::npos);
    }
    EXPECT_EQ(feed_.viewerCount(), BoardFeed::kMostViewers);

    // Made without viewer(), since here the closing is awaited and not a first board.
    auto extra = std::make_unique<RawWebSocket>(web_.serverPort(), "/board");
    ASSERT_TRUE(spinUntil([&] { return extra->closed(); }));
    // 1008 is WebSocket's code for a policy violation.
    EXPECT_EQ(extra->closeCode(), 1008);
    EXPECT_EQ(extra->closeReason(), "busy: too many board views");
    // The place is refused before a board is sent, not after.
    EXPECT_TRUE(extra->texts().empty());
    EXPECT_EQ(feed_.viewerCount(), BoardFeed::kMostViewers);

    // A place that comes free is taken again.
    viewers.front()->close();
    // The server learns of the close only through the event loop, so the count has to be waited
    // for before the place is tried again.
    ASSERT_TRUE(spinUntil([&] { return feed_.viewerCount() == BoardFeed::kMostViewers - 1; }));
    auto next = viewer();
    EXPECT_FALSE(next->closed());
    EXPECT_EQ(feed_.viewerCount(), BoardFeed::kMostViewers);
}

TEST_F(BoardFeedTest, AViewerThatDoesNotReadIsDroppedOnceItsBacklogPassesTheBoundAndTheOthersStay) {
    auto reading = viewer();
    auto stalled = viewer();
    stalled->stopReading();
    ASSERT_EQ(feed_.viewerCount(), 2u);

    // Every toggle is a board for every viewer.
    QElapsedTimer clock;
    clock.start();
    // Ends at the drop or after 20 seconds. How many boards it takes depends on the system's
    // socket buffers, which fill before the feed's own backlog grows, so no fixed number is used.
    while (feed_.viewerCount() == 2 && clock.elapsed() < 20000) {
        for (int i = 0; i < 100; ++i) {
            feed_.boardChanged();
        }
        reading->texts();
        // Lets the queued boards go out and a drop take effect between the bursts of 100.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(feed_.viewerCount(), 1u) << "the stalled viewer goes";
    // The count is taken first, so that only a board sent after the drop can satisfy the wait.
    const std::size_t before = reading->texts().size();
    feed_.boardChanged();
    EXPECT_TRUE(spinUntil([&] { return reading->texts().size() > before; })) << "the reading one stays";
}

TEST_F(BoardFeedTest, AViewerThatPingsAndDoesNotReadIsDroppedByTheSameBound) {
    auto stalled = viewer();
    stalled->stopReading();
    // 125 bytes is the most a WebSocket ping may carry, and the answering pong has to repeat them.
    const std::string payload(125, 'p');
    QElapsedTimer clock;
    clock.start();
    while (feed_.viewerCount() == 1 && clock.elapsed() < 20000) {
        // One pass asks for 125,000 bytes of pong payload that the viewer will not read.
        for (int i = 0; i < 1000; ++i) {
            stalled->sendPing(payload);
        }
        // The condition never holds, so this simply runs the event loop for about 5 ms, in which
        // the server answers the pings.
        spinUntil([] { return false; }, 5);
    }
    EXPECT_EQ(feed_.viewerCount(), 0u) << "no board was sent: its pings' answers alone piled up";
}

TEST_F(BoardFeedTest, MqttsChannelsAreTheOnesTheHardwaresOwnershipGivesItAndNoOthersAreTaken) {
    // Takes a new snapshot at every call, so the same lambda shows the state before and after the
    // ownership changes.
    const auto mqttChannels = [&] { return QJsonDocument::fromJson(feed_.snapshot()).object().value("mqttChannels"); };
    // The field is absent, not an empty list, while MQTT has no channel.
    EXPECT_TRUE(mqttChannels().isUndefined()) << "the console owns every channel";

    hardware_.setOwnership(hardware::Hardware::Ownership::ByExpander);
    QJsonArray expected;
    // Channels 17 to 64, 48 in all; 1 to 16 stay with the console in this ownership.
    for (int channel = 17; channel <= 64; ++channel) {
        expected.append(channel);
    }
    EXPECT_EQ(mqttChannels().toArray(), expected);
}

// A feed with everything the program gives it, on the simulated board.
class FullBoardFeedTest : public ::testing::Test {
protected:
    // Form_Load() comes last, when events, controls and watcher are in place, so that they follow
    // the console from its start. It also speaks to the chips, whose answers the first board then
    // shows.
    void SetUp() override {
        ASSERT_EQ(web_.listen(0), std::nullopt);
        events_.watch(console_);
        feed_.setEvents(events_);
        feed_.setControls(&controls_);
        console_.addWatcher(feed_);
        console_.Form_Load();
    }

    std::unique_ptr<RawWebSocket> viewer() {
        auto socket = std::make_unique<RawWebSocket>(web_.serverPort(), "/board");
        // With events set, a new viewer gets two messages, the board and then the history, so both
        // are awaited.
        EXPECT_TRUE(spinUntil([&] { return socket->texts().size() >= 2 || socket->closed(); }));
        return socket;
    }
    // The last message of the viewer's that has `field`.
    static QJsonObject last(RawWebSocket& viewer, const char* field) {
        // Searches from the newest back, because a board is sent again at each change and only the
        // latest counts. Without a match the result is an empty object, whose fields read as
        // undefined, so it can be used directly in a wait.
        const auto& texts = viewer.texts();
        for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
            const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(*it)).object();
            if (object.contains(field)) return object;
        }
        return {};
    }
    // Sends `command` and waits for its refusal; empty if none came.
    static QJsonObject refusal(RawWebSocket& viewer, const std::string& command) {
        const auto refusals = [&] {
            return std::count_if(viewer.texts().begin(), viewer.texts().end(),
                                 [](const std::string& text) { return text.starts_with(R"({"refused")"); });
        };
        // Counted before sending, so that a refusal of an earlier command is not taken for the
        // answer to this one.
        const auto before = refusals();
        viewer.sendText(command);
        if (!spinUntil([&] { return refusals() > before; })) return {};
        return last(viewer, "refused");
    }

    hardware::SimulatedBoard board_;
    hardware::Hardware hardware_{board_, std::chrono::nanoseconds(0)};
    BoardEvents events_{hardware_, nullptr};
    testing::FakeSocket socket_;
    std::ostringstream diagnostics_;
    console::Console console_{socket_, hardware_, 23, diagnostics_};
    net::PeerPolicy policy_;
    WebFront web_{diagnostics_};
    int waits_ = 0;
    BoardControls controls_{hardware_, [this] { ++waits_; }};
    BoardFeed feed_{web_, console_, hardware_, policy_, diagnostics_};
};

TEST_F(FullBoardFeedTest, TheBoardSaysWhereTheConsoleIsEachChipsAnswerAndNoBrokerOrControlsWithoutMqtt) {
    auto watching = viewer();
    QJsonObject snapshot = last(*watching, "channels");
    // No client is connected yet, so there is no marker and no screen.
    EXPECT_EQ(snapshot.value("console").toObject(), (QJsonObject{{"marker", 0}, {"screen", "none"}}));
    EXPECT_TRUE(snapshot.value("broker").isNull());
    // False although controls were given to the feed: the console still owns every channel.
    EXPECT_EQ(snapshot.value("controls"), QJsonValue(false));
    const QJsonObject chips = snapshot.value("chips").toObject();
    EXPECT_EQ(chips.value("expanders").toArray(), (QJsonArray{true, true, true, true, true, true, true, true}));
    EXPECT_EQ(chips.value("dacs").toArray(), (QJsonArray{true, true, true, true}));
    EXPECT_EQ(chips.value("converters").toArray(), (QJsonArray{true, true, true, true}));

    socket_.request(1, "127.0.0.1");
    // Two cursor-down sequences move the marker from channel 1 to channel 3.
    socket_.receive("\x1B[B\x1B[B");
    ASSERT_TRUE(
        spinUntil([&] { return last(*watching, "channels").value("console").toObject().value("marker") == 3; }));
    EXPECT_EQ(last(*watching, "channels").value("console").toObject().value("screen"), "channels");
    // A lone Escape, with no bracket after it, takes the console to standby.
    socket_.receive("\x1B");
    ASSERT_TRUE(spinUntil(
        [&] { return last(*watching, "channels").value("console").toObject().value("screen") == "standby"; }));
    socket_.receive("\r");
    socket_.receive("\r");
    socket_.receive("\r");
    socket_.receive("\r");
    ASSERT_TRUE(spinUntil(
        [&] { return last(*watching, "channels").value("console").toObject().value("screen") == "warning"; }));

    // The feed gets a function to ask, not a state; brokerChanged() then makes it send a board
    // with the answer.
    feed_.setBroker([] { return BrokerView{true, "mqtt://127.0.0.1:1883", "MQTT connected to 127.0.0.1:1883"}; });
    feed_.brokerChanged();
    // The field was null until now, so an object can only come from the new board.
    ASSERT_TRUE(spinUntil([&] { return last(*watching, "channels").value("broker").isObject(); }));
    EXPECT_EQ(last(*watching, "channels").value("broker").toObject(),
              (QJsonObject{{"connected", true},
                           {"address", "mqtt://127.0.0.1:1883"},
                           {"status", "MQTT connected to 127.0.0.1:1883"}}));
}

TEST_F(FullBoardFeedTest, ASilentExpanderShowsAsNotAnsweringAndItsSilenceIsAnEventOfTheBus) {
    auto watching = viewer();
    board_.setDeviceSilent(0x76, true);
    // SetUp() already had an answer from this expander. Starting again speaks to it once more, and
    // the silence is then news.
    console_.Form_Load();
    ASSERT_TRUE(spinUntil([&] {
        // 0x76 serves channels 25-32, and with eight channels to an expander that is index 24 / 8
        // = 3.
        return last(*watching, "channels").value("chips").toObject().value("expanders").toArray().at(3) == false;
    }));
    EXPECT_EQ(last(*watching, "channels").value("chips").toObject().value("expanders").toArray(),
              (QJsonArray{true, true, true, false, true, true, true, true}));
    // The event is a message of its own, so it is awaited apart from the board.
    ASSERT_TRUE(spinUntil([&] { return !last(*watching, "event").isEmpty(); }));
    const QJsonObject event = last(*watching, "event").value("event").toObject();
    EXPECT_EQ(event.value("text"), "expander 0x76 (channels 25-32) stopped answering");
    EXPECT_EQ(event.value("source"), "bus");
    EXPECT_TRUE(event.value("time").isDouble());
}

TEST_F(FullBoardFeedTest, AViewerGetsTheHistoryNewestFirstOnJoiningThenEachEventAsItComes) {
    // The client and the relay come before the viewer joins, so they must reach it in the history
    // and not as single events.
    socket_.request(1, "127.0.0.1");
    socket_.receive("\r");
    auto watching = viewer();
    ASSERT_GE(watching->texts().size(), 2u);
    EXPECT_NE(watching->texts()[0].find("\"channels\""), std::string::npos) << "the board first";
    const QJsonArray history =
        QJsonDocument::fromJson(QByteArray::fromStdString(watching->texts()[1])).object().value("history").toArray();
    // Exactly two: the start with every chip answering made no event.
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history.at(0).toObject().value("text"), "relay 1 ON");
    EXPECT_EQ(history.at(0).toObject().value("source"), "console");
    EXPECT_EQ(history.at(1).toObject().value("text"), "client 127.0.0.1 connected");
    EXPECT_EQ(history.at(1).toObject().value("source"), "client");
    const double ms = history.at(0).toObject().value("time").toDouble();
    const double nowMs = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    EXPECT_LE(ms, nowMs);
    // A minute's margin also checks the unit: seconds would be a thousand times too small, and
    // microseconds would fail the check above.
    EXPECT_GT(ms, nowMs - 60000) << "milliseconds since the epoch";

    // Happens after the viewer joined, so it arrives as a single event and not as a new history.
    socket_.peerCloses();
    ASSERT_TRUE(
        spinUntil([&] { return last(*watching, "event").value("event").toObject().value("text") == "relay 1 OFF"; }));
    EXPECT_EQ(last(*watching, "event").value("event").toObject().value("source"), "start-up");
}

TEST_F(FullBoardFeedTest, WithoutMqttEveryCommandIsRefusedToItsViewerAloneAndNothingSwitches) {
    auto commanding = viewer();
    auto other = viewer();
    const QJsonObject refused = refusal(*commanding, R"({"switch": 20, "on": true})");
    EXPECT_NE(refused.value("refused").toString().indexOf("start velmora with --mqtt"), -1)
        << refused.value("refused").toString().toStdString();
    EXPECT_FALSE(board_.relayOn(20));
    // The refusal has already reached the sender here, and the other viewer has none.
    EXPECT_EQ(last(*other, "refused"), QJsonObject{});
    // The refusal is also put in the diagnostics, with the address of the viewer that asked.
    EXPECT_NE(diagnostics_.str().find("refused a board view command from 127.0.0.1: the console owns every channel"),
              std::string::npos)
        << diagnostics_.str();
}

TEST_F(FullBoardFeedTest, WithMqttAViewerSwitchesRelaysAndSetsLevelsAndBadInputIsOneRefusalEach) {
    hardware_.setOwnership(hardware::Hardware::Ownership::ByExpander);
    // Tells the feed by hand that the board it shows has changed.
    feed_.boardChanged();
    auto commanding = viewer();
    ASSERT_TRUE(spinUntil([&] { return last(*commanding, "channels").value("controls") == true; }));

    commanding->sendText(R"({"switch": 20, "on": true})");
    // The array starts at channel 1, so channel 20 is at index 19.
    ASSERT_TRUE(spinUntil([&] { return last(*commanding, "channels").value("channels").toArray().at(19) == 1; }));
    EXPECT_TRUE(board_.relayOn(20));
    // The time cannot be known beforehand and is copied from the event itself, which leaves the
    // text, the source and the set of fields to be compared.
    EXPECT_EQ(last(*commanding, "event").value("event").toObject(),
              (QJsonObject{{"time", last(*commanding, "event").value("event").toObject().value("time")},
                           {"text", "relay 20 ON"},
                           {"source", "page"}}));
    commanding->sendText(R"({"dacSetting": 10, "value": 33})");
    commanding->sendText(R"({"analogOutput": 2, "value": 200})");
    // Both commands went over one socket and are taken in order, so waiting for the second covers
    // the first. The board counts outputs from 0, so output 2 is number 1.
    ASSERT_TRUE(spinUntil([&] { return board_.analogOutput(1) == 200; }));
    // Setting 10 is the second output of the second DAC: 9 / 8 = 1 and 9 % 8 = 1.
    EXPECT_EQ(board_.dacOutput(1, 1), 33);

    const std::string before = diagnostics_.str();
    const auto linesBefore = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    // One of each sort: a channel of the console's, broken JSON, a wrong type, and a level one
    // above the limit of 63.
    const std::vector<std::string> bad = {R"({"switch": 5, "on": true})", "{", R"({"switch": 20, "on": "yes"})",
                                          R"({"dacSetting": 1, "value": 64})"};
    for (const std::string& text : bad) {
        const QJsonObject refused = refusal(*commanding, text);
        EXPECT_TRUE(refused.value("refused").isString()) << text;
    }
    EXPECT_FALSE(board_.relayOn(5));
    const std::string said = diagnostics_.str();
    // Four bad texts must add four lines, so a refusal is neither left out of the diagnostics nor
    // written twice.
    EXPECT_EQ(static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n')), linesBefore + bad.size()) << said;
    EXPECT_NE(said.find("channel 5 is the console's"), std::string::npos) << said;

    // Far past what a command takes: the socket closes, the feed goes on.
    commanding->sendText(std::string(4096, ' '));
    EXPECT_TRUE(spinUntil([&] { return commanding->closed(); }));
    // This was the only viewer, so its place must be given up when the socket closes.
    EXPECT_TRUE(spinUntil([&] { return feed_.viewerCount() == 0; }));
    // A newcomer still gets its board, which shows that the closing ended one connection and not
    // the service.
    auto next = viewer();
    EXPECT_FALSE(next->closed());
}

}  // namespace
}  // namespace velmora::web
