/*
 * Turns the command line's MQTT options into a running bridge in two stages. prepareMqtt builds
 * the settings, loads the module and has it check the CA file, touching no hardware; startMqtt
 * then passes the result to startBridge, which creates the bridge, connects it to the console, the
 * board view and the service notifier, and starts it last. Settings that cannot be used leave
 * either stage as MqttSetupError.
 */
#include "app/MqttSetup.h"

#include "app/ModuleFile.h"
#include "mqtt/DeviceIdentity.h"
#include "mqtt/Password.h"
#include "mqtt/Topics.h"
#include "net/LocalAddresses.h"

#include <QSysInfo>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace velmora::app {

namespace {

// What names the bus in the default device id: sim, raw, or the device's
// file name (parport0, i2c-1).
std::string busName(const Options& options) {
    switch (options.bus) {
    case Bus::Sim: return "sim";
    case Bus::Raw: return "raw";
    case Bus::Ppdev:
    case Bus::I2c: break;
    }
    // "/dev/i2c-1" gives "i2c-1". A path with no file name, such as an empty one, falls back to
    // the kind of bus.
    std::string name = std::filesystem::path(options.device).filename().string();
    return !name.empty() ? name : options.bus == Bus::I2c ? "i2c" : "ppdev";
}

// The device's name on the broker. The default one comes from names made
// elsewhere (a device file's may hold any byte), so it is checked here.
std::string deviceId(const Options& options, const std::string& hostName) {
    // An id from the options is returned as it is; only the default is checked in this function.
    if (options.mqtt->id) {
        return *options.mqtt->id;
    }
    const std::string id = mqtt::defaultDeviceId(hostName, busName(options));
    if (!mqtt::isValidDeviceId(id)) {
        throw MqttSetupError("mqtt: the board's default name " + mqtt::printableTopic(id) +
                             " (from the host and the bus) is not a device id: give it one with --mqtt-id ID "
                             "(1 to 64 letters, digits, '-' or '_')");
    }
    return id;
}

// A variable that is set but empty gives an empty string, not none.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> readMachineId(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string id;
    // Only the first line counts, and getline drops its newline, so the id can be used as a key
    // directly.
    if (!in || !std::getline(in, id)) {
        return std::nullopt;
    }
    // "uninitialized" is what an image holds until its first boot sets one.
    if (id.empty() || id == "uninitialized") {
        return std::nullopt;
    }
    return id;
}

std::string configurationUrl(const Options& options, const HostIdentity& host) {
    const bool othersServed = options.allowRemote || !options.allowFrom.empty();
    if (!options.webPort || !othersServed || (options.listenAddress && options.listenAddress->isLoopback())) {
        return {};
    }
    QUrl url;
    url.setScheme("http");
    if (options.listenAddress) {
        url.setHost(options.listenAddress->toString());
    } else if (!host.addresses.empty()) {
        url.setHost(QString::fromStdString(host.addresses.front()));
    } else {
        url.setHost(QString::fromStdString(host.hostName));
    }
    url.setPort(*options.webPort);
    url.setPath("/");
    // A host name no URL can carry gives no link rather than a broken one.
    return url.isValid() && !url.host().isEmpty() ? url.toString().toStdString() : std::string();
}

// Needs options.mqtt to be set, as it is dereferenced unchecked. On a host "shed" with the
// simulated bus and no id given, the name shown is "Velmora shed sim"; an empty host name reads
// "localhost".
mqtt::MqttSettings bridgeSettings(const Options& options, const HostIdentity& host, std::ostream* diagnostics) {
    const std::string& hostName = host.hostName;
    const MqttOptions& settings = *options.mqtt;
    mqtt::MqttSettings bridge;
    bridge.link.address = settings.broker;
    // Without a user the password is not looked up at all, so a password file that cannot be read
    // is no error then.
    if (!settings.broker.user.empty()) {
        const mqtt::PasswordLookup password =
            mqtt::lookUpPassword(settings.passwordFile, environment("CREDENTIALS_DIRECTORY"));
        if (!password.error.empty()) {
            // The option is named only when it was given; otherwise the lookup had just the
            // credentials directory to go by, and blaming the option would mislead.
            throw MqttSetupError((settings.passwordFile ? "--mqtt-password-file: " : "mqtt: ") + password.error);
        }
        if (!password.warning.empty() && diagnostics != nullptr) {
            *diagnostics << "mqtt: " << password.warning << '\n' << std::flush;
        }
        bridge.link.password = password.password;
        bridge.link.passwordSource = password.source;
    }
    bridge.link.caFile = settings.caFile;
    bridge.deviceId = deviceId(options, hostName);
    bridge.link.clientId = bridge.deviceId;
    // With an id given, or no machine id, identityKey keeps its default: a chosen id is itself the
    // identity.
    if (!settings.id && host.machineId) {
        // What stays when the host is renamed: the machine and the bus.
        bridge.identityKey = mqtt::identityKey(*host.machineId, busName(options));
    }
    bridge.discoveryPrefix = settings.discoveryPrefix;
    bridge.poll = settings.poll;
    // People read the host's present name; an id given is the name chosen.
    const std::string name =
        settings.id ? *settings.id
                    : "Velmora " + (hostName.empty() ? std::string("localhost") : hostName) + " " + busName(options);
    bridge.description = {name, "Velmora 64-relay I2C board", VELMORA_VERSION, VELMORA_SUPPORT_URL,
                          configurationUrl(options, host)};
    return bridge;
}

// The callbacks set here hold references and plain pointers to the host, the feed, the notifier
// and the events, so those must still exist whenever the bridge calls back.
std::unique_ptr<mqtt::Bridge> startBridge(const mqtt::MqttModule& module, const mqtt::MqttSettings& settings,
                                          hardware::Hardware& hardware, ConsoleHost& host, web::BoardFeed* boardFeed,
                                          ServiceNotifier& serviceNotifier, std::ostream& diagnostics,
                                          BridgeWatch watch) {
    std::unique_ptr<mqtt::Bridge> mqtt;
    try {
        mqtt = module.createBridge(
            settings, hardware, [&host] { return host.console().peer(); }, diagnostics);
    } catch (const std::invalid_argument& error) {
        // A device id or prefix that is no topic level.
        throw MqttSetupError(std::string("mqtt: ") + error.what());
    } catch (const std::runtime_error& error) {
        // Passed on without the "mqtt: " that the case above adds.
        throw MqttSetupError(error.what());
    }
    host.console().addWatcher(mqtt->consoleWatcher());
    // Handing the unique_ptr to the caller does not move the bridge, so this pointer stays good in
    // the callbacks for as long as the bridge lives. The board feed holds it too and must not ask
    // for the broker view after that.
    mqtt::Bridge* link = mqtt.get();
    const std::string address = (settings.link.address.tls ? "mqtts://" : "mqtt://") + settings.link.address.where();
    if (boardFeed != nullptr) {
        boardFeed->setBroker([link, address] { return web::BrokerView{link->connected(), address, link->status()}; });
        boardFeed->boardChanged();  // MQTT's channels are the hardware's to say: show them as its
    }
    if (watch.commandsWait) {
        mqtt->setCommandsWait(watch.commandsWait);
    }
    // The callback reads the state from the bridge at the time of the call, so each listener gets
    // the present status and not the one at wiring.
    mqtt->setStatusChanged([link, &serviceNotifier, boardFeed, events = watch.events, address] {
        serviceNotifier.setBrokerStatus(link->status());
        if (events != nullptr) {
            events->brokerChanged(link->connected(), address, link->status());
        }
        if (boardFeed != nullptr) {
            boardFeed->brokerChanged();
        }
    });
    diagnostics << "mqtt: the board is " << settings.deviceId << " on " << settings.link.address.where()
                << "; channels 17-64, the DACs and the analog outputs are MQTT's\n"
                << std::flush;
    // Started only after every callback is in place, so that a status change during the first
    // attempt is not missed.
    mqtt->start();
    return mqtt;
}

MqttStart prepareMqtt(const Options& options, std::ostream& diagnostics) {
    MqttStart start;
    // Settings come before the module, so a bad password file or device id is reported without
    // loading anything.
    start.settings = bridgeSettings(
        options, {QSysInfo::machineHostName().toStdString(), readMachineId(), net::localAddresses()}, &diagnostics);
    std::string failure;
    start.module = loadModule<mqtt::MqttModule>(VELMORA_MQTT_MODULE, mqtt::kMqttModuleEntry, failure);
    if (start.module == nullptr) {
        throw MqttSetupError("mqtt: cannot load the MQTT module: " + failure + "; is velmora installed whole?");
    }
    const auto& caFile = start.settings.link.caFile;
    // checkCaFile may be null in the module's table; the file is then not checked at this point.
    // An empty answer means it was accepted.
    if (caFile && start.module->checkCaFile != nullptr) {
        const std::string refusal = start.module->checkCaFile(*caFile);
        if (!refusal.empty()) {
            throw MqttSetupError("--mqtt-ca: " + refusal);
        }
    }
    return start;
}

std::unique_ptr<mqtt::Bridge> startMqtt(const MqttStart& start, hardware::Hardware& hardware, ConsoleHost& host,
                                        web::BoardFeed* boardFeed, ServiceNotifier& serviceNotifier,
                                        std::ostream& diagnostics, BridgeWatch watch) {
    // `start` must come from prepareMqtt: a default MqttStart holds a null module, which is
    // dereferenced here.
    return startBridge(*start.module, start.settings, hardware, host, boardFeed, serviceNotifier, diagnostics,
                       std::move(watch));
}

}  // namespace velmora::app
