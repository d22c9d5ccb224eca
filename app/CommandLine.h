#pragma once

#include "mqtt/BrokerAddress.h"
#include "mqtt/BridgeSettings.h"
#include "net/PeerPolicy.h"

#include <QHostAddress>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

// How the bus is reached: the simulated board, raw I/O ports, the
// parallel-port device, or a Linux I2C adapter.
enum class Bus { Sim, Raw, Ppdev, I2c };

// What MQTT's channels, DACs and outputs are after a start: off and 0, or as
// Velmora last held them (a state file).
enum class PowerOn { Off, Restore };

// The broker and how the board appears on it; the defaults are the bridge's.
struct MqttOptions {
    mqtt::BrokerAddress broker;
    std::optional<std::string> id;  // none: velmora-HOST-BUS
    std::optional<std::string> passwordFile;
    std::optional<std::string> caFile;
    std::string discoveryPrefix = mqtt::kDefaultDiscoveryPrefix;
    std::chrono::seconds poll = mqtt::kDefaultPoll;
};

struct Options {
    uint16_t port = 23;
    Bus bus = Bus::Sim;
    std::string device;  // the ppdev or i2c device; empty for the others
    // The one address both ports bind; none: every address, IPv4 and IPv6.
    std::optional<QHostAddress> listenAddress;
    bool allowRemote = false;
    std::vector<net::Network> allowFrom;              // served beside this computer
    std::optional<std::chrono::seconds> idleTimeout;  // none: a silent client stays
    bool headless = false;
    bool telnet = false;
    std::optional<std::string> traceFile;
    // The web console's HTTP port; none without --web.
    std::optional<uint16_t> webPort;
    // None without --mqtt.
    std::optional<MqttOptions> mqtt;
    PowerOn powerOn = PowerOn::Off;
    // Where the power-on state is kept; none: the service's $STATE_DIRECTORY.
    std::optional<std::string> stateDir;
};

// What the command line asks for. Run carries the options; Help and Version
// carry the text for stdout; Fail carries one line for stderr.
struct CommandLine {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    Options options;
    std::string text;

    // 0 for Run, Help and Version; 2 for Fail.
    int exitStatus() const { return action == Action::Fail ? 2 : 0; }
};

// `arguments` as the program received them, the program's name first. Pure:
// reads nothing else and prints nothing.
CommandLine parseCommandLine(const QStringList& arguments);

}  // namespace velmora::app
