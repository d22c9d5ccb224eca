// The program's log seen from outside: every peer turned away and every
// connection dropped, on every port, is one line, worded alike; a flood of
// them is ten lines and one that counts the rest, and never stops the console,
// not even while nobody reads stderr. Another computer is played by this
// machine's own network address: a peer from there is not on loopback, so the
// peer policy turns it away as it would a phone on the LAN.

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/support/RawWebSocket.h"
#include "tests/support/SpinUntil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using testing::RawWebSocket;

// An IPv4 address of one of this machine's interfaces that is up, not loopback.
std::optional<std::string> networkAddress() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* each = all; each != nullptr && !found; each = each->ifa_next) {
        if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET || (each->ifa_flags & IFF_UP) == 0 ||
            (each->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(all);
    return found;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

// The lines that tell of a peer: turned away, or its connection closed.
std::size_t peerLines(const std::string& said) {
    return count(said, "velmora: turned away ") + count(said, "velmora: closed the connection from ");
}

std::string upgradeRequest(const std::string& path, const std::string& host, const std::string& origin) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Pings by the thousand from a client that reads nothing, until `done`.
void pingWithoutReading(RawWebSocket& socket, const std::function<bool()>& done) {
    ASSERT_TRUE(testing::spinUntil([&] { return socket.opened(); }, 3000));
    socket.stopReading();
    const std::string payload(125, 'p');
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 1000; ++i) socket.sendPing(payload);
        testing::spinFor(5);
    }
}

class LogLines : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra, StderrTo stderrTo = StderrTo::File) {
        do {
            webPort = freeTcpPort();
        } while (webPort == port);
        std::vector<std::string> args{"--headless", "--port", std::to_string(port), "--web", std::to_string(webPort)};
        args.insert(args.end(), extra.begin(), extra.end());
        server.emplace(args, std::vector<std::string>{}, velmoraPath(), stderrTo);
        ASSERT_TRUE(server->waitListening(port, 5s));
        ASSERT_TRUE(server->waitListening(webPort, 5s));
    }

    std::uint16_t port = freeTcpPort();
    std::uint16_t webPort = 0;
    std::optional<ServerProcess> server;
};

TEST_F(LogLines, EveryRefusalAndDropOnEveryPortIsOneLineWordedAlike) {
    const std::optional<std::string> lan = networkAddress();
    const std::string refusal = ": only this computer is served; start with --allow-remote or --allow-from NETWORK";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::function<void()> act;
        std::string line;  // after "velmora: "
    };
    std::vector<Case> cases;
    if (lan) {
        const std::string host = *lan + ":";
        cases.push_back({"the telnet port turns away another computer",
                         {},
                         [&] { TcpClient::connectFrom(*lan, *lan, port, 3s).waitClosed(3s); },
                         "turned away " + *lan + refusal});
        cases.push_back({"the web port turns away another computer's browser",
                         {},
                         [&, host] {
                             TcpClient browser = TcpClient::connectFrom(*lan, *lan, webPort, 3s);
                             browser.send("GET / HTTP/1.1\r\nHost: " + host + std::to_string(webPort) + "\r\n\r\n");
                             browser.waitClosed(3s);
                         },
                         "turned away " + *lan + refusal});
        for (const char* path : {"/console", "/board"}) {
            cases.push_back({std::string("the web port turns away another computer's ") + path,
                             {},
                             [&, host, path] {
                                 TcpClient browser = TcpClient::connectFrom(*lan, *lan, webPort, 3s);
                                 const std::string at = host + std::to_string(webPort);
                                 browser.send(upgradeRequest(path, at, "http://" + at));
                                 browser.waitClosed(3s);
                             },
                             "turned away " + *lan + refusal});
        }
    }
    cases.push_back({"the telnet port drops a client that speaks HTTP",
                     {},
                     [&] {
                         TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
                         client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                         client.waitClosed(3s);
                     },
                     "closed the connection from 127.0.0.1: it sent an HTTP request; this port serves a telnet "
                     "console"});
    cases.push_back({"the telnet port drops a client idle too long",
                     {"--idle-timeout", "1"},
                     [&] {
                         TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
                         client.waitClosed(4s);
                     },
                     "closed the connection from 127.0.0.1: no data for 1 s"});
    cases.push_back({"the web console drops a client that does not read",
                     {},
                     [&] {
                         RawWebSocket console(webPort, "/console");
                         pingWithoutReading(console, [&] {
                             return server->stderrText().find("velmora: closed") != std::string::npos;
                         });
                     },
                     "closed the connection from 127.0.0.1: more than 256 KB of output waiting; the client does not "
                     "read"});
    cases.push_back({"the board view drops a viewer that does not read",
                     {},
                     [&] {
                         RawWebSocket viewer(webPort, "/board");
                         pingWithoutReading(
                             viewer, [&] { return server->stderrText().find("velmora: closed") != std::string::npos; });
                     },
                     "closed the connection from 127.0.0.1: more than 256 KB of board updates waiting, answers to "
                     "its pings included; the board view does not read"});
    cases.push_back({"the board view turns away one viewer too many",
                     {},
                     [&] {
                         std::vector<std::unique_ptr<RawWebSocket>> viewers;
                         for (int i = 0; i < 16; ++i) {
                             viewers.push_back(std::make_unique<RawWebSocket>(webPort, "/board"));
                             ASSERT_TRUE(testing::spinUntil([&] { return !viewers.back()->texts().empty(); }));
                         }
                         RawWebSocket extra(webPort, "/board");
                         ASSERT_TRUE(testing::spinUntil([&] { return extra.closed(); }));
                     },
                     "turned away 127.0.0.1: 16 board views are open, the most there may be; close one of them"});
    cases.push_back({"the web port turns away a page of another site",
                     {},
                     [&] {
                         TcpClient browser = TcpClient::connectTo("127.0.0.1", webPort, 3s);
                         browser.send(upgradeRequest("/console", "127.0.0.1:" + std::to_string(webPort),
                                                     "http://elsewhere.example"));
                         browser.waitClosed(3s);
                     },
                     "turned away 127.0.0.1: a page this server did not give out asked for /console; open the web "
                     "console at this computer's address or name"});
    cases.push_back({"the web port turns away one connection too many from one address",
                     {},
                     [&] {
                         // Each with half a request: busy, so none can make room.
                         std::vector<TcpClient> busy;
                         for (int i = 0; i < 32; ++i) {
                             busy.push_back(TcpClient::connectTo("127.0.0.1", webPort, 3s));
                             busy.back().send("GET / HTTP/1.1\r\n");
                         }
                         std::this_thread::sleep_for(300ms);
                         TcpClient::connectTo("127.0.0.1", webPort, 3s).waitClosed(3s);
                     },
                     "turned away 127.0.0.1: it has 32 connections to the web port open, the most one address may "
                     "have, and none of them is idle; close some of its pages"});
    cases.push_back({"the web port closes an idle connection to make room",
                     {},
                     [&] {
                         std::vector<TcpClient> idle;
                         for (int i = 0; i < 32; ++i) {
                             idle.push_back(TcpClient::connectTo("127.0.0.1", webPort, 3s));
                             idle.back().send("GET /favicon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                             idle.back().readUntil("</svg>", 3s);
                         }
                         TcpClient newest = TcpClient::connectTo("127.0.0.1", webPort, 3s);
                         EXPECT_TRUE(idle.front().waitClosed(3s)) << "the oldest idle one goes";
                     },
                     "closed the connection from 127.0.0.1: it waited idle, and made room for a new one (32 from one "
                     "address at most)"});
    cases.push_back({"the web port drops a request that never comes whole",
                     {},
                     [&] {
                         TcpClient slow = TcpClient::connectTo("127.0.0.1", webPort, 3s);
                         slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                         slow.waitClosed(15s);
                     },
                     "closed the connection from 127.0.0.1: no whole request within 10 s"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.args);
        if (HasFatalFailure()) return;
        c.act();
        EXPECT_TRUE(server->saidLineWithin("velmora: " + c.line, 5s)) << server->stderrText();
        std::this_thread::sleep_for(200ms);
        const std::string said = server->stderrText();
        EXPECT_EQ(count(said, "velmora: " + c.line + "\n"), 1u) << said;
        EXPECT_EQ(peerLines(said), 1u) << "that line and no other of its peer: " << said;
        TcpClient local = TcpClient::connectTo("127.0.0.1", port, 3s);
        const std::string first = firstScreen("127.0.0.1");
        EXPECT_EQ(local.readCount(first.size(), 3s), first) << "this computer is still served";
        server.reset();
    }
    if (!lan) std::printf("no network address on this machine: another computer's refusals not tried\n");
}

TEST_F(LogLines, AFloodOfPeersTurnedAwayWhileNobodyReadsStderrIsTenLinesAndACountAndTheConsoleServes) {
    const std::optional<std::string> lan = networkAddress();
    if (!lan) GTEST_SKIP() << "no network address on this machine to play another computer";
    start({}, StderrTo::FullPipe);
    if (HasFatalFailure()) return;
    constexpr int kFlood = 2000;
    const auto flood = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        TcpClient::connectFrom(*lan, *lan, i % 2 == 0 ? port : webPort, 3s).waitClosed(3s);
    }
    const auto flooded = std::chrono::steady_clock::now();
    TcpClient local = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string first = firstScreen("127.0.0.1");
    EXPECT_EQ(local.readCount(first.size(), 3s), first) << "the console must serve while its log is not read";
    const auto served = std::chrono::steady_clock::now();
    const auto ms = [](auto duration) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    };
    std::printf("%d peers turned away in %lld ms, stderr unread; then the first screen in %lld ms\n", kFlood,
                ms(flooded - flood), ms(served - flooded));

    // Read at last, and the count said as it ends.
    EXPECT_TRUE(server->saidLineWithin("velmora: listening on TCP port", 5s));
    EXPECT_EQ(server->terminate(5s), 0);
    std::string said = server->stderrText();
    said.erase(0, said.find_first_not_of('\n'));  // what the pipe held before
    EXPECT_EQ(count(said, "velmora: turned away " + *lan + ": "), 10u) << said;
    EXPECT_NE(said.find("velmora: turned away ... and " + std::to_string(kFlood - 10) + " more like it\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(count(said, "\n"), count(said, "\nvelmora: ") + 1) << "every line whole: " << said;
}

}  // namespace
}  // namespace velmora::e2e
