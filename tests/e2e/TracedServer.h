#pragma once

#include "tests/e2e/Harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::e2e {

// The built executable, headless on the simulated board with its bus lines
// traced to a VCD file, on a free port of its own; clients reach it on
// loopback. Ended by SIGTERM after each test, which must end it cleanly.
class TracedServerTest : public ::testing::Test {
protected:
    // Starts it with `extra` options and waits until it listens.
    void startServer(const std::vector<std::string>& extra = {});
    void TearDown() override;

    TcpClient connectClient();
    // A connected client that has read its whole first screen.
    TcpClient servedClient();

    // How often the server's stderr holds `text`, once it holds it `times`
    // times or the time is up.
    std::size_t countSaid(const std::string& text, std::size_t times, std::chrono::milliseconds timeout);
    bool saysWithin(const std::string& text, std::chrono::milliseconds timeout) {
        return countSaid(text, 1, timeout) >= 1;
    }

    ScratchDir scratch_;
    std::filesystem::path trace_;
    std::uint16_t port_ = 0;
    std::optional<ServerProcess> server_;
};

}  // namespace velmora::e2e
