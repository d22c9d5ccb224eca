#include "mqtt/MqttModule.h"

#include "mqtt/CaFile.h"
#include "mqtt/MqttBridge.h"

#include <QtGlobal>

#include <openssl/x509_vfy.h>

namespace velmora::mqtt {

namespace {

std::unique_ptr<Bridge> createBridge(const MqttSettings& settings, hardware::Hardware& hardware,
                                     BoardDevice::ConsolePeer consolePeer, std::ostream& diagnostics) {
    return std::make_unique<MqttBridge>(settings, hardware, std::move(consolePeer), diagnostics);
}

// Loaded into a store of its own, as the link loads it into its context's.
std::string checkCaFile(const std::string& path) {
    X509_STORE* store = X509_STORE_new();
    const std::string refusal = loadCaFile(path, store);
    X509_STORE_free(store);
    return refusal;
}

constexpr MqttModule kModule{createBridge, checkCaFile};

}  // namespace

}  // namespace velmora::mqtt

extern "C" Q_DECL_EXPORT const velmora::mqtt::MqttModule* velmora_mqtt_module() { return &velmora::mqtt::kModule; }
