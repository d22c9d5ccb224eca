#pragma once

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/ServiceNotifier.h"
#include "hardware/Hardware.h"
#include "mqtt/Bridge.h"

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

// The board on the broker that `options.mqtt` names, from the MQTT module
// (loaded here, and never unloaded): the password read, the device named, MQTT's channels marked on the board view, the status on the
// service line, and the first attempt to connect made (an unreachable broker
// is said on `diagnostics` and tried again; it stops nothing). The bridge
// watches the host's console, so it must outlive the host.
std::unique_ptr<mqtt::Bridge> startMqtt(const Options& options, hardware::Hardware& hardware,
                                       ConsoleHost& host, ServiceNotifier& serviceNotifier,
                                       std::ostream& diagnostics);

}  // namespace velmora::app
