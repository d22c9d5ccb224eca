// The built executable against clients that are not a person at a terminal:
// real HTTP clients, a client that never reads, one that floods on after its
// kick, one that says nothing. What the board did is read back from its trace.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bitset>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ProcessStats.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/TracedServer.h"
#include "tests/e2e/VcdTiming.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hw_Setup and Port_ResetAll: the bus traffic of one start-up.
constexpr std::size_t kStartupTransactions = 48;
// A toggle: every expander read back, then one write.
constexpr std::size_t kToggleTransactions = 9;

class HostileInput : public TracedServerTest {
protected:
    std::size_t busTransactions() { return readTransactions(trace_).size(); }
};

TEST_F(HostileInput, CurlRequestsOfEveryKindAreClosedByTheServerWithoutTouchingARelay) {
    if (!commandExists("curl")) GTEST_SKIP() << "curl not found: real HTTP client test skipped";
    startServer();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";
    // What a page can make a browser send: a navigation, a preflight, a form.
    const std::string requests[] = {
        "",
        "-X OPTIONS -H 'Origin: http://page.example' -H 'Access-Control-Request-Method: PUT'",
        "-d 'relay=1&again=2'",
    };
    const std::string closed = "closed the connection from 127.0.0.1: it sent an HTTP request";
    std::size_t sent = 0;
    for (const std::string& request : requests) {
        // --http0.9 takes whatever comes as the body and reads to the close, so
        // status 0 means the server closed the connection; 28 that it did not.
        std::string out;
        const int status =
            runCommand("curl --http0.9 -sS --max-time 5 -o /dev/null " + request + " " + url + " 2>&1", &out);
        EXPECT_EQ(status, 0) << "curl " << request << ": " << out;
        EXPECT_EQ(countSaid(closed, ++sent, 3s), sent) << server_->stderrText();
        // The listener closed at the accept; it is back once the restart is done.
        ASSERT_TRUE(server_->waitListening(port_, 3s));
    }

    TcpClient next = servedClient();  // the last restart is done
    EXPECT_EQ(busTransactions(), kStartupTransactions * (1 + std::size(requests)))
        << "a start-up and one restart for each request: no toggle on the bus";
}

TEST_F(HostileInput, CurlOverHttpsIsClosedAtItsHandshakeWithoutTouchingARelay) {
    if (!commandExists("curl")) GTEST_SKIP() << "curl not found: real HTTPS client test skipped";
    startServer();
    const std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/";
    const std::string closed = "closed the connection from 127.0.0.1: it began a TLS handshake (https)";
    constexpr std::size_t kHandshakes = 5;  // each hello's random bytes hold a CR as often as not
    for (std::size_t sent = 1; sent <= kHandshakes; ++sent) {
        std::string out;
        const int status = runCommand("curl -sSk --max-time 5 -o /dev/null " + url + " 2>&1", &out);
        // The base screen is no server hello: curl gives up on the handshake
        // (35) or finds the connection gone; 28 would mean it was kept open.
        EXPECT_NE(status, 0) << "curl: " << out;
        EXPECT_NE(status, 28) << "curl: " << out;
        EXPECT_EQ(countSaid(closed, sent, 3s), sent) << server_->stderrText();
        ASSERT_TRUE(server_->waitListening(port_, 3s));
    }
    TcpClient next = servedClient();
    EXPECT_EQ(busTransactions(), kStartupTransactions * (1 + kHandshakes))
        << "a start-up and one restart for each handshake: no toggle on the bus";
}

TEST_F(HostileInput, BrowserLikeRequestGetsOnlyTheBaseScreenAndAClosedConnection) {
    startServer();
    TcpClient browser = connectClient();
    browser.send(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\n"
        "Accept: text/html\r\nConnection: keep-alive\r\n\r\n");
    std::string received;
    ASSERT_TRUE(browser.waitClosed(3s, &received)) << "the server must close an HTTP connection";
    EXPECT_EQ(received, firstScreen("127.0.0.1")) << "nothing after the base screen";

    TcpClient next = servedClient();
    next.send(kDown);
    EXPECT_EQ(next.readCount(markerMove(5, 6).size(), 2s), markerMove(5, 6));
    next.send("\r");
    EXPECT_EQ(next.readCount(statusLine(2, true).size(), 2s), statusLine(2, true));
    EXPECT_EQ(busTransactions(), 2 * kStartupTransactions + kToggleTransactions)
        << "the request toggled nothing; the next client's Enter did";
}

TEST_F(HostileInput, OtherProtocolsFirstLinesAreClosedBeforeAnyByteActsEachWithItsOwnLine) {
    startServer();
    struct Case {
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"SSH-2.0-OpenSSH_9.2\r\n", "it sent an SSH greeting (ssh)"},
        {"HELP\r\n", "it sent a mail client's greeting (SMTP)"},
        {"EHLO nmap.scanme.org\r\n\r\n", "it sent a mail client's greeting (SMTP)"},
        {"OPTIONS / RTSP/1.0\r\n\r\n", "it sent an RTSP request (a video client)"},
        {"OPTIONS sip:nm SIP/2.0\r\nVia: SIP/2.0/TCP nm;branch=foo\r\nCall-ID: 50000\r\n\r\n",
         "it sent a SIP request (a phone)"},
        {"get / http/1.1\r\nhost: 127.0.0.1\r\n\r\n", "it sent an HTTP request"},
        {"GET /\r\n", "it sent an HTTP request"},
        {"GET\t/ HTTP/1.1\r\n\r\n", "it sent an HTTP request"},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", "it sent an HTTP request"},
    };
    std::size_t closed = 0;
    for (const Case& c : cases) {
        TcpClient client = connectClient();
        EXPECT_EQ(client.readCount(firstScreen("127.0.0.1").size(), 2s), firstScreen("127.0.0.1"));
        client.send(c.bytes);
        std::string received;
        EXPECT_TRUE(client.waitClosed(3s, &received)) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(received, "") << "nothing after the base screen: " << ::testing::PrintToString(c.bytes);
        const std::string line =
            std::string("closed the connection from 127.0.0.1: ") + c.reason + "; this port serves a telnet console\n";
        EXPECT_EQ(countSaid("closed the connection from ", ++closed, 3s), closed) << server_->stderrText();
        EXPECT_EQ(server_->stderrText().rfind("closed the connection from "), server_->stderrText().rfind(line))
            << "the last line names " << c.reason << ":\n"
            << server_->stderrText();
        ASSERT_TRUE(server_->waitListening(port_, 3s));
    }
    if (commandExists("ssh")) {
        // A real ssh client ends at once, with nothing switched.
        std::string out;
        runCommand(
            "timeout 10 ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
            "-p " +
                std::to_string(port_) + " 127.0.0.1 true 2>&1",
            &out);
        EXPECT_EQ(countSaid("it sent an SSH greeting (ssh)", 2, 3s), 2u) << out << server_->stderrText();
        ++closed;
        ASSERT_TRUE(server_->waitListening(port_, 3s));
    }

    TcpClient next = servedClient();  // the last restart is done
    EXPECT_EQ(busTransactions(), kStartupTransactions * (1 + closed))
        << "a start-up and one restart for each: no toggle on the bus";
    std::printf("%zu openings of other protocols closed; server peak %ld KiB, %zu descriptors\n", closed,
                statusKib(server_->pid(), "VmHWM"), openDescriptors(server_->pid()));
}

// A TCP client with a tiny receive buffer that never reads what it is sent.
class DeafClient {
public:
    explicit DeafClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 4096, one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~DeafClient() { ::close(fd_); }
    DeafClient(const DeafClient&) = delete;
    DeafClient& operator=(const DeafClient&) = delete;

    bool connected() const { return connected_; }
    // False once the server has gone.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads at last, discarding, until the server's end of the connection is
    // gone; false if it is still there after the time.
    bool closedWithin(std::chrono::milliseconds timeout) {
        const timeval wait{static_cast<time_t>(timeout.count() / 1000),
                           static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char chunk[65536];
        ssize_t got = 0;
        while ((got = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) {}
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_;
    bool connected_ = false;
};

TEST_F(HostileInput, ClientThatNeverReadsIsDroppedOnceItsUnreadOutputPassesTheBound) {
    startServer();
    const long rssAtStart = statusKib(server_->pid(), "VmRSS");
    DeafClient deaf(port_);
    ASSERT_TRUE(deaf.connected());

    // ESC alone, again and again: standby, then the whole base screen back,
    // about 1.5 KB for each two bytes.
    const std::string dropped = "more than 256 KB of output waiting; the client does not read";
    long rssPeak = rssAtStart;
    int escapes = 0;
    const auto began = Clock::now();
    while (Clock::now() - began < 60s) {
        deaf.send(kEsc);
        ++escapes;
        std::this_thread::sleep_for(300us);  // one chunk each
        if (escapes % 100 == 0) {
            rssPeak = std::max(rssPeak, statusKib(server_->pid(), "VmRSS"));
            if (server_->stderrText().find(dropped) != std::string::npos) break;
        }
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    ASSERT_NE(server_->stderrText().find("closed the connection from 127.0.0.1: " + dropped), std::string::npos)
        << "after " << escapes << " ESCs in " << tookMs << " ms:\n"
        << server_->stderrText();
    EXPECT_TRUE(deaf.closedWithin(5s)) << "the server must end the connection";
    const long rssAfter = statusKib(server_->pid(), "VmRSS");
    std::printf(
        "never-reading client: dropped after %d ESCs in %lld ms; server RSS %ld KiB at start, "
        "%ld KiB at most, %ld KiB after\n",
        escapes, static_cast<long long>(tookMs), rssAtStart, rssPeak, rssAfter);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(rssPeak - rssAtStart, 16 * 1024) << "KiB grown: the output must stay bounded";
#else
    // AddressSanitizer holds freed memory back for a while, so RSS says
    // nothing here; the drop itself shows the bound.
#endif

    TcpClient next = servedClient();
    EXPECT_EQ(next.readFor(100ms), "");
}

TEST_F(HostileInput, AfterTheKickTextNoKeyReachesTheBusBeforeTheConnectionCloses) {
    startServer();
    TcpClient client = servedClient();
    std::bitset<16> on;
    int toggles = 0;
    bool kicked = false;
    // Each flood: Enters until the third one within a counting period.
    for (int enter = 0; enter < 60 && !kicked; ++enter) {
        client.send("\r");
        ++toggles;
        on.flip(0);
        ASSERT_EQ(client.readCount(statusLine(1, on[0]).size(), 2s), statusLine(1, on[0]));
        const std::string more = client.readUntil(kClearScreen, 150ms);
        if (more.empty()) continue;
        ASSERT_EQ(more, kClearScreen);
        const std::string first = client.readCount(3, 1s);
        const std::size_t seen = more.size() + first.size();
        if (first == "out") {
            ASSERT_EQ(kClearScreen + first + client.readCount(kickScreen().size() - seen, 1s), kickScreen());
            kicked = true;
            break;
        }
        ASSERT_EQ(kClearScreen + first + client.readCount(warningScreen().size() - seen, 1s), warningScreen());
        client.send(kEsc);
        const std::string back = std::string(kClearScreen) + baseScreen("127.0.0.1", 5, on);
        ASSERT_EQ(client.readCount(back.size(), 2s), back);
    }
    ASSERT_TRUE(kicked);

    // Keys as fast as they go until the kick poll ends the connection.
    int keysAfterKick = 0;
    std::string afterKick;
    const auto kickedAt = Clock::now();
    for (bool closed = false; !closed && Clock::now() - kickedAt < 3s; keysAfterKick += 2) {
        try {
            client.send("\r");
            client.send(kDown);
        } catch (const std::exception&) {
            break;  // the server has gone
        }
        std::string got;
        closed = client.waitClosed(1ms, &got);
        afterKick += got;
    }
    EXPECT_TRUE(client.waitClosed(2s)) << "the kick poll must end the connection";
    EXPECT_EQ(afterKick, "") << "nothing is sent after the kick text";
    std::printf(
        "keys sent between the kick text and the close: %d in %lld ms\n", keysAfterKick,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kickedAt).count()));

    TcpClient next = servedClient();  // the restart is done
    EXPECT_EQ(busTransactions(), 2 * kStartupTransactions + kToggleTransactions * toggles)
        << "the start-up, " << toggles << " toggles before the kick, the restart: nothing else";
}

TEST_F(HostileInput, SilentClientIsDroppedAfterTheIdleTimeoutWithEveryRelayOff) {
    startServer({"--idle-timeout", "1"});
    TcpClient client = servedClient();
    client.send("\r");
    ASSERT_EQ(client.readCount(statusLine(1, true).size(), 2s), statusLine(1, true));
    const auto lastData = Clock::now();

    // The server counts from when it read the Enter, which was before this.
    EXPECT_FALSE(client.waitClosed(800ms)) << "closed before a second without data";
    std::string received;
    EXPECT_TRUE(client.waitClosed(5s, &received)) << "a silent client must be dropped";
    EXPECT_EQ(received, "");
    std::printf(
        "silent client dropped %lld ms after its last key (--idle-timeout 1)\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastData).count()));
    EXPECT_EQ(countSaid("closed the connection from 127.0.0.1: no data for 1 s\n", 1, 2s), 1u) << server_->stderrText();

    TcpClient next = servedClient();  // its base screen says every relay is off
    EXPECT_EQ(busTransactions(), 2 * kStartupTransactions + kToggleTransactions);
}

}  // namespace
}  // namespace velmora::e2e
