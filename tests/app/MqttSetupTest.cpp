#include "app/MqttSetup.h"

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/ServiceNotifier.h"
#include "hardware/Hardware.h"
#include "tests/support/RecordingPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora::app {
namespace {

// What MqttSetupError said, or "" when nothing was refused.
std::string refusal(const std::function<void()>& setUp) {
    try {
        setUp();
    } catch (const MqttSetupError& error) {
        return error.what();
    }
    return "";
}

TEST(MqttSetup, ADefaultDeviceNameThatIsNoDeviceIdIsRefusedInOneLineThatSaysToGiveMqttId) {
    struct Case {
        QStringList arguments;
        std::string hostName;
        bool refused;
    };
    const Case cases[] = {
        {{"--bus", "ppdev:/dev/parport1"}, "hall", false},
        {{}, "a host name with spaces", false},  // the host's part is made fit
        {{"--bus", "ppdev:/dev/par port"}, "hall", true},
        {{"--bus", "ppdev:/dev/par\nport"}, "hall", true},
        {{"--bus", "ppdev:/dev/" + QString(60, 'p')}, "hall", true},
        {{"--bus", "ppdev:/dev/par port", "--mqtt-id", "hall"}, "hall", false},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(QStringList{"velmora", "--mqtt", "mqtt://localhost"} + c.arguments);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        const std::string said = refusal([&] { bridgeSettings(line.options, c.hostName); });
        const std::string given = c.arguments.join(' ').toStdString();
        if (!c.refused) {
            EXPECT_EQ(said, "") << given;
            continue;
        }
        EXPECT_EQ(said.rfind("mqtt: ", 0), 0u) << said;
        EXPECT_NE(said.find("--mqtt-id ID"), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
}

TEST(MqttSetup, TheDefaultDeviceNameNamesTheHostAndTheBusByItsDevicesFileName) {
    const std::pair<QStringList, std::string> cases[] = {
        {{}, "velmora-hall-sim"},
        {{"--bus", "raw"}, "velmora-hall-raw"},
        {{"--bus", "ppdev:/dev/parport1"}, "velmora-hall-parport1"},
        {{"--bus", "i2c:/dev/i2c-1"}, "velmora-hall-i2c-1"},
        {{"--bus", "i2c:/dev/i2c-1", "--mqtt-id", "porch"}, "porch"},
    };
    for (const auto& [arguments, id] : cases) {
        const CommandLine line = parseCommandLine(QStringList{"velmora", "--mqtt", "mqtt://localhost"} + arguments);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        EXPECT_EQ(bridgeSettings(line.options, "hall").deviceId, id) << arguments.join(' ').toStdString();
    }
}

// A module whose bridge refuses its settings with Error, as MqttBridge's
// constructor may.
template <typename Error>
std::unique_ptr<mqtt::Bridge> refusingBridge(const mqtt::MqttSettings&, hardware::Hardware&,
                                             mqtt::BoardDevice::ConsolePeer, std::ostream&) {
    throw Error("the bridge's reason");
}

TEST(MqttSetup, ABridgeThatRefusesItsSettingsIsOneLineWhateverItThrowsAndNothingIsWired) {
    struct Case {
        mqtt::MqttModule module;
        std::string said;
    };
    const Case cases[] = {
        {{refusingBridge<std::runtime_error>}, "the bridge's reason"},
        {{refusingBridge<std::invalid_argument>}, "mqtt: the bridge's reason"},
    };
    testing::RecordingPort port;
    hardware::Hardware hardware(port, std::chrono::nanoseconds(0));
    std::ostringstream diagnostics;
    ServiceNotifier serviceNotifier(0, diagnostics);
    ConsoleHost host(hardware, 0, diagnostics);
    mqtt::MqttSettings settings;
    settings.deviceId = "hall";
    for (const Case& c : cases) {
        const std::string said =
            refusal([&] { startBridge(c.module, settings, hardware, host, nullptr, serviceNotifier, diagnostics); });
        EXPECT_EQ(said, c.said);
    }
    EXPECT_EQ(diagnostics.str().find("the board is"), std::string::npos) << diagnostics.str();
}

}  // namespace
}  // namespace velmora::app
