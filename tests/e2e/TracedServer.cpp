/*
 * Starts velmora with its bus traced to a file and hands out clients connected to it. startServer
 * has to come first: it sets port_, which the clients use, and server_, whose stderr countSaid
 * polls.
 */
#include "tests/e2e/TracedServer.h"

#include "tests/e2e/ScreenBytes.h"

#include <algorithm>
#include <thread>

namespace velmora::e2e {

using namespace std::chrono_literals;

void TracedServerTest::startServer(const std::vector<std::string>& extra) {
    // Not a port the extra options name (--web PORT).
    do {
        // A port picked earlier for the extra options may not be in use yet, so the same number
        // could come up again.
        port_ = freeTcpPort();
    } while (std::find(extra.begin(), extra.end(), std::to_string(port_)) != extra.end());
    trace_ = scratch_.path() / "bus.vcd";
    std::vector<std::string> args{"--headless", "--port", std::to_string(port_), "--trace", trace_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    server_.emplace(args);
    ASSERT_TRUE(server_->waitListening(port_, 5s)) << "velmora did not listen on port " << port_ << "; stderr:\n"
                                                   << server_->stderrText();
}

void TracedServerTest::TearDown() {
    // Empty when a test was skipped before startServer.
    if (server_) {
        EXPECT_EQ(server_->terminate(3s), 0) << "SIGTERM should end the server cleanly";
    }
}

TcpClient TracedServerTest::connectClient() { return TcpClient::connectTo("127.0.0.1", port_, 3s); }

TcpClient TracedServerTest::servedClient() {
    TcpClient client = connectClient();
    const std::string expected = firstScreen("127.0.0.1");
    // With the first screen consumed, a test can compare the next bytes exactly.
    EXPECT_EQ(client.readCount(expected.size(), 3s), expected);
    return client;
}

std::size_t TracedServerTest::countSaid(const std::string& text, std::size_t times, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string said = server_->stderrText();
        std::size_t count = 0;
        // Moves on by one character, so overlapping matches count too.
        for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++count;
        // Counts before it looks at the clock, so even a zero timeout checks once.
        if (count >= times || std::chrono::steady_clock::now() >= deadline) return count;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace velmora::e2e
