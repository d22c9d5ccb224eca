#include "mqtt/MqttModule.h"

#include "mqtt/MqttBridge.h"

#include <QtGlobal>

namespace velmora::mqtt {

namespace {

std::unique_ptr<Bridge> createBridge(const MqttSettings& settings, hardware::Hardware& hardware,
                                     BoardDevice::ConsolePeer consolePeer, std::ostream& diagnostics) {
    return std::make_unique<MqttBridge>(settings, hardware, std::move(consolePeer), diagnostics);
}

constexpr MqttModule kModule{createBridge};

}  // namespace

}  // namespace velmora::mqtt

extern "C" Q_DECL_EXPORT const velmora::mqtt::MqttModule* velmora_mqtt_module() { return &velmora::mqtt::kModule; }
