// The end of the served connection as both Qt transports report it: once,
// and an error with one line that names the peer and Qt's words for it.

#include "net/ConnectionEnd.h"
#include "tests/net/RecordingEvents.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmora::net {
namespace {

using testing::Event;
using testing::RecordingEvents;

// A socket whose peer and failures the test decides, as Qt's own would
// report them.
class FailingSocket : public QTcpSocket {
public:
    // Sets the peer address without connecting, through a setter that QAbstractSocket offers only
    // to its subclasses.
    explicit FailingSocket(const char* peer) { setPeerAddress(QHostAddress(QString::fromLatin1(peer))); }
    // Error and words are stored before the signal goes out, so a slot that asks the socket for
    // them while it runs finds the new ones.
    void fail(SocketError error, const char* words) {
        setSocketError(error);
        setErrorString(QString::fromLatin1(words));
        emit errorOccurred(error);
    }
    // Emits the signal alone; the socket's state is left as it was.
    void peerCloses() { emit disconnected(); }
};

// Watches sockets with one ConnectionEnd and records what it reports. Signals are emitted and
// their results checked without an event loop, so a report has to be made while the signal is
// being emitted.
class ConnectionEndTest : public ::testing::Test {
protected:
    void SetUp() override { sink_.set(&events_); }

    QObject context_;
    RecordingEvents events_;
    EventSink sink_{"ConnectionEndTest"};
    std::ostringstream diagnostics_;
    // Declared last because it is built from context_, sink_ and diagnostics_, which have to exist
    // by then.
    ConnectionEnd end_{context_, sink_, diagnostics_};
};

struct ErrorCase {
    const char* name;
    const char* peer;
    QAbstractSocket::SocketError error;
    const char* words;
    const char* line;
};

// GoogleTest finds this by its name and prints the case's name in messages, where it would
// otherwise dump the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class ConnectionEndErrors : public ConnectionEndTest, public ::testing::WithParamInterface<ErrorCase> {};

// An error is followed by a disconnect, as Qt does when a connection breaks. The first signal
// makes the line and the event and ends the watch, so the second adds nothing.
TEST_P(ConnectionEndErrors, AnErrorIsOneLineNamingThePeerAndQtsWordsAndOneErrorEvent) {
    const ErrorCase& c = GetParam();
    FailingSocket socket(c.peer);
    end_.watch(&socket, &QAbstractSocket::errorOccurred);
    socket.fail(c.error, c.words);
    socket.peerCloses();

    EXPECT_EQ(diagnostics_.str(), c.line);
    ASSERT_EQ(events_.events.size(), 1u) << "the first end is the only one";
    EXPECT_EQ(events_.events[0].kind, Event::Kind::Error);
    // The event carries Qt's error number unchanged.
    EXPECT_EQ(events_.events[0].value, static_cast<int32_t>(c.error));
    EXPECT_FALSE(end_.watches(&socket));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ConnectionEndErrors,
    ::testing::Values(
        ErrorCase{"TimedOut", "127.0.0.1", QAbstractSocket::SocketTimeoutError, "Connection timed out",
                  "the connection from 127.0.0.1 ended: Connection timed out\n"},
        // QtWebSockets words its errors as sentences; ours goes on after them.
        ErrorCase{"WebSocketSentence", "::1", QAbstractSocket::NetworkError,
                  "Error while reading from the network: No route to host.",
                  "the connection from ::1 ended: Error while reading from the network: No route to host\n"},
        ErrorCase{"MappedPeer", "::ffff:192.168.1.20", QAbstractSocket::SocketResourceError, "Insufficient resources",
                  "the connection from 192.168.1.20 ended: Insufficient resources\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Qt reports a peer that closes either as RemoteHostClosedError followed by a disconnect or as a
// disconnect alone. Both count as a normal close: one Close event per socket, two in all, and
// nothing in the diagnostics.
TEST_F(ConnectionEndTest, ThePeersCloseIsOneCloseEventAndNoLineHoweverQtSaysIt) {
    FailingSocket closedByError("127.0.0.1");
    end_.watch(&closedByError, &QAbstractSocket::errorOccurred);
    closedByError.fail(QAbstractSocket::RemoteHostClosedError, "The remote host closed the connection");
    closedByError.peerCloses();

    FailingSocket closed("127.0.0.1");
    end_.watch(&closed, &QAbstractSocket::errorOccurred);
    closed.peerCloses();

    EXPECT_EQ(events_.count(Event::Kind::Close), 2);
    EXPECT_EQ(events_.count(Event::Kind::Error), 0);
    EXPECT_EQ(diagnostics_.str(), "");
}

// After drop neither an error nor a disconnect of that socket is reported, though the socket still
// lives and emits both.
TEST_F(ConnectionEndTest, ADroppedSocketsEndIsNotReported) {
    FailingSocket socket("127.0.0.1");
    end_.watch(&socket, &QAbstractSocket::errorOccurred);
    end_.drop(&socket);
    socket.fail(QAbstractSocket::SocketTimeoutError, "Connection timed out");
    socket.peerCloses();

    EXPECT_TRUE(events_.events.empty());
    EXPECT_EQ(diagnostics_.str(), "");
}

}  // namespace
}  // namespace velmora::net
