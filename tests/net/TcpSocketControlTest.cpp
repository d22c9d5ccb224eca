#include "net/TcpSocketControl.h"
#include "tests/support/SpinUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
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
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

using console::SocketError;
using console::SocketEvents;

using namespace std::string_literals;
using testing::spinUntil;

// Every event, in order of arrival.
struct Event {
    enum class Kind { ConnectionRequest, DataArrival, Close, Error };
    Kind kind;
    int32_t value = 0;  // requestID or bytesTotal
};

class RecordingEvents : public SocketEvents {
public:
    void Winsock1_ConnectionRequest(int32_t requestID) override
    {
        events.push_back({Event::Kind::ConnectionRequest, requestID});
        if (onRequest) {
            onRequest(requestID);
        }
    }
    void Winsock1_DataArrival(int32_t bytesTotal) override
    {
        events.push_back({Event::Kind::DataArrival, bytesTotal});
    }
    void Winsock1_Close() override { events.push_back({Event::Kind::Close}); }
    void Winsock1_Error(const SocketError& error) override
    {
        events.push_back({Event::Kind::Error, error.Number});
    }

    int count(Event::Kind kind) const
    {
        int n = 0;
        for (const Event& event : events) {
            n += event.kind == kind ? 1 : 0;
        }
        return n;
    }
    std::vector<int32_t> requests() const
    {
        std::vector<int32_t> ids;
        for (const Event& event : events) {
            if (event.kind == Event::Kind::ConnectionRequest) {
                ids.push_back(event.value);
            }
        }
        return ids;
    }

    std::vector<Event> events;
    std::function<void(int32_t)> onRequest;
};

// Runs the event loop for a while, to catch events that should not come.
void spinFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

uint16_t portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// This process's TCP socket on local port `localPort` whose peer is on
// `peerPort`; -1 if there is none. The control keeps its sockets to itself,
// so the kernel is asked.
int descriptorBetween(uint16_t localPort, uint16_t peerPort)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            portOf(local) == localPort && portOf(peer) == peerPort) {
            return fd;
        }
    }
    return -1;
}

// Every descriptor below a lowered limit in use, so that the next accept fails
// with EMFILE; all given back when it goes.
class DescriptorsExhausted {
public:
    DescriptorsExhausted()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            fillers_.push_back(fd);
        }
    }
    ~DescriptorsExhausted()
    {
        for (const int fd : fillers_) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

class TcpSocketControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket_.setEvents(&events_);
        socket_.setLocalPort(0);
        ASSERT_EQ(socket_.Listen(), std::nullopt);
        port_ = socket_.serverPort();
        ASSERT_NE(port_, 0);
        // Every later Listen opens the same port again.
        socket_.setLocalPort(port_);
    }

    // A client on 127.0.0.1, connected by the time it is returned.
    std::unique_ptr<QTcpSocket> connectClient(const QHostAddress& address = QHostAddress::LocalHost)
    {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(address, port_);
        EXPECT_TRUE(spinUntil([&] { return client->state() == QAbstractSocket::ConnectedState; }))
            << client->errorString().toStdString();
        return client;
    }

    int32_t waitForRequest(std::size_t nth)
    {
        EXPECT_TRUE(spinUntil([&] { return events_.requests().size() >= nth; }));
        return events_.requests().size() >= nth ? events_.requests()[nth - 1] : -1;
    }

    // What the console does with the latest request: close the listener,
    // accept on the same object.
    int32_t acceptClient()
    {
        const int32_t id = waitForRequest(1) >= 0 ? events_.requests().back() : -1;
        socket_.Close();
        socket_.Accept(id);
        return id;
    }

    static std::string readAll(QTcpSocket& client, std::size_t expected)
    {
        std::string got;
        spinUntil([&] {
            const QByteArray bytes = client.readAll();
            got.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            return got.size() >= expected;
        });
        return got;
    }

    RecordingEvents events_;
    TcpSocketControl socket_;
    uint16_t port_ = 0;
};

TEST_F(TcpSocketControlTest, AcceptAdoptsTheRequestAndCarriesEveryByteValueBothWaysInOrder)
{
    auto client = connectClient();
    const int32_t id = waitForRequest(1);
    EXPECT_EQ(socket_.requestHostIP(id), "127.0.0.1");
    socket_.Close();
    EXPECT_FALSE(socket_.isListening());
    socket_.Accept(id);
    EXPECT_TRUE(socket_.isConnected());
    EXPECT_EQ(socket_.RemoteHostIP(), "127.0.0.1") << "IPv4 peer on a dual-stack listener";

    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte.push_back(static_cast<char>(b));
    }
    socket_.SendData("\x1b[5;1H");
    socket_.SendData("-->");
    socket_.SendData(everyByte);
    socket_.SendData("");
    socket_.SendData("\r\n\xff");
    const std::string expected = "\x1b[5;1H-->"s + everyByte + "\r\n\xff";
    EXPECT_EQ(readAll(*client, expected.size()), expected);

    client->write("\x1b[B", 3);
    client->write(everyByte.data(), static_cast<qint64>(everyByte.size()));
    std::string received;
    ASSERT_TRUE(spinUntil([&] {
        received += socket_.GetData();
        return received.size() >= 3 + everyByte.size();
    }));
    EXPECT_EQ(received, "\x1b[B" + everyByte);
    EXPECT_GE(events_.count(Event::Kind::DataArrival), 1);
    EXPECT_EQ(socket_.GetData(), "") << "GetData leaves nothing behind";
}

TEST_F(TcpSocketControlTest, AcceptedConnectionHasTcpNoDelaySetSoEverySendGoesOutAtOnce)
{
    auto client = connectClient();
    const int32_t id = waitForRequest(1);
    socket_.Close();
    socket_.Accept(id);

    const int fd = descriptorBetween(port_, client->localPort());
    ASSERT_GE(fd, 0) << "no socket of ours between port " << port_ << " and "
                     << client->localPort();
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
}

TEST_F(TcpSocketControlTest, RequestIdsDifferAndAcceptingOneClosesEveryOtherPendingRequest)
{
    auto first = connectClient();
    auto second = connectClient();
    auto third = connectClient();
    waitForRequest(3);
    const std::vector<int32_t> ids = events_.requests();
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);

    socket_.Close();
    socket_.Accept(ids[1]);

    EXPECT_TRUE(spinUntil([&] {
        return first->state() == QAbstractSocket::UnconnectedState &&
               third->state() == QAbstractSocket::UnconnectedState;
    })) << "the other pending requests are closed";
    EXPECT_EQ(second->state(), QAbstractSocket::ConnectedState);
    socket_.SendData("yours");
    EXPECT_EQ(readAll(*second, 5), "yours");
    EXPECT_EQ(first->bytesAvailable(), 0);
    EXPECT_THROW(socket_.requestHostIP(ids[0]), std::invalid_argument);
}

TEST_F(TcpSocketControlTest, CloseEndsTheListeningSoTheNextClientFindsNoListener)
{
    socket_.Close();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(spinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError);
    spinFor(50);
    EXPECT_TRUE(events_.events.empty()) << "Close raises no event";

    ASSERT_EQ(socket_.Listen(), std::nullopt) << "and the object can listen again";
    auto again = connectClient(QHostAddress::LocalHost);
    waitForRequest(1);
}

TEST_F(TcpSocketControlTest, CloseOfTheConnectionRaisesNoEventAndStillDeliversWhatWasSent)
{
    auto client = connectClient();
    acceptClient();
    socket_.SendData("KICKED");
    socket_.Close();
    EXPECT_FALSE(socket_.isConnected());

    EXPECT_EQ(readAll(*client, 6), "KICKED");
    EXPECT_TRUE(spinUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    spinFor(50);
    EXPECT_EQ(events_.count(Event::Kind::Close) + events_.count(Event::Kind::Error), 0);
}

TEST_F(TcpSocketControlTest, BytesWaitingCountsWhatAClientThatDoesNotReadHasNotTaken)
{
    EXPECT_EQ(socket_.bytesWaiting(), 0u) << "nothing while listening";
    auto client = connectClient();
    client->setReadBufferSize(1);  // the client takes nothing it is not asked for
    acceptClient();

    // More than the kernel's buffers on both ends can hold.
    const std::string block(1 << 20, 'x');
    constexpr std::size_t kBlocks = 32;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        socket_.SendData(block);
    }
    EXPECT_EQ(socket_.bytesWaiting(), kBlocks * block.size()) << "all of it, before any is handed on";
    spinFor(200);
    const std::size_t stillWaiting = socket_.bytesWaiting();
    EXPECT_GT(stillWaiting, 0u) << "the client has not read";
    EXPECT_LT(stillWaiting, kBlocks * block.size()) << "the kernel took what fitted";

    client->setReadBufferSize(0);
    std::size_t read = 0;
    EXPECT_TRUE(spinUntil(
        [&] {
            read += static_cast<std::size_t>(client->readAll().size());
            return read == kBlocks * block.size();
        },
        10000));
    EXPECT_EQ(socket_.bytesWaiting(), 0u);

    socket_.SendData(block);
    socket_.Close();
    EXPECT_EQ(socket_.bytesWaiting(), 0u) << "a closed connection is none of the console's";
}

struct PeerEnd {
    const char* name;
    bool lastWords;  // the peer sends a chunk just before it goes
    bool reset;      // abort (RST) instead of an orderly close (FIN)
};

class TcpSocketControlPeerEnd : public TcpSocketControlTest,
                                public ::testing::WithParamInterface<PeerEnd> {};

TEST_P(TcpSocketControlPeerEnd, EachEndOfAConnectionGivesExactlyOneEvent)
{
    // As the console does: every end is answered with Close and a new Listen.
    int restarts = 0;
    struct Restarting : RecordingEvents {
        TcpSocketControl* socket = nullptr;
        int* restarts = nullptr;
        void Winsock1_Close() override
        {
            RecordingEvents::Winsock1_Close();
            restart();
        }
        void Winsock1_Error(const SocketError& error) override
        {
            RecordingEvents::Winsock1_Error(error);
            restart();
        }
        void restart()
        {
            ++*restarts;
            socket->Close();
            socket->Listen();
        }
    } handler;
    handler.socket = &socket_;
    handler.restarts = &restarts;
    socket_.setEvents(&handler);

    auto client = connectClient();
    ASSERT_TRUE(spinUntil([&] { return !handler.requests().empty(); }));
    socket_.Close();
    socket_.Accept(handler.requests()[0]);

    if (GetParam().lastWords) {
        client->write("\r");
        client->flush();
    }
    if (GetParam().reset) {
        client->abort();
    } else {
        client->disconnectFromHost();
    }

    ASSERT_TRUE(spinUntil([&] { return restarts > 0; }))
        << handler.events.size() << " events; client " << client->state();
    spinFor(200);
    EXPECT_EQ(restarts, 1);
    if (!GetParam().reset) {
        EXPECT_EQ(handler.count(Event::Kind::Close), 1) << "an orderly close is a Close";
        EXPECT_EQ(handler.count(Event::Kind::Error), 0);
    }
    if (GetParam().lastWords && !GetParam().reset) {
        EXPECT_EQ(handler.events[1].kind, Event::Kind::DataArrival) << "the data comes first";
    }
    EXPECT_TRUE(socket_.isListening());
    auto next = connectClient();
    EXPECT_TRUE(spinUntil([&] { return handler.requests().size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Ends, TcpSocketControlPeerEnd,
                         ::testing::Values(PeerEnd{"Close", false, false},
                                           PeerEnd{"DataThenClose", true, false},
                                           PeerEnd{"Reset", false, true},
                                           PeerEnd{"DataThenReset", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpSocketControlTest, RefuseSendsNothingClosesAtOnceAndKeepsListening)
{
    events_.onRequest = [this](int32_t id) { socket_.refuse(id); };
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, port_);
    ASSERT_TRUE(spinUntil([&] { return events_.requests().size() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client->bytesAvailable(), 0);
    EXPECT_TRUE(socket_.isListening());
    EXPECT_FALSE(socket_.isConnected());

    events_.onRequest = nullptr;
    auto next = connectClient();
    const int32_t id = waitForRequest(2);
    socket_.Close();
    socket_.Accept(id);
    socket_.SendData("ok");
    EXPECT_EQ(readAll(*next, 2), "ok");
    EXPECT_EQ(events_.count(Event::Kind::Close) + events_.count(Event::Kind::Error), 0);
}

TEST_F(TcpSocketControlTest, DataSentBeforeTheAcceptArrivesAfterIt)
{
    auto client = connectClient();
    client->write("\x1b[A", 3);
    client->flush();
    const int32_t id = waitForRequest(1);
    spinFor(100);
    socket_.Close();
    socket_.Accept(id);
    ASSERT_TRUE(spinUntil([&] { return events_.count(Event::Kind::DataArrival) > 0; }));
    EXPECT_EQ(socket_.GetData(), "\x1b[A");
}

TEST_F(TcpSocketControlTest, PeerCloseIsReportedOnceEvenWhenTheHandlerLeavesTheSocketAlone)
{
    auto client = connectClient();
    acceptClient();
    client->write("\r");
    client->flush();
    client->disconnectFromHost();
    ASSERT_TRUE(spinUntil([&] { return events_.count(Event::Kind::Close) > 0; }));
    spinFor(200);
    EXPECT_EQ(events_.count(Event::Kind::Close), 1);
    EXPECT_EQ(events_.count(Event::Kind::Error), 0);
    EXPECT_EQ(socket_.GetData(), "\r") << "what came before the close can still be read";
}

TEST_F(TcpSocketControlTest, PeerGoneBeforeTheAcceptGivesOneCloseAfterIt)
{
    auto client = connectClient();
    const int32_t id = waitForRequest(1);
    client->disconnectFromHost();
    spinFor(100);
    socket_.Close();
    socket_.Accept(id);
    ASSERT_TRUE(spinUntil([&] { return events_.count(Event::Kind::Close) > 0; }))
        << "else the console would wait forever on a dead connection, listening to nobody";
    spinFor(100);
    EXPECT_EQ(events_.count(Event::Kind::Close), 1);
    EXPECT_EQ(events_.count(Event::Kind::Error), 0);
}

TEST_F(TcpSocketControlTest, IPv6LoopbackPeerShowsAsIPv6Text)
{
    QTcpServer probe;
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

TEST(TcpSocketControlAddress, IPv4AndMappedIPv4AreDottedAndOtherIPv6IsIPv6Text)
{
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
        EXPECT_EQ(TcpSocketControl::addressText(QHostAddress(QString(c.address))), c.text)
            << c.address;
    }
}

TEST_F(TcpSocketControlTest, FailedAcceptWhileListeningIsAnErrorAndAFreshListenServesTheNextClient)
{
    // The client's descriptor is made first; connecting needs no other.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // UndefinedBehaviorSanitizer checks a virtual call's dynamic type the first
    // time it meets it, reading the object through a pipe; with no descriptor
    // left it would call the events invalid. It meets them here, before.
    static_cast<SocketEvents&>(events_).Winsock1_Error({});
    events_.events.clear();
    {
        DescriptorsExhausted exhausted;
        connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server);
        ASSERT_TRUE(spinUntil([&] { return !events_.events.empty(); }))
            << "a listener that cannot accept must say so, or it serves nobody again";
    }
    close(client);
    EXPECT_EQ(events_.count(Event::Kind::Error), 1);
    EXPECT_TRUE(events_.requests().empty());

    // What the console answers with: Close, then Listen on the same port.
    socket_.Close();
    ASSERT_EQ(socket_.Listen(), std::nullopt);
    auto next = connectClient();
    const int32_t id = waitForRequest(1);
    socket_.Close();
    socket_.Accept(id);
    socket_.SendData("ok");
    EXPECT_EQ(readAll(*next, 2), "ok");
}

TEST(TcpSocketControlListen, BusyPortGivesTheReasonAndNoEvent)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    RecordingEvents events;
    TcpSocketControl socket;
    socket.setEvents(&events);
    socket.setLocalPort(holder.serverPort());

    const std::optional<std::string> failure = socket.Listen();

    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    EXPECT_FALSE(socket.isListening());
    EXPECT_EQ(socket.serverPort(), 0);
    spinFor(20);
    EXPECT_TRUE(events.events.empty());
}

TEST(TcpSocketControlCallerErrors, AreRefusedBeforeAnythingHappens)
{
    TcpSocketControl socket;
    EXPECT_THROW(socket.Listen(), std::logic_error) << "no handler yet";
    EXPECT_THROW(socket.setEvents(nullptr), std::invalid_argument);
    EXPECT_THROW(socket.setLocalPort(-1), std::out_of_range);
    EXPECT_THROW(socket.setLocalPort(65536), std::out_of_range);
    EXPECT_THROW(socket.Accept(1), std::invalid_argument);
    EXPECT_THROW(socket.refuse(1), std::invalid_argument);
    EXPECT_THROW(socket.requestHostIP(1), std::invalid_argument);
    EXPECT_FALSE(socket.isListening());
    // Harmless without a connection.
    socket.Close();
    socket.SendData("x");
    EXPECT_EQ(socket.GetData(), "");
    EXPECT_EQ(socket.RemoteHostIP(), "");
}

}  // namespace
}  // namespace velmora::net
