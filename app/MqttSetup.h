#pragma once

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/ServiceNotifier.h"
#include "hardware/Hardware.h"
#include "mqtt/Bridge.h"
#include "mqtt/BridgeSettings.h"
#include "mqtt/MqttModule.h"
#include "web/BoardEvents.h"
#include "web/BoardFeed.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::app {

// A setting for the broker that cannot be used: one line that names it.
class MqttSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The machine the board hangs on, as the program finds it.
struct HostIdentity {
    std::string hostName;
    // /etc/machine-id's; none where there is none (some containers).
    std::optional<std::string> machineId;
    // This machine's addresses for other computers, IPv4 first.
    std::vector<std::string> addresses;
};

// The machine id in `file` (machine-id(5)), or none when it cannot be read
// or holds none.
std::optional<std::string> readMachineId(const std::filesystem::path& file = "/etc/machine-id");

// The bridge's settings from `options.mqtt`: the password read, the device
// named (velmora-HOST-BUS from the host name and the bus unless --mqtt-id
// names it; with a machine id that name is kept through renames of the host
// under the identity of the machine and the bus), shown as "Velmora HOST
// BUS", with the web console as its configuration URL when other computers
// reach it. A setting that cannot be used throws MqttSetupError; one that can
// but should not (a password file other users may read) is one line on
// `diagnostics`, when given.
mqtt::MqttSettings bridgeSettings(const Options& options, const HostIdentity& host,
                                  std::ostream* diagnostics = nullptr);
inline mqtt::MqttSettings bridgeSettings(const Options& options, const std::string& hostName,
                                         std::ostream* diagnostics = nullptr) {
    return bridgeSettings(options, HostIdentity{hostName, std::nullopt, {}}, diagnostics);
}

// The web console's address for Home Assistant's "Visit" link: with --web,
// when other computers are served (--allow-remote or --allow-from) and the
// port is not bound to loopback; at the --listen address, or else at the
// first of `host`'s addresses (its name when it has none). Empty otherwise.
std::string configurationUrl(const Options& options, const HostIdentity& host);

// What `options.mqtt` needs, read and checked at start, before any port
// listens or any device is opened: the settings, the MQTT module loaded
// (and never unloaded: the bridge runs its code), and the CA file loaded as
// the link will load it. A setting that cannot be used throws MqttSetupError.
struct MqttStart {
    const mqtt::MqttModule* module = nullptr;
    mqtt::MqttSettings settings;
};
MqttStart prepareMqtt(const Options& options, std::ostream& diagnostics);

// What else hears of the bridge: the board's events (its status), and who
// drives the relay limit's waiting switches (its commands that wait).
struct BridgeWatch {
    web::BoardEvents* events = nullptr;
    std::function<void()> commandsWait;
};

// The board on the broker, the bridge made by `module` for `settings` and
// wired: it watches the host's console, MQTT's channels and the broker are
// on the board view (`boardFeed`, null without the web), its status goes on
// the service line and to `watch`; then the first attempt to connect is made (an unreachable
// broker is said on `diagnostics` and tried again; it stops nothing). A
// bridge that refuses its settings, whatever it throws, throws
// MqttSetupError. The bridge watches the host's console, so it must outlive
// the host.
std::unique_ptr<mqtt::Bridge> startBridge(const mqtt::MqttModule& module, const mqtt::MqttSettings& settings,
                                          hardware::Hardware& hardware, ConsoleHost& host, web::BoardFeed* boardFeed,
                                          ServiceNotifier& serviceNotifier, std::ostream& diagnostics,
                                          BridgeWatch watch = {});

// startBridge for what prepareMqtt made ready.
std::unique_ptr<mqtt::Bridge> startMqtt(const MqttStart& start, hardware::Hardware& hardware, ConsoleHost& host,
                                        web::BoardFeed* boardFeed, ServiceNotifier& serviceNotifier,
                                        std::ostream& diagnostics, BridgeWatch watch = {});

}  // namespace velmora::app
