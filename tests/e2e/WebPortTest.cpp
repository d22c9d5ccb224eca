// The built executable's web port under the load a hostile peer can bring:
// a huge body, thousands of idle keep-alive connections, the descriptor
// limit, pings by the hundred thousand never read; and HTTP as clients
// expect it. Every load test reads the server's memory and descriptors from
// /proc and checks that the console on the TCP port is served meanwhile.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ProcessStats.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/TracedServer.h"
#include "tests/e2e/VcdTiming.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server's bounds, as the web port sets them.
constexpr std::size_t kMostWebConnections = 256;
constexpr std::size_t kReservedDescriptors = 64;
constexpr auto kIdleTime = 10s;

// A loopback client socket from a source address of our choosing (any of
// 127.0.0.0/8 is this computer), so that many peers can be played, and a
// source port below the range the system picks free ports from: held by the
// thousand, ports of that range would make other tests' servers find theirs
// taken.
class RawClient {
public:
    static constexpr std::uint16_t kFirstSourcePort = 20000;

    RawClient(const std::string& from, std::uint16_t sourcePort, std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_port = htons(sourcePort);
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    RawClient(RawClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string& bytes) {
        [[maybe_unused]] const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Waits until something arrives or the server closes.
    void waitReadable(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(timeout.count()));
    }
    // Everything waiting now, without blocking; false once the server has
    // closed (or reset) its end.
    bool drain(std::string* into = nullptr) {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                if (into) into->append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// The highest descriptor number the process has open.
std::size_t highestDescriptor(pid_t pid) {
    std::size_t highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        highest = std::max<std::size_t>(highest, std::stoul(entry.path().filename().string()));
    return highest;
}

// A WebSocket upgrade of `path` as the page on 127.0.0.1:port asks for it.
std::string upgradeRequest(std::uint16_t port, const std::string& path) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A WebSocket client on a bare socket with the smallest receive buffer the
// kernel gives, so that what the server sends it and it does not read stays
// on the server's side. It reads only up to the pinging; its frames are
// masked.
class PingingClient {
public:
    // The largest payload a control frame may carry: the pongs are as big.
    static constexpr std::size_t kPingPayload = 125;
    static constexpr std::size_t kPingFrame = 2 + 4 + kPingPayload;

    PingingClient(std::uint16_t port, const std::string& path) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int smallest = 1;  // raised to the kernel's minimum
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        sendAll(upgradeRequest(port, path));
        opened_ = readUntil("\r\n\r\n", 3s).rfind("HTTP/1.1 101 ", 0) == 0;
    }
    PingingClient(const PingingClient&) = delete;
    PingingClient& operator=(const PingingClient&) = delete;
    ~PingingClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool opened() const { return opened_; }
    int receiveBuffer() const {
        int size = 0;
        socklen_t length = sizeof size;
        ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length);
        return size;
    }

    // Received bytes up to and including `needle` (frame heads and all);
    // what came if it did not come within the timeout.
    std::string readUntil(const std::string& needle, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (received_.find(needle) == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) break;
            received_.append(chunk, static_cast<std::size_t>(got));
        }
        const auto at = received_.find(needle);
        const std::size_t end = at == std::string::npos ? received_.size() : at + needle.size();
        const std::string taken = received_.substr(0, end);
        received_.erase(0, end);
        return taken;
    }

    void sendBinary(const std::string& bytes) { sendAll(maskedFrame(0x2, bytes)); }

    // Pings, as fast as the server takes them and never reading, until
    // `count` have gone, the server has closed (or reset) the connection, or
    // the time is up. How many went whole.
    std::size_t pingUntilClosed(std::size_t count, std::chrono::milliseconds patience) {
        std::string block;
        for (int i = 0; i < 512; ++i) block += maskedFrame(0x9, std::string(kPingPayload, 'p'));
        const std::size_t total = count * kPingFrame;
        std::size_t sent = 0;
        const auto deadline = Clock::now() + patience;
        while (sent < total && !closed_ && Clock::now() < deadline) {
            const std::size_t at = sent % block.size();
            const std::size_t size = std::min(block.size() - at, total - sent);
            const ssize_t went = ::send(fd_, block.data() + at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (went > 0) {
                sent += static_cast<std::size_t>(went);
            } else if (went < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                waitClosed(10ms);
            } else {
                closed_ = true;  // EPIPE, ECONNRESET: the server's end is gone
            }
        }
        return sent / kPingFrame;
    }

    // True once the server has closed or reset its end, which shows without
    // reading.
    bool waitClosed(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!closed_) {
            pollfd p{fd_, POLLRDHUP, 0};
            ::poll(&p, 1, 10);
            closed_ = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
            if (Clock::now() >= deadline) break;
        }
        return closed_;
    }

private:
    static std::string maskedFrame(std::uint8_t opcode, const std::string& payload) {
        const char mask[4] = {0x37, 0x7a, 0x12, 0x5c};
        std::string frame{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
        frame.append(mask, sizeof mask);
        for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        return frame;
    }
    void sendAll(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t went = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (went <= 0) return;
            sent += static_cast<std::size_t>(went);
        }
    }

    int fd_;
    bool opened_ = false;
    bool closed_ = false;
    std::string received_;
};

class WebPort : public TracedServerTest {
protected:
    void startWeb(const std::vector<std::string>& extra = {}) {
        webPort_ = freeTcpPort();  // the console's port is chosen apart from it
        std::vector<std::string> args{"--web", std::to_string(webPort_)};
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args);
        ASSERT_TRUE(server_->waitListening(webPort_, 5s)) << server_->stderrText();
        // Its start-up ends with the line of web addresses, whose lookup takes
        // a descriptor for a moment: the tests count them from here on.
        ASSERT_TRUE(server_->saidLineWithin("velmora: web console: ", 3s)) << server_->stderrText();
    }
    void TearDown() override {
        if (server_) {
            std::printf("server at the end: peak %ld KiB, now %ld KiB, %zu descriptors\n", statusKib(pid(), "VmHWM"),
                        statusKib(pid(), "VmRSS"), openDescriptors(pid()));
            const std::string said = server_->stderrText();
            EXPECT_EQ(said.find("QIODevice::peek"), std::string::npos) << said;
            EXPECT_EQ(said.find("QSocketNotifier"), std::string::npos) << said;
        }
        TracedServerTest::TearDown();
    }

    TcpClient webClient() { return TcpClient::connectTo("127.0.0.1", webPort_, 3s); }

    // The status line of the answer to one request on a fresh connection.
    std::string statusOf(const std::string& request) {
        TcpClient client = webClient();
        client.send(request);
        return client.readUntil("\r\n", 3s);
    }
    // A browser on this computer still gets the page.
    void expectPageServed() {
        EXPECT_EQ(statusOf("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n");
    }

    pid_t pid() const { return server_->pid(); }

    // The descriptors the server holds once they are back to `baseline`, or
    // when the time is up.
    std::size_t descriptorsBackTo(std::size_t baseline, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::size_t now = openDescriptors(pid());
        while (now != baseline && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            now = openDescriptors(pid());
        }
        return now;
    }

    // 300 000 pings that are never read on an opened client: the connection
    // must end once the pongs pass the output bound, the server keep its
    // size and give its descriptors back.
    void expectDroppedAtTheBound(PingingClient& client, std::size_t descriptorsBefore, const char* what) {
        constexpr std::size_t kPings = 300000;
        const long rssBefore = statusKib(pid(), "VmRSS");
        const long peakBefore = statusKib(pid(), "VmHWM");
        const auto began = Clock::now();
        const std::size_t pinged = client.pingUntilClosed(kPings, 20s);
        const bool closed = client.waitClosed(5s);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        const long peakAfter = statusKib(pid(), "VmHWM");
        const std::size_t descriptorsAfter = descriptorsBackTo(descriptorsBefore, 5s);
        std::printf(
            "%s: %zu of %zu pings of %zu bytes sent, never read (receive buffer %d bytes); "
            "closed by the server after %lld ms; server RSS %ld KiB before, peak %ld KiB before and "
            "%ld KiB after; descriptors %zu before, %zu after\n",
            what, pinged, kPings, PingingClient::kPingPayload, client.receiveBuffer(), static_cast<long long>(tookMs),
            rssBefore, peakBefore, peakAfter, descriptorsBefore, descriptorsAfter);
        EXPECT_TRUE(closed) << what << ": the server must end the connection of a client that does not read";
        EXPECT_LT(pinged, kPings) << what << ": every ping was taken, the pongs kept";
        EXPECT_EQ(descriptorsAfter, descriptorsBefore) << what;
#ifndef __SANITIZE_ADDRESS__
        // 300 000 pongs kept would be 37 MB.
        EXPECT_LT(peakAfter - peakBefore, 4 * 1024) << what << ": KiB grown; the pongs must stay bounded";
#else
        // AddressSanitizer holds freed memory back for a while, so the peak
        // says nothing here; the drop itself shows the bound.
#endif
    }

    std::uint16_t webPort_ = 0;
};

TEST_F(WebPort, A100MBBodyIsAnswered413WithoutBeingReadAndTheServerStaysItsSize) {
    startWeb();
    const long peakBefore = statusKib(pid(), "VmHWM");
    TcpClient client = webClient();
    client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n");
    const std::string head = client.readUntil("\r\n\r\n", 3s);
    EXPECT_EQ(head.rfind("HTTP/1.1 413 Content Too Large\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;

    // The body, as far as the server lets it go.
    const std::string chunk(1 << 20, 'x');
    std::size_t sent = 0;
    try {
        while (sent < 100 * chunk.size()) {
            client.send(chunk);
            sent += chunk.size();
        }
    } catch (const std::exception&) {}
    std::string rest;
    EXPECT_TRUE(client.waitClosed(5s, &rest)) << "the server must end the connection";
    const long peakAfter = statusKib(pid(), "VmHWM");
    std::printf(
        "100 MB body: %zu MB of it went before the server closed; server peak %ld KiB before, "
        "%ld KiB after; %zu descriptors\n",
        sent >> 20, peakBefore, peakAfter, openDescriptors(pid()));
    EXPECT_LT(sent, 100 * chunk.size()) << "the server read the whole body";
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LE(peakAfter - peakBefore, 1024) << "KiB: nothing of the body is kept";
#endif
    expectPageServed();
    TcpClient console = servedClient();
}

TEST_F(WebPort, TwoThousandIdleKeepAliveConnectionsAreAllClosedByTheIdleTimeWhileTheConsoleAndThePageAreServed) {
    // The test itself holds them all.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2200) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << ": cannot hold 2000";

    startWeb();
    const long peakBefore = statusKib(pid(), "VmHWM");
    constexpr int kConnections = 2000;
    constexpr int kPeers = 50;  // 40 each: more than one peer may hold
    std::vector<RawClient> clients;
    clients.reserve(kConnections);
    std::size_t answered = 0;
    const auto began = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        // One after the other, each answered or closed before the next, so
        // that none waits in the kernel's backlog to be accepted later.
        RawClient& client = clients.emplace_back("127.0.1." + std::to_string(1 + i % kPeers),
                                                 RawClient::kFirstSourcePort + i, webPort_);
        ASSERT_TRUE(client.connected()) << i;
        client.send("GET /favicon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        client.waitReadable(2s);
        std::string got;
        client.drain(&got);
        answered += got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
    }
    std::size_t openNow = 0;
    for (RawClient& client : clients) openNow += client.drain() ? 1 : 0;
    const std::size_t descriptorsHeld = openDescriptors(pid());

    // Meanwhile the console and the page are served.
    { TcpClient console = servedClient(); }
    expectPageServed();

    // Then every one of them is closed by the idle time.
    std::size_t stillOpen = openNow;
    const auto lastAnswered = Clock::now();
    while (stillOpen > 0 && Clock::now() - lastAnswered < kIdleTime + 5s) {
        std::this_thread::sleep_for(500ms);
        stillOpen = 0;
        for (RawClient& client : clients) stillOpen += client.drain() ? 1 : 0;
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    const long peakAfter = statusKib(pid(), "VmHWM");
    std::printf(
        "%d keep-alive connections from %d peers: %zu answered, %zu kept open, %zu descriptors held; "
        "all closed after %lld ms; server peak %ld KiB before, %ld KiB after, %zu descriptors after\n",
        kConnections, kPeers, answered, openNow, descriptorsHeld, static_cast<long long>(tookMs), peakBefore, peakAfter,
        openDescriptors(pid()));
    EXPECT_EQ(stillOpen, 0u) << "open after " << tookMs << " ms";
    EXPECT_GT(answered, 0u);
    EXPECT_LE(openNow, kMostWebConnections);
    EXPECT_LE(descriptorsHeld, kMostWebConnections + kReservedDescriptors);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peakAfter - peakBefore, 32 * 1024) << "KiB";
#endif
    TcpClient console = servedClient();
}

TEST_F(WebPort, AtTheDescriptorLimitAcceptingPausesWithoutSpinningAndTheConsoleIsServed) {
    if (!commandExists("prlimit")) GTEST_SKIP() << "prlimit not found (util-linux)";
    startWeb();
    const auto lowerTo = [this](std::size_t soft) {
        rlimit limit{};
        ::prlimit(pid(), RLIMIT_NOFILE, nullptr, &limit);
        const std::string command = "prlimit --pid " + std::to_string(pid()) + " --nofile=" + std::to_string(soft) +
                                    ":" + std::to_string(limit.rlim_max) + " 2>&1";
        std::string out;
        ASSERT_EQ(runCommand(command, &out), 0) << command << ": " << out;
    };
    const std::size_t inUse = openDescriptors(pid());
    rlimit original{};
    ::prlimit(pid(), RLIMIT_NOFILE, nullptr, &original);

    // A limit that leaves the web port few descriptors: it keeps to them and
    // leaves the reserve to the console.
    const std::size_t spare = 8;
    const std::size_t limit = inUse + kReservedDescriptors + spare;
    lowerTo(limit);
    std::vector<RawClient> flood;
    for (int i = 0; i < 300; ++i)
        flood.emplace_back("127.0.2." + std::to_string(1 + i % 20), RawClient::kFirstSourcePort + 2000 + i, webPort_);
    std::this_thread::sleep_for(300ms);
    const std::size_t atCap = openDescriptors(pid());
    { TcpClient console = servedClient(); }
    // It holds at most the limit less the reserve, whatever the rest of the program holds.
    EXPECT_LE(atCap, inUse + (limit - kReservedDescriptors)) << "of a limit of " << limit;
    flood.clear();

    // No descriptor left: the limit at the highest one open. A new one is
    // refused (EMFILE; accepting pauses and is tried again later) or takes a
    // gap below and is closed at once, the web port's share being none.
    // Both ports then wait; neither may spin.
    std::this_thread::sleep_for(500ms);
    lowerTo(highestDescriptor(pid()) + 1);
    std::vector<RawClient> waiting;
    for (int i = 0; i < 20; ++i) waiting.emplace_back("127.0.3.1", RawClient::kFirstSourcePort + 2400 + i, webPort_);
    // And one for the console port, which pauses the same way.
    waiting.emplace_back("127.0.3.2", RawClient::kFirstSourcePort + 2420, port_);
    const auto cpuBefore = cpuTime(pid());
    std::this_thread::sleep_for(10s);
    const double cpuUsed = std::chrono::duration<double>(cpuTime(pid()) - cpuBefore).count();
    std::printf(
        "descriptor limit: %zu in use at start; %zu with the web port at its cap under a limit of "
        "%zu; out of descriptors with %zu connections waiting: %.2f s of CPU in 10 s\n",
        inUse, atCap, limit, waiting.size(), cpuUsed);
    EXPECT_LT(cpuUsed, 0.5) << "s of CPU in 10 s: accepting must not spin";

    lowerTo(static_cast<std::size_t>(original.rlim_cur));
    waiting.clear();
    TcpClient console = servedClient();
    expectPageServed();
}

TEST_F(WebPort, TheConsolesWebClientThatPingsAndNeverReadsIsDroppedAtTheBoundAndTheConsoleStartsAgainAllOff) {
    startWeb();
    const std::size_t descriptorsBefore = openDescriptors(pid());
    {
        PingingClient client(webPort_, "/console");
        ASSERT_TRUE(client.opened());
        client.sendBinary("\r");
        const std::string on = client.readUntil("IO channel 01 : ON", 3s);
        ASSERT_NE(on.find("IO channel 01 : ON"), std::string::npos)
            << "the served client switches channel 1 on: " << on;
        expectDroppedAtTheBound(client, descriptorsBefore, "/console");
    }
    EXPECT_EQ(countSaid("closed the connection from 127.0.0.1: more than 256 KB of output waiting; the client "
                        "does not read\n",
                        1, 2s),
              1u)
        << server_->stderrText();
    TcpClient console = servedClient();  // its first screen has every relay off
    EXPECT_EQ(console.readFor(100ms), "");
    expectPageServed();
}

TEST_F(WebPort, ABoardViewerThatPingsAndNeverReadsIsDroppedAtTheBoundAndTheConsoleIsServed) {
    startWeb();
    const std::size_t descriptorsBefore = openDescriptors(pid());
    {
        PingingClient viewer(webPort_, "/board");
        ASSERT_TRUE(viewer.opened());
        ASSERT_NE(viewer.readUntil("\"channels\"", 3s).find("\"channels\""), std::string::npos)
            << "a viewer gets the board when it comes";
        expectDroppedAtTheBound(viewer, descriptorsBefore, "/board");
    }
    TcpClient console = servedClient();
    EXPECT_EQ(console.readFor(100ms), "");
    expectPageServed();
}

TEST_F(WebPort, AnUnmaskedClientFrameClosesTheWebSocketBeforeItActs) {
    startWeb();
    const auto upgraded = [this](const std::string& path) {
        TcpClient client = webClient();
        client.send(upgradeRequest(webPort_, path));
        EXPECT_EQ(client.readUntil("\r\n", 3s), "HTTP/1.1 101 Switching Protocols\r\n");
        client.readFor(300ms);  // the rest of the handshake and the first screen or board
        return client;
    };
    const std::string unmaskedEnter("\x82\x01\r", 3);
    const std::string maskedEnter = std::string("\x82\x81\x01\x02\x03\x04", 6) + static_cast<char>('\r' ^ 0x01);
    for (const char* path : {"/console", "/board"}) {
        TcpClient client = upgraded(path);
        client.send(unmaskedEnter);
        std::string received;
        EXPECT_TRUE(client.waitClosed(3s, &received)) << path << ": an unmasked frame must close it";
        EXPECT_EQ(received.find("IO channel 01 : ON"), std::string::npos) << path << ": " << received;
        ASSERT_TRUE(server_->waitListening(port_, 3s));
    }
    const std::size_t before = readTransactions(trace_).size();
    EXPECT_EQ(before % 48, 0u) << "start-ups and restarts only: the unmasked Enter switched nothing";

    TcpClient client = upgraded("/console");
    client.send(maskedEnter);
    EXPECT_NE(client.readFor(500ms).find("IO channel 01 : ON"), std::string::npos) << "a masked one acts";
}

TEST_F(WebPort, HttpAsClientsExpectItHeadMethodsCloseAndPipelining) {
    startWeb();
    // HEAD: the same head as GET, no body.
    TcpClient client = webClient();
    client.send("GET /console.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string getHead = client.readUntil("\r\n\r\n", 3s);
    const auto lengthAt = getHead.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << getHead;
    const std::size_t length = std::stoul(getHead.substr(lengthAt + 16));
    EXPECT_EQ(client.readCount(length, 3s).size(), length);
    client.send("HEAD /console.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(client.readUntil("\r\n\r\n", 3s), getHead);
    EXPECT_EQ(client.readFor(200ms), "") << "HEAD has no body";

    // Methods the page does not serve: 405, with what it takes.
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        client.send(std::string(method) + " / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        const std::string head = client.readUntil("\r\n\r\n", 3s);
        EXPECT_EQ(head.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << method << ": " << head;
        EXPECT_NE(head.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << head;
        const auto bodyAt = head.find("Content-Length: ");
        client.readCount(std::stoul(head.substr(bodyAt + 16)), 3s);
    }

    // Pipelined: answered in order, the last one's Connection: close honoured.
    client.send(
        "GET /favicon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "HEAD /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
        "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answers;
    EXPECT_TRUE(client.waitClosed(3s, &answers)) << "Connection: close must close: " << answers;
    std::vector<std::string> statuses;
    for (auto at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1))
        statuses.push_back(answers.substr(at + 9, 3));
    EXPECT_EQ(statuses, (std::vector<std::string>{"200", "404", "404", "200"})) << answers;
    EXPECT_NE(answers.find("Connection: close\r\n\r\n"), std::string::npos);

    // HTTP/1.0 closes after its answer; a head that is not HTTP gets 400 and a close.
    TcpClient old = webClient();
    old.send("GET /favicon.ico HTTP/1.0\r\n\r\n");
    std::string oldAnswer;
    EXPECT_TRUE(old.waitClosed(3s, &oldAnswer));
    EXPECT_EQ(oldAnswer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << oldAnswer;
    EXPECT_EQ(statusOf("\x16\x03\x01\x02\x05\r\n\r\n"), "HTTP/1.1 400 Bad Request\r\n");
    EXPECT_EQ(statusOf("GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n"),
              "HTTP/1.1 431 Request Header Fields Too Large\r\n");
    if (commandExists("curl")) {
        std::string out;
        const std::string url = "http://127.0.0.1:" + std::to_string(webPort_);
        EXPECT_EQ(
            runCommand(
                "curl -sS --max-time 5 -o /dev/null -o /dev/null -o /dev/null -w '%{http_code} %{num_connects}' " +
                    url + "/ " + url + "/xterm.js " + url + "/xterm.css",
                &out),
            0);
        EXPECT_EQ(out, "200 1200 0200 0") << "three files over one kept-alive connection";
    }
}

}  // namespace
}  // namespace velmora::e2e
