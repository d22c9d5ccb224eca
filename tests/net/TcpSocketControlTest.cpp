/*
 * Runs the TCP control against real loopback clients in the same process, covering socket options,
 * relistening, IPv6 peers, exhausted descriptors, the hold on the port while a client is served,
 * and wrong calls. The fixture listens on a port chosen by the system, then fixes that port so
 * clients can find it after a relisten. Tests spin until an expected event or state appears, and
 * spin a little longer where nothing more may happen. A client is taken on by Close(), which ends
 * the listening, and then Accept() on the same object.
 */
#include "net/AddressText.h"
#include "net/TcpSocketControl.h"
#include "tests/net/DescriptorsExhausted.h"
#include "tests/net/RecordingEvents.h"
#include "tests/support/SpinUntil.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

using console::SocketError;
using console::SocketEvents;

using testing::DescriptorsExhausted;
using testing::Event;
using testing::RecordingEvents;
using testing::spinFor;
using testing::spinUntil;

// Ports are stored in network byte order, hence ntohs(). Other families, such as Unix sockets,
// give 0, which no connected TCP socket has as its port.
uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// The cases every transport shares are in SocketContractTest.cpp; these are
// TCP's own.

// This process's TCP socket on local port `localPort` whose peer is on
// `peerPort`; -1 if there is none. The control keeps its sockets to itself,
// so the kernel is asked.
int descriptorBetween(uint16_t localPort, uint16_t peerPort) {
    // Each entry's name is a descriptor number of this process, whatever it refers to, so files
    // and pipes turn up here as well.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // getsockname() fails on what is not a socket, and getpeername() on sockets without a
        // peer, such as a listener, so those are passed over. The client's end is in this process
        // too, with its ports swapped: for localPort 5000 and peerPort 41000, the client's socket
        // has local port 41000 and does not match, which leaves the accepted one.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && portOf(local) == localPort &&
            portOf(peer) == peerPort) {
            return fd;
        }
    }
    return -1;
}

class TcpSocketControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        socket_.setEvents(&events_);
        socket_.setLocalPort(0);
        ASSERT_EQ(socket_.Listen(), std::nullopt);
        // Port 0 was asked for, so the real number is known only after Listen() has succeeded.
        port_ = socket_.serverPort();
        ASSERT_NE(port_, 0);
        // Every later Listen opens the same port again.
        socket_.setLocalPort(port_);
    }

    // A client on 127.0.0.1, connected by the time it is returned.
    std::unique_ptr<QTcpSocket> connectClient(const QHostAddress& address = QHostAddress::LocalHost) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(address, port_);
        // This is only the client's view, which the kernel can complete before the control has
        // raised its request, so tests still call waitForRequest().
        EXPECT_TRUE(spinUntil([&] { return client->state() == QAbstractSocket::ConnectedState; }))
            << client->errorString().toStdString();
        return client;
    }

    int32_t waitForRequest(std::size_t nth) {
        EXPECT_TRUE(spinUntil([&] { return events_.requests().size() >= nth; }));
        return events_.requests().size() >= nth ? events_.requests()[nth - 1] : -1;
    }

    // What the console does with the latest request: close the listener,
    // accept on the same object.
    int32_t acceptClient() {
        // The wait is for at least one request, and back() then picks the newest one recorded. It
        // does not wait for a further client whose request is still on its way.
        const int32_t id = waitForRequest(1) >= 0 ? events_.requests().back() : -1;
        socket_.Close();
        socket_.Accept(id);
        return id;
    }

    static std::string readAll(QTcpSocket& client, std::size_t expected) {
        std::string got;
        spinUntil([&] {
            const QByteArray bytes = client.readAll();
            got.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            return got.size() >= expected;
        });
        return got;
    }

    RecordingEvents events_;
    std::ostringstream diagnostics_;
    // Declared after the events and the stream it is given, so it is destroyed first, while both
    // still exist.
    TcpSocketControl socket_{diagnostics_};
    uint16_t port_ = 0;
};

TEST_F(TcpSocketControlTest, AcceptedConnectionHasTcpNoDelaySetSoEverySendGoesOutAtOnce) {
    auto client = connectClient();
    const int32_t id = waitForRequest(1);
    socket_.Close();
    socket_.Accept(id);

    // The accepted socket is identified by both ports, since the server's port alone would not
    // single out a connection.
    const int fd = descriptorBetween(port_, client->localPort());
    ASSERT_GE(fd, 0) << "no socket of ours between port " << port_ << " and " << client->localPort();
    // Starts at 0, so the check passes only if the kernel reports the option as on. TCP_NODELAY
    // turns off Nagle's algorithm, which can hold back a small segment until earlier data has been
    // acknowledged.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
}

TEST_F(TcpSocketControlTest, CloseEndsTheListeningSoTheNextClientFindsNoListener) {
    socket_.Close();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(spinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    // UnconnectedState alone would also fit a client that was let in and then dropped; the error
    // tells the two apart.
    EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError);
    spinFor(50);
    EXPECT_TRUE(events_.events.empty()) << "Close raises no event";

    ASSERT_EQ(socket_.Listen(), std::nullopt) << "and the object can listen again";
    // The client uses the stored port_, so getting through also shows that the second Listen()
    // opened the same port.
    auto again = connectClient(QHostAddress::LocalHost);
    waitForRequest(1);
}

TEST_F(TcpSocketControlTest, PeerCloseIsReportedOnceEvenWhenTheHandlerLeavesTheSocketAlone) {
    auto client = connectClient();
    acceptClient();
    client->write("\r");
    client->flush();
    client->disconnectFromHost();
    ASSERT_TRUE(spinUntil([&] { return events_.count(Event::Kind::Close) > 0; }));
    // No onEnd hook is set, so nobody answers the event with Close(). The finished connection
    // stays with the control, which must not report it again while the loop runs on.
    spinFor(200);
    EXPECT_EQ(events_.count(Event::Kind::Close), 1);
    EXPECT_EQ(events_.count(Event::Kind::Error), 0);
    EXPECT_EQ(socket_.GetData(), "\r") << "what came before the close can still be read";
}

TEST_F(TcpSocketControlTest, IPv6LoopbackPeerShowsAsIPv6Text) {
    QTcpServer probe;
    // Finds out whether this machine has an IPv6 loopback at all; without one the case is skipped
    // rather than failed.
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) {
        GTEST_SKIP() << "no IPv6 loopback here: " << probe.errorString().toStdString();
    }
    probe.close();
    auto client = connectClient(QHostAddress::LocalHostIPv6);
    const int32_t id = waitForRequest(1);
    EXPECT_EQ(socket_.requestHostIP(id), "::1");
    socket_.Close();
    socket_.Accept(id);
    EXPECT_EQ(socket_.RemoteHostIP(), "::1");
}

TEST(TcpSocketControlAddress, IPv4AndMappedIPv4AreDottedAndOtherIPv6IsIPv6Text) {
    const struct {
        const char* address;
        const char* text;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"10.1.2.3", "10.1.2.3"},
        {"::1", "::1"},
        {"2001:db8::5", "2001:db8::5"},
        {"fe80::1", "fe80::1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addressText(QHostAddress(QString(c.address))), c.text) << c.address;
    }
}

TEST_F(TcpSocketControlTest, WithNoDescriptorLeftAcceptingPausesAndTheWaitingClientIsServedOnceOneIsFree) {
    // The client's descriptor is made first; connecting needs no other.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // UndefinedBehaviorSanitizer checks a member call's dynamic type the first
    // time it meets it, reading the object through a pipe; with no descriptor
    // left it would call the object invalid. It meets the events, the
    // diagnostics stream the pause is said on, and the notifier that pausing
    // disables, here, before.
    static_cast<SocketEvents&>(events_).Winsock1_Error({});
    // Drops the Error recorded by the call above, which would otherwise spoil the checks below for
    // an empty record and for no errors.
    events_.events.clear();
    static_cast<std::ostream&>(diagnostics_) << std::flush;
    {
        QSocketNotifier probe(client, QSocketNotifier::Write);
        probe.setEnabled(false);
    }
    {
        // The shortage lasts for this block only; when it ends, descriptors are free again and the
        // paused accept can succeed.
        DescriptorsExhausted exhausted;
        // The socket is non-blocking, so this returns without waiting. The kernel completes the
        // handshake and queues the connection in the listener's backlog, with no accept() needed
        // from the control.
        connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server);
        // Here the timeout is the pass: the loop turns for the full 300 ms and no event may
        // appear, neither a request nor an error.
        EXPECT_FALSE(spinUntil([&] { return !events_.events.empty(); }, 300))
            << "nothing to report: the client waits in the backlog";
    }
    // Tried again by itself, without a fresh Listen.
    ASSERT_TRUE(spinUntil([&] { return !events_.requests().empty(); }, 3 * Acceptor::kRetryMs))
        << "the waiting client must be taken once a descriptor is free";
    EXPECT_EQ(events_.count(Event::Kind::Error), 0);
    const int32_t id = events_.requests().front();
    socket_.Close();
    socket_.Accept(id);
    socket_.SendData("ok");
    char got[2] = {};
    // MSG_PEEK leaves the bytes in the kernel, so the poll can be repeated until both are there. A
    // plain recv() that got one byte would consume it, and the count could not reach 2 afterwards.
    ASSERT_TRUE(spinUntil([&] { return recv(client, got, sizeof got, MSG_PEEK) == 2; }));
    EXPECT_EQ(std::string(got, 2), "ok");
    close(client);
}

// No other socket binds the port, not even one that reuses the address.
void expectNobodyElseBinds(uint16_t port) {
    // Tries the wildcard and one specific address, because a port that is blocked for one might
    // still be free for the other.
    for (const QHostAddress& address : {QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::LocalHost)}) {
        QTcpServer other;
        EXPECT_FALSE(other.listen(address, port))
            << "another socket took port " << port << " on " << address.toString().toStdString();
    }
}

// While a client is served the port is held, not listened on: a connection is
// refused as by a closed port and nobody else takes the port; when the client
// has gone, the next Listen listens on the same port again. Whether the port
// was named or chosen by the system, and whichever side ended the connection
// (ours first leaves it in TIME_WAIT on the port).
struct HoldCase {
    const char* name;
    // True leaves the control's local port unset, so the system picks one at Listen(); false gives
    // it a number beforehand.
    bool systemChosen;
    bool serverEnds;
};

// Lets GoogleTest print the case by name in its messages.
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class TcpSocketControlHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(TcpSocketControlHold, WhileAClientIsServedThePortRefusesAndNobodyElseBindsItAndListenTakesItAgain) {
    const HoldCase& c = GetParam();
    RecordingEvents events;
    std::ostringstream diagnostics;
    TcpSocketControl socket{diagnostics};
    socket.setEvents(&events);
    // A probe borrows a free port number from the system and releases it at the end of this block,
    // before the control's own Listen() needs it.
    if (!c.systemChosen) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
        socket.setLocalPort(probe.serverPort());
    }
    ASSERT_EQ(socket.Listen(), std::nullopt);
    // Kept for the whole test: each later client, the bind attempts and the final comparison use
    // this number, not a fresh one.
    const uint16_t port = socket.serverPort();
    ASSERT_NE(port, 0);

    QTcpSocket served;
    served.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(spinUntil([&] { return !events.requests().empty(); }));
    socket.Close();
    socket.Accept(events.requests().back());
    ASSERT_TRUE(spinUntil([&] { return served.state() == QAbstractSocket::ConnectedState; }));

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(spinUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
    // A held port must refuse outright. If it were still listening, this client would connect and
    // sit in the backlog.
    EXPECT_EQ(refused.error(), QAbstractSocket::ConnectionRefusedError);
    expectNobodyElseBinds(port);
    socket.SendData("x");
    ASSERT_TRUE(spinUntil([&] { return served.bytesAvailable() > 0; }));
    EXPECT_EQ(served.readAll(), "x") << "the client is still served";

    if (c.serverEnds) {
        // With a client accepted, Close() ends that connection, unlike the Close() before
        // Accept(), which ended the listening.
        socket.Close();
        ASSERT_TRUE(spinUntil([&] { return served.state() == QAbstractSocket::UnconnectedState; }));
    } else {
        served.disconnectFromHost();
        ASSERT_TRUE(spinUntil([&] { return events.ends() > 0; }));
        // The client's departure raises the event but does not make the control ready to listen;
        // the caller answers it with Close(), as the console does.
        socket.Close();
    }
    // The port must stay held between the end of the connection and the next Listen(), or another
    // process could take it in that gap.
    expectNobodyElseBinds(port);
    EXPECT_EQ(socket.Listen(), std::nullopt);
    // In the system-chosen cases no port was named, so the control must itself come back to the
    // one it was first given rather than ask for a new one.
    EXPECT_EQ(socket.serverPort(), port);
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, port);
    // The served client's request is still in the record, so the new client's makes two.
    EXPECT_TRUE(spinUntil([&] { return events.requests().size() == 2; }));
}

// Covers all four combinations of the two flags, named after who chose the port and who ended the
// connection.
INSTANTIATE_TEST_SUITE_P(Ports, TcpSocketControlHold,
                         ::testing::Values(HoldCase{"NamedPortClientLeaves", false, false},
                                           HoldCase{"NamedPortServerEnds", false, true},
                                           HoldCase{"SystemChosenPortClientLeaves", true, false},
                                           HoldCase{"SystemChosenPortServerEnds", true, true}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST(TcpSocketControlListen, BusyPortGivesTheReasonAndNoEvent) {
    QTcpServer holder;
    // The holder lives until the end of the test and listens on loopback only, which is already
    // enough to make the control's Listen() fail.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    RecordingEvents events;
    std::ostringstream diagnostics;
    TcpSocketControl socket{diagnostics};
    socket.setEvents(&events);
    socket.setLocalPort(holder.serverPort());

    const std::optional<std::string> failure = socket.Listen();

    // Listen() reports success as nullopt, so a value here is the failure text, and it must say
    // something.
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    EXPECT_FALSE(socket.isListening());
    EXPECT_EQ(socket.serverPort(), 0);
    // Spins briefly, so that an event queued for later instead of raised at once would also be
    // seen.
    spinFor(20);
    EXPECT_TRUE(events.events.empty());
}

TEST(TcpSocketControlCallerErrors, AreRefusedBeforeAnythingHappens) {
    std::ostringstream diagnostics;
    TcpSocketControl socket{diagnostics};
    // No handler is set in this test, as setEvents(nullptr) below throws as well, so the control
    // cannot start to listen.
    EXPECT_THROW(socket.Listen(), std::logic_error) << "no handler yet";
    EXPECT_THROW(socket.setEvents(nullptr), std::invalid_argument);
    // -1 and 65536 lie just outside the range of a port. Narrowed to 16 bits unchecked they would
    // turn into 65535 and 0, both of which look acceptable.
    EXPECT_THROW(socket.setLocalPort(-1), std::out_of_range);
    EXPECT_THROW(socket.setLocalPort(65536), std::out_of_range);
    // No request has come in, so 1 is an unknown id for all three calls.
    EXPECT_THROW(socket.Accept(1), std::invalid_argument);
    EXPECT_THROW(socket.refuse(1), std::invalid_argument);
    EXPECT_THROW(socket.requestHostIP(1), std::invalid_argument);
    EXPECT_FALSE(socket.isListening());
    // Harmless without a connection.
    socket.Close();
    // Without a connection the data has nowhere to go and the call simply returns; the two getters
    // then give empty text instead of throwing.
    socket.SendData("x");
    EXPECT_EQ(socket.GetData(), "");
    EXPECT_EQ(socket.RemoteHostIP(), "");
}

}  // namespace
}  // namespace velmora::net
