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

#include <functional>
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
// it). A setting that cannot be used throws MqttSetupError.
mqtt::MqttSettings bridgeSettings(const Options& options, const std::string& hostName);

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

// Both for the board that `options.mqtt` names, the MQTT module loaded
// between them (and never unloaded: the bridge runs its code).
std::unique_ptr<mqtt::Bridge> startMqtt(const Options& options, hardware::Hardware& hardware, ConsoleHost& host,
                                        web::BoardFeed* boardFeed, ServiceNotifier& serviceNotifier,
                                        std::ostream& diagnostics, BridgeWatch watch = {});

}  // namespace velmora::app
