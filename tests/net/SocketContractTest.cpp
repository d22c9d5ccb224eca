// The socket contract, as every transport behind it keeps it: the same cases
// run against TCP and against the web console's WebSocket, each with a real
// client of its kind on loopback.

#include "net/TcpSocketControl.h"
#include "net/WebSocketControl.h"
#include "tests/net/RecordingEvents.h"
#include "tests/support/RawWebSocket.h"
#include "tests/support/SpinUntil.h"
#include "web/WebFront.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

using testing::Event;
using testing::RecordingEvents;
using testing::spinFor;
using testing::spinUntil;

// A client of the transport under test.
class Peer {
public:
    virtual ~Peer() = default;
    virtual bool connected() = 0;
    virtual void send(const std::string& bytes) = 0;
    // Everything it got so far.
    virtual const std::string& received() = 0;
    virtual bool closed() = 0;
    virtual void close() = 0;
    virtual void reset() = 0;
    virtual void stopReading() = 0;
    // Why the transport turned it away, where the kind can say ("busy: ...").
    virtual std::string reason() { return {}; }
};

class TcpPeer : public Peer {
public:
    // connectToHost() only starts the connection; the caller has to spin until connected() or
    // closed() turns true.
    explicit TcpPeer(uint16_t port) { socket_.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() override { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(const std::string& bytes) override {
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_.flush();
    }
    // Each call drains what Qt has buffered into received_, so the text grows from call to call
    // and polling this is what moves the bytes.
    const std::string& received() override {
        const QByteArray bytes = socket_.readAll();
        received_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return received_;
    }
    bool closed() override { return socket_.state() == QAbstractSocket::UnconnectedState; }
    void close() override { socket_.disconnectFromHost(); }
    void reset() override { socket_.abort(); }
    // With room for a single byte, Qt stops taking data from the kernel, the receive window fills
    // up, and the sender's output has to wait on its own side.
    void stopReading() override { socket_.setReadBufferSize(1); }

private:
    QTcpSocket socket_;
    std::string received_;
};

class WebPeer : public Peer {
public:
    explicit WebPeer(uint16_t port) : socket_(port, "/console") {}
    // A WebSocket that opened and has since closed counts as not connected, as a TCP peer does
    // once it leaves ConnectedState.
    bool connected() override { return socket_.opened() && !socket_.closed(); }
    void send(const std::string& bytes) override { socket_.sendBinary(bytes); }
    const std::string& received() override { return socket_.received(); }
    bool closed() override { return socket_.closed(); }
    void close() override { socket_.close(); }
    void reset() override { socket_.reset(); }
    void stopReading() override { socket_.stopReading(); }
    std::string reason() override { return socket_.closeReason(); }

private:
    testing::RawWebSocket socket_;
};

// One transport, listening, and the way its clients reach it.
class Side {
public:
    virtual ~Side() = default;
    virtual Transport& transport() = 0;
    virtual std::unique_ptr<Peer> connect() = 0;
};

class TcpSide : public Side {
public:
    // Port 0 lets the system pick a free port, so a run does not depend on a fixed number being
    // available.
    TcpSide() { tcp_.setLocalPort(0); }
    Transport& transport() override { return tcp_; }
    std::unique_ptr<Peer> connect() override {
        // Every later Listen opens the same port again.
        if (port_ == 0) {
            // The first connect() must follow a successful Listen(), because only then is there a
            // port to read. Fixing it as the local port keeps later peers, which use the stored
            // port_, in step with a listener that was closed and opened again.
            port_ = tcp_.serverPort();
            tcp_.setLocalPort(port_);
        }
        return std::make_unique<TcpPeer>(port_);
    }

private:
    std::ostringstream diagnostics_;
    // Built after the stream it is given and destroyed before it, so the order of these two
    // members matters.
    TcpSocketControl tcp_{diagnostics_};
    uint16_t port_ = 0;
};

class WebSide : public Side {
public:
    WebSide() {
        // The front is told to listen once, on a port the system picks, and passes each console
        // WebSocket on to control_. The callback captures this, so the object must not move while
        // the front can still call it.
        web_.listen(0);
        web_.setConsoleTaker([this](QWebSocket* webSocket) { control_.take(webSocket); });
    }
    Transport& transport() override { return control_; }
    std::unique_ptr<Peer> connect() override { return std::make_unique<WebPeer>(web_.serverPort()); }

private:
    std::ostringstream diagnostics_;
    web::WebFront web_{diagnostics_};
    WebSocketControl control_{diagnostics_};
};

struct Kind {
    const char* name;
    // Builds a fresh side for each test, so no connection or pending request carries over from one
    // case to the next.
    std::function<std::unique_ptr<Side>()> make;
    // Whether it tells a client it turns away why ("busy:", "refused:").
    bool tellsWhy;
    // Whether unread output beyond the bound ends the connection without the
    // console's help (a WebSocket's unsent bytes grow with no send of ours).
    bool endsItselfBeyondTheBound;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kKinds[] = {
    {"Tcp", [] { return std::make_unique<TcpSide>(); }, false, false},
    {"WebSocket", [] { return std::make_unique<WebSide>(); }, true, true},
};

// The 256 bytes include 0x00 and, from 0x80 on, sequences that are not valid UTF-8, so a transport
// that handled data as a C string or as text would lose or change some of them.
std::string everyByteValue() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

class SocketContract : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        side_ = GetParam().make();
        // The handler goes in before Listen(), which the TCP control refuses with a logic_error
        // while it has none. If the assertion on listening fails, GoogleTest does not run the test
        // body.
        socket().setEvents(&events_);
        ASSERT_EQ(socket().Listen(), std::nullopt);
    }

    Transport& socket() { return side_->transport(); }

    // Returns when the client is connected or has already been turned away. A timeout records a
    // failure but still returns the peer. The client's view says nothing about the request event,
    // so callers wait for that separately.
    std::unique_ptr<Peer> connectPeer() {
        auto peer = side_->connect();
        EXPECT_TRUE(spinUntil([&] { return peer->connected() || peer->closed(); }));
        return peer;
    }
    // Counts from 1 over all requests recorded so far. After a timeout it returns -1 instead of
    // indexing past the end: with two requests recorded, waitForRequest(3) gives -1.
    int32_t waitForRequest(std::size_t nth) {
        EXPECT_TRUE(spinUntil([&] { return events_.requests().size() >= nth; }));
        return events_.requests().size() >= nth ? events_.requests()[nth - 1] : -1;
    }
    // What the console does with a request: close the listener, accept.
    std::unique_ptr<Peer> acceptedPeer() {
        // Counted before connecting, so that an earlier request is not mistaken for this one:
        // after one refused client it is 1, and the wait is for the second request.
        const std::size_t before = events_.requests().size();
        auto peer = connectPeer();
        const int32_t id = waitForRequest(before + 1);
        // This Close() ends only the listening. The pending request survives it, and Accept() then
        // takes that request by its id.
        socket().Close();
        socket().Accept(id);
        return peer;
    }
    std::string readFromPeer(Peer& peer, std::size_t count) {
        // The result of the wait is not checked: after a timeout the partial data is returned, and
        // the caller's comparison shows what is missing.
        spinUntil([&] { return peer.received().size() >= count; });
        return peer.received();
    }
    std::string readFromSocket(std::size_t count) {
        std::string got;
        spinUntil([&] {
            // GetData() empties the socket's buffer, so the pieces have to be joined here; what
            // the peer sent may arrive in several of them.
            got += socket().GetData();
            return got.size() >= count;
        });
        return got;
    }

    std::unique_ptr<Side> side_;
    RecordingEvents events_;
};

TEST_P(SocketContract, AcceptAdoptsTheRequestAndCarriesEveryByteValueBothWaysInOrder) {
    auto peer = connectPeer();
    const int32_t id = waitForRequest(1);
    EXPECT_EQ(socket().requestHostIP(id), "127.0.0.1");
    socket().Close();
    socket().Accept(id);
    EXPECT_EQ(socket().RemoteHostIP(), "127.0.0.1") << "IPv4 peer on a dual-stack listener";

    const std::string everyByte = everyByteValue();
    socket().SendData("\x1b[5;1H");
    socket().SendData(everyByte);
    // An empty send between two others must neither add bytes nor disturb their order; expected
    // below leaves it out.
    socket().SendData("");
    socket().SendData("\r\n\xff");
    const std::string expected = "\x1b[5;1H" + everyByte + "\r\n\xff";
    EXPECT_EQ(readFromPeer(*peer, expected.size()), expected);

    peer->send("\x1b[B");
    peer->send(everyByte);
    // The escape sequence is 3 bytes long, so the wait is for 3 + 256 = 259 bytes.
    EXPECT_EQ(readFromSocket(3 + everyByte.size()), "\x1b[B" + everyByte);
    // At least one event rather than two, because a stream may deliver both sends together.
    EXPECT_GE(events_.count(Event::Kind::DataArrival), 1);
    EXPECT_EQ(socket().GetData(), "") << "GetData leaves nothing behind";
    EXPECT_EQ(events_.ends(), 0);
}

TEST_P(SocketContract, RequestIdsDifferAndAcceptingOneClosesEveryOtherPendingRequest) {
    auto first = connectPeer();
    auto second = connectPeer();
    auto third = connectPeer();
    waitForRequest(3);
    const std::vector<int32_t> ids = events_.requests();
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);

    socket().Close();
    // Taking the middle request means that a control which picked the oldest or the newest would
    // send "yours" to the wrong client.
    socket().Accept(ids[1]);

    EXPECT_TRUE(spinUntil([&] { return first->closed() && third->closed(); }))
        << "the other pending requests are closed";
    if (GetParam().tellsWhy) {
        // With position 0, rfind() can match only at the very start, so this tests for a prefix: 0
        // if the reason begins with it, npos otherwise.
        EXPECT_EQ(first->reason().rfind("busy:", 0), 0u) << first->reason();
    }
    socket().SendData("yours");
    EXPECT_EQ(readFromPeer(*second, 5), "yours");
    EXPECT_EQ(first->received(), "");
    EXPECT_THROW(socket().requestHostIP(ids[0]), std::invalid_argument);
}

TEST_P(SocketContract, RefuseSendsNothingClosesAtOnceAndKeepsListening) {
    // The refusal is made from inside the request event, so the control must cope with being
    // called back while it is still raising that event.
    events_.onRequest = [this](int32_t id) { socket().refuse(id); };
    auto refused = side_->connect();
    ASSERT_TRUE(spinUntil([&] { return events_.requests().size() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return refused->closed(); }));
    EXPECT_EQ(refused->received(), "");
    if (GetParam().tellsWhy) {
        EXPECT_EQ(refused->reason().rfind("refused:", 0), 0u) << refused->reason();
    }

    // With the hook gone the next request stays pending for acceptedPeer(). No new Listen() is
    // made, so a second client getting through proves that the refusal left the listener open.
    events_.onRequest = nullptr;
    auto next = acceptedPeer();
    socket().SendData("ok");
    EXPECT_EQ(readFromPeer(*next, 2), "ok");
    EXPECT_EQ(events_.ends(), 0);
}

TEST_P(SocketContract, DataSentBeforeTheAcceptArrivesAfterIt) {
    auto peer = connectPeer();
    const int32_t id = waitForRequest(1);
    peer->send("\x1b[A");
    // Gives the bytes time to arrive while the request is still pending; otherwise the accept
    // might come first and the case would show nothing.
    spinFor(100);
    socket().Close();
    socket().Accept(id);
    ASSERT_TRUE(spinUntil([&] { return events_.count(Event::Kind::DataArrival) > 0; }));
    EXPECT_EQ(socket().GetData(), "\x1b[A");
}

TEST_P(SocketContract, PeerGoneBeforeTheAcceptGivesOneCloseAfterIt) {
    auto peer = connectPeer();
    const int32_t id = waitForRequest(1);
    peer->close();
    // Lets the peer's close reach this side before the accept, which is the order under test.
    spinFor(100);
    socket().Close();
    socket().Accept(id);
    ASSERT_TRUE(spinUntil([&] { return events_.count(Event::Kind::Close) > 0; }))
        << "else the console would wait forever on a dead connection, listening to nobody";
    // Spins on after the first Close so that a repeated one would be counted.
    spinFor(100);
    EXPECT_EQ(events_.count(Event::Kind::Close), 1);
    EXPECT_EQ(events_.count(Event::Kind::Error), 0);
}

TEST_P(SocketContract, CloseOfTheConnectionRaisesNoEventAndStillDeliversWhatWasSent) {
    auto peer = acceptedPeer();
    socket().SendData("out! too many floods");
    // Close() follows the send with no turn of the event loop between, so the 20 bytes may still
    // be queued; they must go out before the connection ends.
    socket().Close();

    EXPECT_EQ(readFromPeer(*peer, 20), "out! too many floods");
    EXPECT_TRUE(spinUntil([&] { return peer->closed(); }));
    spinFor(50);
    EXPECT_EQ(events_.ends(), 0);
}

TEST_P(SocketContract, AnotherClientWhileOneIsServedIsTurnedAwayWithNothingOfTheConsole) {
    auto served = acceptedPeer();
    auto second = side_->connect();
    ASSERT_TRUE(spinUntil([&] { return second->closed(); })) << "no request while one is served";
    EXPECT_EQ(second->received(), "");
    if (GetParam().tellsWhy) {
        EXPECT_EQ(second->reason().rfind("busy:", 0), 0u) << second->reason();
    }
    // The one request is the served client's own; the second client was turned away without the
    // console hearing of it.
    EXPECT_EQ(events_.requests().size(), 1u);

    socket().SendData("still yours");
    EXPECT_EQ(readFromPeer(*served, 11), "still yours") << "the served client is not disturbed";
    EXPECT_EQ(events_.ends(), 0);
}

TEST_P(SocketContract, BytesWaitingCountsWhatAClientThatDoesNotReadHasNotTaken) {
    EXPECT_EQ(socket().bytesWaiting(), 0u) << "nothing while listening";
    auto peer = connectPeer();
    // Reading stops before the accept, so the client takes no console output into its own buffer
    // beyond what this leaves room for.
    peer->stopReading();
    const int32_t id = waitForRequest(1);
    socket().Close();
    socket().Accept(id);

    // More than the kernel's buffers on both ends can hold.
    const std::string block(1 << 20, 'x');
    constexpr std::size_t kBlocks = 32;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        socket().SendData(block);
    }
    // 32 blocks of 1 MiB are 33,554,432 bytes. No turn of the event loop has passed since the
    // sends, so the whole amount must still be counted.
    EXPECT_GE(socket().bytesWaiting(), kBlocks * block.size()) << "all of it, before any is handed on";
    EXPECT_GT(socket().bytesWaiting(), console::kMostBytesWaiting);

    if (GetParam().endsItselfBeyondTheBound) {
        ASSERT_TRUE(spinUntil([&] { return events_.ends() > 0; }));
        EXPECT_EQ(events_.count(Event::Kind::Close), 1) << "it ends as after a close";
        return;
    }
    // Lets the control hand over what the kernel will take; afterwards the count must lie strictly
    // between 0 and the full 32 MiB.
    spinFor(200);
    EXPECT_GT(socket().bytesWaiting(), 0u) << "the client has not read";
    EXPECT_LT(socket().bytesWaiting(), kBlocks * block.size()) << "the kernel took what fitted";
    // One more block ensures there is output queued at the moment of the Close(), and the count
    // must still read 0 immediately afterwards.
    socket().SendData(block);
    socket().Close();
    EXPECT_EQ(socket().bytesWaiting(), 0u) << "a closed connection is none of the console's";
}

// The lambda ends each test name with /Tcp or /WebSocket instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Transports, SocketContract, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeerEnd {
    const char* name;
    bool lastWords;  // the peer sends a chunk just before it goes
    bool reset;      // a cut (TCP RST) instead of an orderly close
};

// Runs each of the 2 transports with each of the 4 ways to end, 8 runs in all. There is no SetUp()
// here; the test builds its own side and events.
class SocketContractPeerEnd : public ::testing::TestWithParam<std::tuple<Kind, PeerEnd>> {};

TEST_P(SocketContractPeerEnd, EachEndOfAConnectionGivesExactlyOneEvent) {
    const auto& [kind, end] = GetParam();
    auto side = kind.make();
    Transport& socket = side->transport();
    // As the console does: every end is answered with Close and a new Listen.
    RecordingEvents events;
    int restarts = 0;
    // Called while the control is still raising its event, so Close() and Listen() must work from
    // inside a handler. Since a Close and an Error both lead here, restarts counts ends of either
    // kind.
    events.onEnd = [&] {
        ++restarts;
        socket.Close();
        socket.Listen();
    };
    socket.setEvents(&events);
    ASSERT_EQ(socket.Listen(), std::nullopt);

    auto peer = side->connect();
    ASSERT_TRUE(spinUntil([&] { return !events.requests().empty(); }));
    socket.Close();
    socket.Accept(events.requests()[0]);
    // The request can come before the client sees itself as connected; sending or leaving earlier
    // would not exercise an established connection.
    ASSERT_TRUE(spinUntil([&] { return peer->connected(); }));

    if (end.lastWords) {
        peer->send("\r");
    }
    if (end.reset) {
        peer->reset();
    } else {
        peer->close();
    }

    ASSERT_TRUE(spinUntil([&] { return restarts > 0; })) << events.events.size() << " events";
    // A second event for the same end would arrive in this time and raise restarts to 2.
    spinFor(200);
    EXPECT_EQ(restarts, 1);
    // After a reset only the number of ends is fixed: it may be reported as a Close or an Error,
    // and a chunk sent just before it need not arrive.
    if (!end.reset) {
        EXPECT_EQ(events.count(Event::Kind::Close), 1) << "an orderly close is a Close";
        EXPECT_EQ(events.count(Event::Kind::Error), 0);
    }
    if (end.lastWords && !end.reset) {
        // Entry 0 is the connection request, so entry 1 is the first thing that happened on the
        // connection.
        EXPECT_EQ(events.events[1].kind, Event::Kind::DataArrival) << "the data comes first";
    }
    // The first request is still in the record, so this client's makes two. It can only get in if
    // the Listen() made inside the hook took effect.
    auto next = side->connect();
    EXPECT_TRUE(spinUntil([&] { return events.requests().size() == 2; })) << "listening again";
}

const PeerEnd kEnds[] = {
    {"Close", false, false},
    {"DataThenClose", true, false},
    {"Reset", false, true},
    {"DataThenReset", true, true},
};

INSTANTIATE_TEST_SUITE_P(Ends, SocketContractPeerEnd,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kEnds)),
                         [](const auto& info) {
                             // Joins both names, as in Tcp_DataThenClose, so that each pair has
                             // its own test name.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace velmora::net
