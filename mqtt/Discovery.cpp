#include "mqtt/Discovery.h"

#include "hardware/AnalogConverters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace velmora::mqtt {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

class Builder {
public:
    Builder(const Topics& topics, const DeviceDescription& device)
        : topics_(topics),
          device_{{"identifiers", QJsonArray{q(topics.deviceId())}},
                  {"name", q(device.name)},
                  {"manufacturer", "Velmora"},
                  {"model", q(device.model)},
                  {"sw_version", q(device.swVersion)}} {}

    // The keys every entity carries; `fields` adds the kind's own.
    void add(const std::string& component, const std::string& objectId, const std::string& name, QJsonObject fields) {
        fields.insert("name", q(name));
        fields.insert("unique_id", q(topics_.deviceId() + "_" + objectId));
        fields.insert("device", device_);
        fields.insert("availability_topic", q(topics_.availability()));
        fields.insert("payload_available", "online");
        fields.insert("payload_not_available", "offline");
        configs_.push_back({topics_.discovery(component, objectId),
                            QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString()});
    }

    std::vector<DiscoveryConfig> take() { return std::move(configs_); }

private:
    const Topics& topics_;
    QJsonObject device_;
    std::vector<DiscoveryConfig> configs_;
};

QJsonObject level(const std::string& state, const std::string& command, int highest) {
    return {{"state_topic", q(state)},
            {"command_topic", q(command)},
            {"min", 0},
            {"max", highest},
            {"step", 1},
            {"mode", "slider"},
            {"retain", false}};
}

}  // namespace

std::vector<DiscoveryConfig> discoveryConfigs(const Topics& topics, const DeviceDescription& device) {
    Builder builder(topics, device);
    for (int channel = 1; channel <= Topics::kChannels; ++channel) {
        const std::string objectId = "relay" + std::to_string(channel);
        if (channel < Topics::kFirstCommandChannel) {
            builder.add("binary_sensor", objectId, "Relay " + std::to_string(channel) + " (console)",
                        {{"state_topic", q(topics.relayState(channel))}, {"payload_on", "ON"}, {"payload_off", "OFF"}});
        } else {
            builder.add("switch", objectId, "Relay " + std::to_string(channel),
                        {{"state_topic", q(topics.relayState(channel))},
                         {"command_topic", q(topics.relaySet(channel))},
                         {"payload_on", "ON"},
                         {"payload_off", "OFF"},
                         {"state_on", "ON"},
                         {"state_off", "OFF"},
                         {"optimistic", false},
                         {"retain", false}});
        }
    }
    for (int setting = 1; setting <= Topics::kDacSettings; ++setting) {
        builder.add("number", "dac" + std::to_string(setting), "DAC " + std::to_string(setting),
                    level(topics.dac(setting), topics.dacSet(setting), hardware::AnalogConverters::kDacLimit));
    }
    for (int converter = 1; converter <= Topics::kConverters; ++converter) {
        builder.add("number", "analog_out" + std::to_string(converter), "Analog output " + std::to_string(converter),
                    level(topics.analogOut(converter), topics.analogOutSet(converter),
                          hardware::AnalogConverters::kOutputLimit));
    }
    for (int converter = 1; converter <= Topics::kConverters; ++converter) {
        for (int input = 0; input < Topics::kInputsPerConverter; ++input) {
            const std::string which = std::to_string(converter) + "_" + std::to_string(input);
            builder.add("sensor", "analog_in" + which,
                        "Analog input " + std::to_string(converter) + " AIN" + std::to_string(input),
                        {{"state_topic", q(topics.analogIn(converter, input))}, {"state_class", "measurement"}});
        }
    }
    builder.add("binary_sensor", "console", "Console in use",
                {{"state_topic", q(topics.console())},
                 {"value_template", "{{ value_json.state }}"},
                 {"json_attributes_topic", q(topics.console())},
                 {"payload_on", "ON"},
                 {"payload_off", "OFF"},
                 {"device_class", "occupancy"}});
    return builder.take();
}

}  // namespace velmora::mqtt
