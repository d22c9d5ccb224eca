#pragma once

#include "hardware/Hardware.h"
#include "mqtt/BoardDevice.h"
#include "mqtt/Bridge.h"
#include "mqtt/BridgeSettings.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace velmora::mqtt {

// The broker link lives in a module of its own, loaded only by a run with
// --mqtt, so that a run without maps neither libmosquitto nor the TLS
// library it brings (1.7 MB of resident memory).
struct MqttModule {
    // A bridge for these settings, not started yet; throws as MqttBridge's
    // constructor does.
    std::unique_ptr<Bridge> (*createBridge)(const MqttSettings& settings, hardware::Hardware& hardware,
                                            BoardDevice::ConsolePeer consolePeer, std::ostream& diagnostics);
    // Why --mqtt-ca `path` cannot serve, as loadCaFile says; empty when it
    // can. For the start-up, before any port listens.
    std::string (*checkCaFile)(const std::string& path) = nullptr;
};

// The one symbol the module exports.
inline constexpr const char* kMqttModuleEntry = "velmora_mqtt_module";
using MqttModuleEntry = const MqttModule* (*)();

}  // namespace velmora::mqtt
