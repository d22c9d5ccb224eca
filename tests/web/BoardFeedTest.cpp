#include "web/BoardFeed.h"

#include "console/Console.h"
#include "hardware/Hardware.h"
#include "net/PeerPolicy.h"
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
    void SetUp() override { ASSERT_EQ(web_.listen(0), std::nullopt); }

    // A viewer that has its first board.
    std::unique_ptr<RawWebSocket> viewer() {
        auto socket = std::make_unique<RawWebSocket>(web_.serverPort(), "/board");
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

    auto extra = std::make_unique<RawWebSocket>(web_.serverPort(), "/board");
    ASSERT_TRUE(spinUntil([&] { return extra->closed(); }));
    EXPECT_EQ(extra->closeCode(), 1008);
    EXPECT_EQ(extra->closeReason(), "busy: too many board views");
    EXPECT_TRUE(extra->texts().empty());
    EXPECT_EQ(feed_.viewerCount(), BoardFeed::kMostViewers);

    // A place that comes free is taken again.
    viewers.front()->close();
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
    while (feed_.viewerCount() == 2 && clock.elapsed() < 20000) {
        for (int i = 0; i < 100; ++i) {
            feed_.boardChanged();
        }
        reading->texts();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(feed_.viewerCount(), 1u) << "the stalled viewer goes";
    const std::size_t before = reading->texts().size();
    feed_.boardChanged();
    EXPECT_TRUE(spinUntil([&] { return reading->texts().size() > before; })) << "the reading one stays";
}

TEST_F(BoardFeedTest, AViewerThatPingsAndDoesNotReadIsDroppedByTheSameBound) {
    auto stalled = viewer();
    stalled->stopReading();
    const std::string payload(125, 'p');
    QElapsedTimer clock;
    clock.start();
    while (feed_.viewerCount() == 1 && clock.elapsed() < 20000) {
        for (int i = 0; i < 1000; ++i) {
            stalled->sendPing(payload);
        }
        spinUntil([] { return false; }, 5);
    }
    EXPECT_EQ(feed_.viewerCount(), 0u) << "no board was sent: its pings' answers alone piled up";
}

TEST_F(BoardFeedTest, MqttsChannelsAreTheOnesTheHardwaresOwnershipGivesItAndNoOthersAreTaken) {
    const auto mqttChannels = [&] { return QJsonDocument::fromJson(feed_.snapshot()).object().value("mqttChannels"); };
    EXPECT_TRUE(mqttChannels().isUndefined()) << "the console owns every channel";

    hardware_.setOwnership(hardware::Hardware::Ownership::ByExpander);
    QJsonArray expected;
    for (int channel = 17; channel <= 64; ++channel) {
        expected.append(channel);
    }
    EXPECT_EQ(mqttChannels().toArray(), expected);
}

}  // namespace
}  // namespace velmora::web
