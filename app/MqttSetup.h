#pragma once

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/ServiceNotifier.h"
#include "hardware/Hardware.h"
#include "mqtt/Bridge.h"
#include "mqtt/BridgeSettings.h"
#include "mqtt/MqttModule.h"
#include "web/BoardFeed.h"

#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::app {

// A setting for the broker that cannot be used: one line that names it.
class MqttSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bridge's settings from `options.mqtt`: the password read, the device
// named (velmora-HOST-BUS from `hostName` and the bus unless --mqtt-id names
// it). A setting that cannot be used throws MqttSetupError; one that can but
// should not (a password file other users may read) is one line on
// `diagnostics`, when given.
mqtt::MqttSettings bridgeSettings(const Options& options, const std::string& hostName,
                                  std::ostream* diagnostics = nullptr);

// What `options.mqtt` needs, read and checked at start, before any port
// listens or any device is opened: the settings, the MQTT module loaded
// (and never unloaded: the bridge runs its code), and the CA file loaded as
// the link will load it. A setting that cannot be used throws MqttSetupError.
struct MqttStart {
    const mqtt::MqttModule* module = nullptr;
    mqtt::MqttSettings settings;
};
MqttStart prepareMqtt(const Options& options, std::ostream& diagnostics);

// The board on the broker, the bridge made by `module` for `settings` and
// wired: it watches the host's console, MQTT's channels are marked on the
// board view (`boardFeed`, null without the web), its status goes on the
// service line; then the first attempt to connect is made (an unreachable
// broker is said on `diagnostics` and tried again; it stops nothing). A
// bridge that refuses its settings, whatever it throws, throws
// MqttSetupError. The bridge watches the host's console, so it must outlive
// the host.
std::unique_ptr<mqtt::Bridge> startBridge(const mqtt::MqttModule& module, const mqtt::MqttSettings& settings,
                                          hardware::Hardware& hardware, ConsoleHost& host, web::BoardFeed* boardFeed,
                                          ServiceNotifier& serviceNotifier, std::ostream& diagnostics);

// startBridge for what prepareMqtt made ready.
std::unique_ptr<mqtt::Bridge> startMqtt(const MqttStart& start, hardware::Hardware& hardware, ConsoleHost& host,
                                        web::BoardFeed* boardFeed, ServiceNotifier& serviceNotifier,
                                        std::ostream& diagnostics);

}  // namespace velmora::app
