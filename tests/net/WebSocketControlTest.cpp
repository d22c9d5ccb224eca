// What the web console's transport does beyond the contract it shares with
// TCP (SocketContractTest.cpp), and the two kinds served as one client.

#include "net/ClientSocketControl.h"
#include "net/TcpSocketControl.h"
#include "net/WebSocketControl.h"
#include "tests/net/RecordingEvents.h"
#include "tests/support/RawWebSocket.h"
#include "tests/support/SpinUntil.h"
#include "web/WebFront.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmora::net {
namespace {

using testing::Event;
using testing::RawWebSocket;
using testing::RecordingEvents;
using testing::spinFor;
using testing::spinUntil;

// Wires a WebSocketControl to a web front by hand: the front passes each console WebSocket to
// take(), and the control raises the request that the test accepts. The taker and the events are
// set before any client connects, so no connection arrives without a receiver.
class WebSocketControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(web_.listen(0), std::nullopt);
        web_.setConsoleTaker([this](QWebSocket* webSocket) { control_.take(webSocket); });
        control_.setEvents(&events_);
        ASSERT_EQ(control_.Listen(), std::nullopt);
    }

    // A client that is the accepted connection.
    std::unique_ptr<RawWebSocket> acceptedClient() {
        auto client = std::make_unique<RawWebSocket>(web_.serverPort(), "/console");
        EXPECT_TRUE(spinUntil([&] { return !events_.requests().empty(); }));
        // The request and the client's view of the finished handshake are separate events in no
        // fixed order, so both are awaited before the test sends frames.
        EXPECT_TRUE(spinUntil([&] { return client->opened(); }));
        control_.Close();
        control_.Accept(events_.requests().back());
        return client;
    }

    // Declared first because the front and the control write to it and must not outlive it.
    std::ostringstream diagnostics_;
    web::WebFront web_{diagnostics_};
    WebSocketControl control_{diagnostics_};
    RecordingEvents events_;
};

TEST_F(WebSocketControlTest, TextFramesFromTheBrowserCountAsTheirUtf8Bytes) {
    auto client = acceptedClient();
    client->sendText("\r");
    client->sendText("\xC3\xA9");  // é
    client->sendBinary("\x1b[B");
    std::string got;
    ASSERT_TRUE(spinUntil([&] {
        got += control_.GetData();
        // 1 byte for the carriage return, 2 for the accented letter and 3 for the arrow key make
        // 6. The frames may arrive over several turns of the loop, so the reads are added up.
        return got.size() >= 6;
    }));
    EXPECT_EQ(got, "\r\xC3\xA9\x1b[B");
}

// A WebSocket peer must answer each ping with a pong carrying the same payload. A client that
// keeps pinging and does not read therefore makes output pile up on the server although the
// program sends nothing.
TEST_F(WebSocketControlTest, PingsThatAreNeverReadEndTheConnectionAtTheBoundWithOneLine) {
    auto client = acceptedClient();
    client->stopReading();
    const std::string payload(125, 'p');  // the largest a ping may carry
    // Enough answers to fill both kernels' buffers and the bound behind them.
    QElapsedTimer clock;
    clock.start();
    std::size_t pings = 0;
    // The caps on pings and time stop the loop if the connection never ends; 400000 pings of 125
    // bytes ask for 50 MB of answers.
    while (events_.ends() == 0 && pings < 400000 && clock.elapsed() < 20000) {
        for (int i = 0; i < 1000; ++i) {
            client->sendPing(payload);
        }
        pings += 1000;
        spinFor(5);
        // Pings are handled in batches, so the amount waiting may pass the bound before the
        // connection is ended; the 4 MB are the slack allowed for that.
        EXPECT_LE(control_.bytesWaiting(), console::kMostBytesWaiting + 4 * 1024 * 1024)
            << "the answers waiting are bounded, near the bound, after " << pings << " pings";
        // One broken expectation is enough; going on would repeat it for each further batch.
        if (HasFailure()) {
            break;
        }
    }
    ASSERT_EQ(events_.ends(), 1) << pings << " pings, " << control_.bytesWaiting() << " bytes waiting";
    EXPECT_EQ(events_.count(Event::Kind::Close), 1) << "it ends as after a close";
    EXPECT_EQ(diagnostics_.str(),
              "closed the connection from 127.0.0.1: more than 256 KB of output waiting; the client "
              "does not read\n");
    control_.Close();
    // What the client never read is dropped by Close(), not kept for later.
    EXPECT_EQ(control_.bytesWaiting(), 0u);
    // Reading again, the client finds its connection ended.
    QTcpSocket& socket = client->socket();
    // In Qt a read buffer size of 0 means no limit. The data already under way has to be drained
    // before the socket notices that the connection has ended, hence the readAll() in each turn.
    socket.setReadBufferSize(0);
    EXPECT_TRUE(spinUntil(
        [&] {
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
}

// Puts a TCP and a WebSocket control behind one ClientSocketControl, which must look to its user
// like a single socket with one client at a time.
TEST(ClientSocketControlOverBothKinds, RequestsOfEitherKindHaveDistinctIdsAndAcceptingOneTurnsTheOtherAwayAsBusy) {
    std::ostringstream diagnostics;
    web::WebFront web(diagnostics);
    ASSERT_EQ(web.listen(0), std::nullopt);
    TcpSocketControl tcp(diagnostics);
    WebSocketControl webConsole(diagnostics);
    web.setConsoleTaker([&](QWebSocket* webSocket) { webConsole.take(webSocket); });
    PeerPolicy policy;
    ClientSocketControl client({&tcp, &webConsole}, policy, diagnostics);
    RecordingEvents events;
    client.setEvents(&events);
    client.setLocalPort(0);
    ASSERT_EQ(client.Listen(), std::nullopt);

    QTcpSocket telnet;
    telnet.connectToHost(QHostAddress::LocalHost, tcp.serverPort());
    // The telnet request is awaited before the page connects, which fixes the order: requests()[0]
    // is the TCP one and requests()[1] the page's.
    ASSERT_TRUE(spinUntil([&] { return events.requests().size() == 1; }));
    RawWebSocket page(web.serverPort(), "/console");
    ASSERT_TRUE(spinUntil([&] { return events.requests().size() == 2; }));
    const int32_t tcpID = events.requests()[0];
    const int32_t webID = events.requests()[1];
    EXPECT_NE(tcpID, webID);
    EXPECT_EQ(client.requestHostIP(tcpID), "127.0.0.1");
    EXPECT_EQ(client.requestHostIP(webID), "127.0.0.1");

    client.Close();
    // Accepting the TCP request also settles the page's pending one: it is closed with 1008, the
    // policy violation code, and a reason that starts with "busy:".
    client.Accept(tcpID);
    ASSERT_TRUE(spinUntil([&] { return page.closed(); }));
    EXPECT_EQ(page.closeCode(), 1008);
    EXPECT_EQ(page.closeReason().rfind("busy:", 0), 0u) << page.closeReason();
    EXPECT_EQ(page.received(), "");

    client.SendData("yours");
    QByteArray got;
    EXPECT_TRUE(spinUntil([&] {
        got += telnet.readAll();
        return got.size() >= 5;
    }));
    EXPECT_EQ(got, QByteArray("yours"));
    // Turning the page away is neither an end of the accepted connection nor worth a diagnostic
    // line.
    EXPECT_EQ(events.ends(), 0);
    EXPECT_EQ(diagnostics.str(), "");
}

}  // namespace
}  // namespace velmora::net
