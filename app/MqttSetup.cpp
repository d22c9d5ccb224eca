#include "app/MqttSetup.h"

#include "app/ModuleFile.h"
#include "mqtt/MqttModule.h"
#include "mqtt/Password.h"
#include "mqtt/Topics.h"

#include <QLibrary>
#include <QSysInfo>

#include <cstdlib>
#include <filesystem>

namespace velmora::app {

namespace {

// What names the bus in the default device id: sim, raw, or the device's
// file name (parport0).
std::string busName(const Options& options) {
    switch (options.bus) {
    case Bus::Sim:
        return "sim";
    case Bus::Raw:
        return "raw";
    case Bus::Ppdev:
        break;
    }
    std::string name = std::filesystem::path(options.device).filename().string();
    return name.empty() ? "ppdev" : name;
}

// Never unloaded: the bridge runs its code.
const mqtt::MqttModule& loadMqttModule() {
    std::string failure;
    const std::filesystem::path module = moduleFile(VELMORA_MQTT_MODULE, failure);
    if (module.empty()) {
        throw MqttSetupError("mqtt: " + failure);
    }
    QLibrary library(QString::fromStdString(module.string()));
    const auto entry = reinterpret_cast<mqtt::MqttModuleEntry>(library.resolve(mqtt::kMqttModuleEntry));
    if (entry == nullptr) {
        throw MqttSetupError("mqtt: cannot load the MQTT module: " + library.errorString().toStdString() +
                             "; is velmora installed whole?");
    }
    return *entry();
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::unique_ptr<mqtt::Bridge> startMqtt(const Options& options, hardware::Hardware& hardware,
                                       ConsoleHost& host, ServiceNotifier& serviceNotifier,
                                       std::ostream& diagnostics) {
    const MqttOptions& settings = *options.mqtt;
    mqtt::MqttSettings bridge;
    bridge.link.address = settings.broker;
    if (!settings.broker.user.empty()) {
        const mqtt::PasswordLookup password =
            mqtt::lookUpPassword(settings.passwordFile, environment("CREDENTIALS_DIRECTORY"));
        if (!password.error.empty()) {
            throw MqttSetupError((settings.passwordFile ? "--mqtt-password-file: " : "mqtt: ") + password.error);
        }
        bridge.link.password = password.password;
    }
    bridge.link.caFile = settings.caFile;
    bridge.deviceId = settings.id.value_or(
        mqtt::defaultDeviceId(QSysInfo::machineHostName().toStdString(), busName(options)));
    bridge.link.clientId = bridge.deviceId;
    bridge.discoveryPrefix = settings.discoveryPrefix;
    bridge.poll = settings.poll;
    bridge.description = {bridge.deviceId, "Velmora 64-relay I2C board", VELMORA_VERSION};

    const mqtt::MqttModule& module = loadMqttModule();
    std::unique_ptr<mqtt::Bridge> mqtt;
    try {
        mqtt = module.createBridge(bridge, hardware, [&host] { return host.console().peer(); }, diagnostics);
    } catch (const std::runtime_error& error) {
        throw MqttSetupError(error.what());
    }
    host.console().addWatcher(mqtt->consoleWatcher());
    if (web::BoardFeed* feed = host.boardFeed()) {
        feed->setMqttChannels(hardware::Hardware::kFirstOwnedChannel, hardware::RelayBank::kChannels);
        mqtt->setBoardChanged([feed] { feed->boardChanged(); });
    }
    mqtt::Bridge* link = mqtt.get();
    mqtt->setStatusChanged([link, &serviceNotifier] { serviceNotifier.setBrokerStatus(link->status()); });
    diagnostics << "mqtt: the board is " << bridge.deviceId << " on " << settings.broker.where()
                << "; channels 17-64, the DACs and the analog outputs are MQTT's\n"
                << std::flush;
    mqtt->start();
    return mqtt;
}

}  // namespace velmora::app
