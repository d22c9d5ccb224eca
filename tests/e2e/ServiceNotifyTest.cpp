// The built executable as the service manager sees a Type=notify service: the
// test binds the datagram socket that NOTIFY_SOCKET names and reads what the
// program tells it.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

// The service manager's end: a unix datagram socket bound at a path.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::system_error(errno, std::generic_category(), "bind " + path.string());
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next message; nothing if none came within the timeout.
    std::optional<std::string> receive(milliseconds timeout) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    int fd_;
};

TEST(ServiceNotify, ReadyOnceListeningThenTheStatusNamesTheServedPeerAndListeningAgainWhenItLeaves) {
    ScratchDir scratch;
    const std::filesystem::path socketPath = scratch.path() / "notify";
    NotifySocket manager(socketPath);
    const std::uint16_t port = freeTcpPort();
    const std::string listeningStatus = "STATUS=listening on port " + std::to_string(port);
    ServerProcess server({"--headless", "--port", std::to_string(port)}, {"NOTIFY_SOCKET=" + socketPath.string()});

    const auto ready = manager.receive(5s);
    ASSERT_TRUE(ready) << "no message on NOTIFY_SOCKET; stderr:\n" << server.stderrText();
    EXPECT_EQ(*ready, "READY=1\n" + listeningStatus);
    // Ready means listening: a client gets in at the first attempt.
    auto client = TcpClient::tryConnect("127.0.0.1", port);
    ASSERT_TRUE(client) << "READY=1 came before the port took connections";
    EXPECT_EQ(client->readCount(firstScreen("127.0.0.1").size(), 2s), firstScreen("127.0.0.1"));
    EXPECT_EQ(manager.receive(2s), "STATUS=connected to 127.0.0.1");

    client->close();
    EXPECT_EQ(manager.receive(2s), listeningStatus) << "listening again, and not ready a second time";

    EXPECT_EQ(server.terminate(3s), 0);
    EXPECT_EQ(manager.receive(1s), "STOPPING=1");
    EXPECT_EQ(server.stderrText().find("service manager"), std::string::npos) << server.stderrText();
}

}  // namespace
}  // namespace velmora::e2e
