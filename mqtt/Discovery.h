#pragma once

#include "hardware/HardwareChange.h"
#include "mqtt/Topics.h"

#include <string>
#include <vector>

namespace velmora::mqtt {

// What Home Assistant shows as the one device all entities belong to, and
// the application that tells it (the origin, in Home Assistant's log).
struct DeviceDescription {
    std::string name;  // for people: the host and the bus unless chosen otherwise
    std::string model;
    std::string swVersion;
    std::string supportUrl{};        // the project's, for the origin; none when empty
    std::string configurationUrl{};  // the web console, when other computers reach it; none when empty
};

// One retained discovery config: its topic and its JSON payload.
struct DiscoveryConfig {
    std::string topic;
    std::string payload;
};

// Home Assistant's MQTT discovery for the whole board, one config per entity:
// switches for channels 17-64, read-only binary sensors for the console's
// 1-16, numbers for the 32 DAC settings and the 4 analog outputs, sensors for
// the 16 inputs, a binary sensor for "console in use", and a diagnostic
// binary sensor (a problem while it does not answer) for each of the 16
// chips. Each carries its unique_id, the shared device block, the origin and
// the availability topic.
//
// Shown at first: the relays, the analog outputs, the console and the chips'
// health. The DAC settings and the inputs come disabled, for the user to
// enable the ones wired: few boards use more than a handful of the 32
// settings, and an unwired input reads noise that would fill the history.
std::vector<DiscoveryConfig> discoveryConfigs(const Topics& topics, const DeviceDescription& device);

// The chips whose answers the board tells, as the hardware names them.
struct Chip {
    hardware::HardwareChange::Kind kind;  // ExpanderAnswered, DacAnswered, ConverterAnswered
    int number;                           // expander 1..8, DAC or converter 1..4
};
std::vector<Chip> busChips();

}  // namespace velmora::mqtt
