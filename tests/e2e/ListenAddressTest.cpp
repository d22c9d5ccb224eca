// --listen: both ports bound to one address, seen from this computer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

// Documentation addresses (TEST-NET-3): never one of a machine's own.
constexpr const char* kForeignAddress = "203.0.113.7";

bool hasIpv6Loopback() {
    std::ifstream interfaces("/proc/net/if_inet6");
    std::string address;
    std::string rest;
    while (interfaces >> address && std::getline(interfaces, rest)) {
        if (address == "00000000000000000000000000000001") return true;
    }
    return false;
}

// Whether this machine lets a socket bind an address it does not have.
bool bindsAnyAddress() {
    std::ifstream setting("/proc/sys/net/ipv4/ip_nonlocal_bind");
    int value = 0;
    return setting >> value && value != 0;
}

// What this computer gets for HEAD / on the web port at `ip`: the status line.
std::string webStatus(const std::string& ip, std::uint16_t port) {
    const std::string host = (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
    TcpClient browser = TcpClient::connectTo(ip, port, 3s);
    browser.send("HEAD / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    return browser.readUntil("\r\n", 3s);
}

TEST(ListenAddress, ALocalClientIsServedOnTheLoopbackAddressGivenAndTheOtherLoopbackIsRefused) {
    struct Case {
        const char* listen;
        const char* other;
        const char* urlHost;
    };
    const Case cases[] = {
        {"127.0.0.1", "::1", "127.0.0.1"},
        {"::1", "127.0.0.1", "[::1]"},
    };
    const bool ipv6 = hasIpv6Loopback();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--listen ") + c.listen);
        const std::string listen = c.listen;
        if (!ipv6 && listen == "::1") continue;
        const std::uint16_t port = freeTcpPort();
        std::uint16_t webPort = 0;
        do {
            webPort = freeTcpPort();
        } while (webPort == port);
        ServerProcess server(
            {"--headless", "--port", std::to_string(port), "--listen", listen, "--web", std::to_string(webPort)});
        ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
        ASSERT_TRUE(server.saidLineWithin("velmora: web console: ", 5s)) << server.stderrText();
        const std::string said = server.stderrText();
        EXPECT_NE(said.find("velmora: listening on TCP port " + std::to_string(port) + " at " + listen + "\n"),
                  std::string::npos)
            << said;
        // Only the local URL: no other computer reaches a loopback address.
        EXPECT_NE(said.find("velmora: web console: open http://" + std::string(c.urlHost) + ":" +
                            std::to_string(webPort) + "/ on this computer\n"),
                  std::string::npos)
            << said;

        TcpClient client = TcpClient::connectTo(listen, port, 3s);
        const std::string expected = firstScreen(listen);
        EXPECT_EQ(client.readCount(expected.size(), 3s), expected);
        EXPECT_EQ(webStatus(listen, webPort), "HTTP/1.1 200 OK\r\n");
        if (ipv6) {
            EXPECT_FALSE(TcpClient::tryConnect(c.other, port)) << "the TCP port must not listen on " << c.other;
            EXPECT_FALSE(TcpClient::tryConnect(c.other, webPort)) << "the web port must not listen on " << c.other;
        }
    }
    if (!ipv6) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine: --listen ::1 not tried";
}

TEST(ListenAddress, APortThatCannotBeBoundAtTheAddressEndsTheStartWithStatusTwoSayingWhatToDo) {
    if (bindsAnyAddress()) GTEST_SKIP() << "net.ipv4.ip_nonlocal_bind is set: any address binds here, so none fails";
    const std::uint16_t port = freeTcpPort();
    std::uint16_t webPort = 0;
    do {
        webPort = freeTcpPort();
    } while (webPort == port);
    PortBlocker heldWebPort(webPort);
    ASSERT_TRUE(heldWebPort.listening());
    struct Case {
        const char* listen;
        std::string start;   // the line begins so,
        std::string advice;  // says this
        std::string end;     // and ends so
    };
    const Case cases[] = {
        {kForeignAddress,
         "velmora: cannot listen on TCP port " + std::to_string(port) + " at " + kForeignAddress + ": ",
         std::string("; ") + kForeignAddress + " is not an address of this machine: give --listen one of 127.0.0.1",
         ", or leave --listen out to listen on every address\n"},
        // This machine's address: the port is what to change.
        {"127.0.0.1", "velmora: cannot listen on web port " + std::to_string(webPort) + " at 127.0.0.1: ",
         "; is another server on it? stop it, or choose another port with --web PORT\n", "--web PORT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--listen ") + c.listen);
        ServerProcess server(
            {"--headless", "--port", std::to_string(port), "--listen", c.listen, "--web", std::to_string(webPort)});
        EXPECT_EQ(server.waitExit(5s), 2);
        const std::string said = server.stderrText();
        EXPECT_EQ(said.rfind(c.start, 0), 0u) << said;
        EXPECT_NE(said.find(c.advice), std::string::npos) << said;
        EXPECT_TRUE(said.ends_with(c.end)) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    }
}

}  // namespace
}  // namespace velmora::e2e
