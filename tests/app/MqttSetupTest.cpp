#include "app/MqttSetup.h"

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/ServiceNotifier.h"
#include "hardware/Hardware.h"
#include "tests/support/RecordingPort.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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

mqtt::MqttSettings settingsFor(const QStringList& arguments, const HostIdentity& host) {
    const CommandLine line = parseCommandLine(QStringList{"velmora", "--mqtt", "mqtt://localhost"} + arguments);
    EXPECT_EQ(line.action, CommandLine::Action::Run) << line.text;
    return bridgeSettings(line.options, host);
}

TEST(MqttSetup, TheBoardsIdentityComesFromTheMachineAndTheBusAndItsNameFromTheHostAsItIsNow) {
    const auto hall = settingsFor({}, {"hall", "machine-a", {}});
    const auto porch = settingsFor({}, {"porch", "machine-a", {}});
    EXPECT_FALSE(hall.identityKey.empty());
    EXPECT_EQ(porch.identityKey, hall.identityKey) << "renaming the host keeps the identity";
    EXPECT_EQ(hall.deviceId, "velmora-hall-sim") << "the id it records the first time, as before";
    EXPECT_EQ(porch.deviceId, "velmora-porch-sim");
    EXPECT_EQ(hall.description.name, "Velmora hall sim");
    EXPECT_EQ(porch.description.name, "Velmora porch sim");

    EXPECT_NE(settingsFor({}, {"porch", "machine-b", {}}).identityKey, hall.identityKey) << "another machine";
    EXPECT_NE(settingsFor({"--bus", "ppdev:/dev/parport1"}, {"hall", "machine-a", {}}).identityKey,
              settingsFor({"--bus", "ppdev:/dev/parport0"}, {"hall", "machine-a", {}}).identityKey)
        << "another bus";
    EXPECT_EQ(settingsFor({}, {"hall", std::nullopt, {}}).identityKey, "")
        << "no machine id: the host's name, as before";
    const auto named = settingsFor({"--mqtt-id", "porch-relays"}, {"hall", "machine-a", {}});
    EXPECT_EQ(named.identityKey, "") << "an id given is the id";
    EXPECT_EQ(named.deviceId, "porch-relays");
    EXPECT_EQ(named.description.name, "porch-relays");
}

TEST(MqttSetup, TheMachineIdIsTheFilesFirstLineUnlessItHoldsNone) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-machine-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"4c4c4544004d3510804bb4c04f564433\n", "4c4c4544004d3510804bb4c04f564433"},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"uninitialized\n", std::nullopt},  // an image before its first boot
    };
    for (const auto& [text, id] : cases) {
        std::ofstream(dir / "machine-id") << text;
        EXPECT_EQ(readMachineId(dir / "machine-id"), id) << text;
    }
    EXPECT_EQ(readMachineId(dir / "none"), std::nullopt);
    std::filesystem::remove_all(dir);
}

TEST(MqttSetup, TheWebConsoleIsTheDevicesLinkOnlyWhereOtherComputersReachIt) {
    const HostIdentity host{"hall", "machine-a", {"192.0.2.5", "2001:db8::5"}};
    const std::pair<QStringList, std::string> cases[] = {
        {{}, ""},
        {{"--allow-remote"}, ""},  // no web console
        {{"--web", "8080"}, ""},   // only this computer is served
        {{"--web", "8080", "--allow-remote"}, "http://192.0.2.5:8080/"},
        {{"--web", "8080", "--allow-from", "192.0.2.0/24"}, "http://192.0.2.5:8080/"},
        {{"--web", "8080", "--allow-remote", "--listen", "127.0.0.1"}, ""},
        {{"--web", "8080", "--allow-remote", "--listen", "::1"}, ""},
    };
    for (const auto& [arguments, url] : cases) {
        const CommandLine line = parseCommandLine(QStringList{"velmora", "--mqtt", "mqtt://localhost"} + arguments);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        EXPECT_EQ(configurationUrl(line.options, host), url) << arguments.join(' ').toStdString();
        EXPECT_EQ(bridgeSettings(line.options, host).description.configurationUrl, url);
    }
    const CommandLine remote =
        parseCommandLine({"velmora", "--mqtt", "mqtt://localhost", "--web", "8080", "--allow-remote"});
    EXPECT_EQ(configurationUrl(remote.options, {"hall", std::nullopt, {}}), "http://hall:8080/")
        << "no address: the host's name";
    EXPECT_EQ(configurationUrl(remote.options, {"a host name with spaces", std::nullopt, {}}), "")
        << "no link rather than a broken one";
    EXPECT_EQ(configurationUrl(remote.options, {"hall", std::nullopt, {"2001:db8::5"}}), "http://[2001:db8::5]:8080/");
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
