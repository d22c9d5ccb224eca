#pragma once

// One Velmora on a real broker, for the tests that run one: a simulated
// board, its hardware after the process start-up, and the bridge to the
// broker, trying again on a schedule of milliseconds.

#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "mqtt/BrokerAddress.h"
#include "mqtt/MqttBridge.h"
#include "tests/mqtt/TextCount.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace velmora::mqtt::testing {

// Tries again within milliseconds: the tests wait for attempts, not for seconds.
inline constexpr RetrySchedule kQuickRetry{std::chrono::milliseconds(10), std::chrono::milliseconds(80)};

struct Velmora {
    // Settings beyond the test's own defaults.
    using Adjust = std::function<void(MqttSettings&)>;

    Velmora(const std::string& url, const std::string& id, Adjust adjust)
        : Velmora(url, id, std::nullopt, std::nullopt, kQuickRetry, std::move(adjust)) {}
    Velmora(const std::string& url, const std::string& id, std::optional<std::string> password = std::nullopt,
            std::optional<std::string> ca = std::nullopt, RetrySchedule retry = kQuickRetry, Adjust adjust = {}) {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        MqttSettings settings;
        settings.link.address = *parseBrokerAddress(url).address;
        settings.link.password = std::move(password);
        settings.link.caFile = std::move(ca);
        settings.link.clientId = id;
        settings.link.retry = retry;
        settings.birthAnswerWithin = std::chrono::milliseconds(50);
        settings.deviceId = id;
        settings.description = {id, "64-relay I2C board", "0.1.0"};
        if (adjust) {
            adjust(settings);
        }
        bridge = std::make_unique<MqttBridge>(
            settings, hardware, [this] { return peer; }, diagnostics);
        bridge->setStatusChanged(
            [this] { failures += bridge->status().find("not connected") != std::string::npos ? 1 : 0; });
        bridge->start();
    }
    std::string topic(const std::string& rest) const { return "velmora/" + bridge->topics().deviceId() + "/" + rest; }

    hardware::SimulatedBoard board;
    hardware::Hardware hardware{board, std::chrono::nanoseconds(0)};
    std::ostringstream diagnostics;
    std::string peer;
    int failures = 0;  // attempts that failed, and connections lost
    std::unique_ptr<MqttBridge> bridge;
};

}  // namespace velmora::mqtt::testing
