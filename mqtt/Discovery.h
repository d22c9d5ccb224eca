#pragma once

#include "mqtt/Topics.h"

#include <string>
#include <vector>

namespace velmora::mqtt {

// What Home Assistant shows as the one device all entities belong to.
struct DeviceDescription {
    std::string name;  // the device id unless chosen otherwise
    std::string model;
    std::string swVersion;
};

// One retained discovery config: its topic and its JSON payload.
struct DiscoveryConfig {
    std::string topic;
    std::string payload;
};

// Home Assistant's MQTT discovery for the whole board, one config per entity:
// switches for channels 17-64, read-only binary sensors for the console's
// 1-16, numbers for the 32 DAC settings and the 4 analog outputs, sensors for
// the 16 inputs, and a binary sensor for "console in use". Each carries its
// unique_id, the shared device block and the availability topic.
std::vector<DiscoveryConfig> discoveryConfigs(const Topics& topics, const DeviceDescription& device);

}  // namespace velmora::mqtt
