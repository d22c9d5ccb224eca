// The board view of the built executable on --bus i2c:DEVICE, against the
// stand-in I2C adapter with a chip made silent: its health and its silence
// as the page gets them. Mounting the stand-in needs root.

#include "tests/e2e/Harness.h"
#include "tests/e2e/StandInTest.h"
#include "tests/e2e/WebClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

QJsonObject json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

class WebBoardOnAdapter : public StandInTest {
protected:
    WebBoardOnAdapter() : StandInTest(I2C_STANDIN, "i2c-1", "i2c") {}
};

// The chip is silent before the server starts, so both the board and the history that a new page
// gets must tell of it.
TEST_F(WebBoardOnAdapter, ASilentExpandersHealthShowsAsNotAnsweringAndItsSilenceIsInTheHistory) {
    mountStandIn({"0x74"});
    // A skip or a failed assertion inside mountStandIn returns only from mountStandIn, so the test
    // has to stop itself.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint16_t port = freeTcpPort();
    // Nothing listens on the first port yet, so freeTcpPort could return it again.
    std::uint16_t webPort = freeTcpPort();
    while (webPort == port) webPort = freeTcpPort();
    ServerProcess& server = startServer(port, {"--web", std::to_string(webPort)});
    ASSERT_TRUE(server.waitListening(port, 10s) && server.waitListening(webPort, 5s)) << server.stderrText();

    WebClient view = WebClient::open(webPort, "/board", 3s, WebClient::pageOrigin(webPort));
    const auto board = view.nextBoard(3s);
    ASSERT_TRUE(board);
    const QJsonObject chips = json(*board).value("chips").toObject();
    // The array goes by groups of eight channels, not by address: 0x74 serves channels 17-24, and
    // (17 - 1) / 8 = 2 is the index that is false.
    EXPECT_EQ(chips.value("expanders").toArray(), (QJsonArray{true, true, false, true, true, true, true, true}))
        << *board;
    EXPECT_EQ(chips.value("dacs").toArray(), (QJsonArray{true, true, true, true}));
    EXPECT_EQ(chips.value("converters").toArray(), (QJsonArray{true, true, true, true}));

    // Takes the message right after the board. nextBoard drops other messages on its way, so a
    // history sent ahead of the board would be lost here.
    const auto history = view.nextText(3s);
    ASSERT_TRUE(history);
    const QJsonArray events = json(*history).value("history").toArray();
    ASSERT_EQ(events.size(), 1) << *history;
    EXPECT_EQ(events.at(0).toObject().value("text"), "expander 0x74 (channels 17-24) did not answer");
    EXPECT_EQ(events.at(0).toObject().value("source"), "bus");
}

}  // namespace
}  // namespace velmora::e2e
