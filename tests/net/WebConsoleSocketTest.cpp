/*
 * Drives a WebConsoleSocket over real loopback connections, a plain TCP client and WebSocket
 * pages, and checks what each end sees. The fixture starts the web front, then the socket on top
 * of it, and both sides run in the test's own event loop, so nothing moves until spinUntil turns
 * it. A page's connection surfaces as a request id in Recorder; the test then refuses that id, or
 * closes the listening socket and accepts it. From there bytes are compared at both ends, and the
 * event counts show which endings are reported.
 */
#include "net/WebConsoleSocket.h"

#include "tests/support/SpinUntil.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

using console::SocketError;
using console::SocketEvents;
using web::WebFront;

using testing::spinUntil;

struct Recorder : SocketEvents {
    void Winsock1_ConnectionRequest(int32_t requestID) override { requests.push_back(requestID); }
    void Winsock1_DataArrival(int32_t bytesTotal) override { arrivals.push_back(bytesTotal); }
    void Winsock1_Close() override { ++closes; }
    void Winsock1_Error(const SocketError&) override { ++errors; }

    std::vector<int32_t> requests;
    std::vector<int32_t> arrivals;
    int closes = 0;
    int errors = 0;
};

// A browser's end of /console: every binary byte it got, and how it was closed.
struct PageEnd {
    // QWebSocket's constructor argument is the Origin its handshake sends, here the web front's
    // own address and port, as a page served from there would send. The handlers are connected
    // before open(), so no early message or close is missed.
    explicit PageEnd(uint16_t webPort)
        : socket(QStringLiteral("http://127.0.0.1:%1").arg(webPort))
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& bytes) { received += bytes; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/console").arg(webPort)));
    }
    QByteArray received;
    bool closed = false;
    // Declared last and so destroyed first: a signal raised while the socket goes down still finds
    // received and closed alive.
    QWebSocket socket;
};

class WebConsoleSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the pages must ask serverPort() for it.
        ASSERT_EQ(web_.listen(0), std::nullopt);
        socket_.setEvents(&events_);
        socket_.setLocalPort(0);
        ASSERT_EQ(socket_.Listen(), std::nullopt);
    }

    // Waits for a request newer than those recorded on entry, so call it after starting the
    // connection and before spinning for anything else. On a timeout it records a failure and
    // returns -1; ASSERT cannot be used in a function that returns a value.
    int32_t nextRequest()
    {
        const std::size_t before = events_.requests.size();
        EXPECT_TRUE(spinUntil([&] { return events_.requests.size() > before; }));
        return events_.requests.size() > before ? events_.requests.back() : -1;
    }

    // A page that is the accepted connection.
    std::unique_ptr<PageEnd> acceptedPage()
    {
        // Kept on the heap because the page's signal handlers hold its address, which must not
        // change when it is returned.
        auto page = std::make_unique<PageEnd>(web_.serverPort());
        const int32_t id = nextRequest();
        socket_.Close();
        socket_.Accept(id);
        EXPECT_TRUE(socket_.webClientServed());
        return page;
    }

    WebFront web_;
    // Built on web_, so it is declared after it and destroyed before it.
    WebConsoleSocket socket_{web_};
    Recorder events_;
};

TEST_F(WebConsoleSocketTest, RequestsOfEitherKindHaveDistinctIdsAndPeersAndARefusedPageIsClosedWithItsReason)
{
    QTcpSocket telnet;
    telnet.connectToHost(QHostAddress::LocalHost, socket_.tcp().serverPort());
    const int32_t tcpID = nextRequest();
    PageEnd page(web_.serverPort());
    const int32_t webID = nextRequest();

    EXPECT_NE(tcpID, webID);
    EXPECT_EQ(socket_.requestHostIP(tcpID), "127.0.0.1");
    EXPECT_EQ(socket_.requestHostIP(webID), "127.0.0.1");

    socket_.refuse(webID);
    ASSERT_TRUE(spinUntil([&] { return page.closed; }));
    EXPECT_EQ(page.received, QByteArray());
    EXPECT_EQ(page.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(page.socket.closeReason().startsWith("refused:")) << page.socket.closeReason().toStdString();
    // A refused id is forgotten at once: asking for its peer throws.
    EXPECT_THROW(socket_.requestHostIP(webID), std::invalid_argument);

    socket_.refuse(tcpID);
    EXPECT_TRUE(spinUntil([&] { return telnet.state() == QAbstractSocket::UnconnectedState; }));

    // Still listening: the next page is a request again.
    PageEnd next(web_.serverPort());
    // Ids keep growing, so the refused page's id is not handed out again.
    EXPECT_GT(nextRequest(), webID);
    EXPECT_EQ(events_.closes + events_.errors, 0);
}

TEST_F(WebConsoleSocketTest, AcceptedPageCarriesEveryByteValueBothWaysAndItsLeavingIsOneClose)
{
    auto page = acceptedPage();
    std::string everyByte;
    for (int value = 0; value < 256; ++value) {
        everyByte.push_back(static_cast<char>(value));
    }
    // The values include 0, which would cut a C string short, and bytes that are not valid UTF-8,
    // which a text frame could not carry.
    socket_.SendData(everyByte);
    socket_.SendData("\x1b[5;1H");
    // 256 byte values and the 6 bytes of the cursor sequence make 262.
    ASSERT_TRUE(spinUntil([&] { return page->received.size() >= 262; }));
    EXPECT_EQ(page->received.toStdString(), everyByte + "\x1b[5;1H");
    EXPECT_EQ(socket_.RemoteHostIP(), "127.0.0.1");

    page->socket.sendBinaryMessage(QByteArray("\x1b[B", 3));
    page->socket.sendTextMessage(QStringLiteral("\r"));
    ASSERT_TRUE(spinUntil([&] { return events_.arrivals.size() >= 2; }));
    // One read returns what both messages left, 3 bytes and then 1, in order and with no mark
    // between them.
    EXPECT_EQ(socket_.GetData(), "\x1b[B\r");
    EXPECT_TRUE(spinUntil([&] { return socket_.bytesWaiting() == 0; }));

    page->socket.close();
    ASSERT_TRUE(spinUntil([&] { return events_.closes > 0; }));
    // The condition is never true, so this spins for its whole time limit and gives a second close
    // event the chance to show itself.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(events_.closes, 1);
    EXPECT_EQ(events_.errors, 0);
}

TEST_F(WebConsoleSocketTest, CloseRaisesNoEventDeliversWhatWasSentAndTurnsTheNextPageAwayAsBusy)
{
    auto page = acceptedPage();
    PageEnd second(web_.serverPort());
    ASSERT_TRUE(spinUntil([&] { return second.closed; })) << "no request while one is served";
    EXPECT_TRUE(second.socket.closeReason().startsWith("busy:"));
    EXPECT_EQ(second.received, QByteArray());

    // Close() follows with no spin between, so the text is still on its way when the connection is
    // told to end; it must arrive before the close does.
    socket_.SendData("out! too many floods");
    socket_.Close();
    ASSERT_TRUE(spinUntil([&] { return page->closed; }));
    EXPECT_EQ(page->received, QByteArray("out! too many floods"));
    EXPECT_EQ(page->socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(events_.closes + events_.errors, 0);
    // The single request is the first page's: the second was turned away without raising one.
    EXPECT_EQ(events_.requests.size(), 1u);
}

}  // namespace
}  // namespace velmora::net
