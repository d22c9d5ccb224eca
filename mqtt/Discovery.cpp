/*
 * Builds the configs from which Home Assistant makes the board's entities, each a discovery topic
 * with a compact JSON payload; sending them is left to the caller. discoveryConfigs goes through
 * relays, DAC settings, analog outputs and inputs, the console and the bus chips, and gives each
 * one's own fields to a Builder, which adds the shared keys and collects the results in order.
 * Home Assistant compares payloads literally, so the ON, OFF, online and offline named here must
 * be exactly what is published on those topics.
 */
#include "mqtt/Discovery.h"

#include "hardware/AnalogConverters.h"
#include "hardware/Hex.h"
#include "hardware/RelayBank.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace velmora::mqtt {

namespace {

using hardware::AnalogConverters;
using hardware::RelayBank;
using Kind = hardware::HardwareChange::Kind;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Home Assistant joins entities whose blocks share an identifier into one device. The id decides
// that, not the name, so a board may change its name and stay the same device.
QJsonObject deviceBlock(const Topics& topics, const DeviceDescription& device) {
    QJsonObject block{{"identifiers", QJsonArray{q(topics.deviceId())}},
                      {"name", q(device.name)},
                      {"manufacturer", "Velmora"},
                      {"model", q(device.model)},
                      {"sw_version", q(device.swVersion)}};
    // Left out when empty, because Home Assistant checks the value as a URL and an empty one would
    // not pass.
    if (!device.configurationUrl.empty()) {
        block.insert("configuration_url", q(device.configurationUrl));
    }
    return block;
}

QJsonObject originBlock(const DeviceDescription& device) {
    QJsonObject block{{"name", "Velmora"}, {"sw_version", q(device.swVersion)}};
    if (!device.supportUrl.empty()) {
        block.insert("support_url", q(device.supportUrl));
    }
    return block;
}

// Makes the device and origin blocks once and copies them into each config. It keeps a reference
// to the topics, which must outlive it; take moves the list out, so it comes after the last add.
class Builder {
public:
    Builder(const Topics& topics, const DeviceDescription& device)
        : topics_(topics), device_(deviceBlock(topics, device)), origin_(originBlock(device)) {}

    // The keys every entity carries; `fields` adds the kind's own.
    void add(const std::string& component, const std::string& objectId, const std::string& name, QJsonObject fields) {
        // insert replaces a key that is already there, so the shared keys win over the same key in
        // `fields`.
        fields.insert("name", q(name));
        // Home Assistant remembers an entity, with the user's changes to it, by this id. Object
        // ids must therefore differ within the board and stay as they are: a changed one appears
        // as a new entity.
        fields.insert("unique_id", q(topics_.deviceId() + "_" + objectId));
        fields.insert("device", device_);
        fields.insert("origin", origin_);
        // One topic serves all entities, so a single offline makes the whole board unavailable.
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
    QJsonObject origin_;
    std::vector<DiscoveryConfig> configs_;
};

// The range lets Home Assistant offer whole codes from 0 to `highest`. Its commands are sent
// unretained, since BoardDevice ignores a retained command.
QJsonObject level(const std::string& state, const std::string& command, int highest) {
    return {{"state_topic", q(state)},
            {"command_topic", q(command)},
            {"min", 0},
            {"max", highest},
            {"step", 1},
            {"mode", "slider"},
            {"retain", false}};
}

// `fields` with more keys.
QJsonObject with(QJsonObject fields, const QJsonObject& more) {
    // On a key present in both, the value from `more` wins.
    for (auto it = more.begin(); it != more.end(); ++it) {
        fields.insert(it.key(), it.value());
    }
    return fields;
}

// What a person reads for a chip: its kind, its bus address as Hw_Setup
// gives it, and what hangs on it.
std::string chipName(const Chip& chip) {
    // Chips count from 1, addresses from the base, two apart: the third expander is 0x70 + 2 * 2 =
    // 0x74, the third DAC 0x44 and the third converter 0x94.
    const int index = chip.number - 1;
    if (chip.kind == Kind::ExpanderAnswered) {
        const int first = index * RelayBank::kChannelsPerExpander + 1;
        return "Expander " + hardware::hexByte(0x70 + 2 * index) + " (relays " + std::to_string(first) + "-" +
               std::to_string(first + RelayBank::kChannelsPerExpander - 1) + ")";
    }
    if (chip.kind == Kind::DacAnswered) {
        return "DAC " + hardware::hexByte(0x40 + 2 * index);
    }
    // Reached by every kind not handled above, so a new kind of chip needs its own branch before
    // this.
    return "A/D converter " + hardware::hexByte(0x90 + 2 * index);
}

}  // namespace

// Numbers start at 1 again for each kind, so a chip is known only by kind and number together.
std::vector<Chip> busChips() {
    std::vector<Chip> chips;
    for (int expander = 1; expander <= RelayBank::kExpanders; ++expander) {
        chips.push_back({Kind::ExpanderAnswered, expander});
    }
    for (int chip = 1; chip <= AnalogConverters::kChips; ++chip) {
        chips.push_back({Kind::DacAnswered, chip});
    }
    for (int chip = 1; chip <= AnalogConverters::kChips; ++chip) {
        chips.push_back({Kind::ConverterAnswered, chip});
    }
    return chips;
}

std::vector<DiscoveryConfig> discoveryConfigs(const Topics& topics, const DeviceDescription& device) {
    Builder builder(topics, device);
    for (int channel = 1; channel <= Topics::kChannels; ++channel) {
        const std::string objectId = "relay" + std::to_string(channel);
        // Channels below the first command channel belong to the console: they are shown as
        // sensors without a command topic, so Home Assistant cannot switch them.
        if (channel < Topics::kFirstCommandChannel) {
            builder.add("binary_sensor", objectId, "Relay " + std::to_string(channel) + " (console)",
                        {{"state_topic", q(topics.relayState(channel))},
                         {"payload_on", "ON"},
                         {"payload_off", "OFF"},
                         {"icon", "mdi:electric-switch"}});
        } else {
            // Not optimistic: the switch shows a new state only once it is published. A command
            // may wait for the relay limit or go unanswered, and assuming success would show a
            // state the relay does not have.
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
    // Raw codes, not volts: the board's reference sets the scale, so no
    // voltage class, an icon instead.
    for (int setting = 1; setting <= Topics::kDacSettings; ++setting) {
        // Created disabled: a user who wants a DAC setting enables it in Home Assistant. The
        // analog outputs below lack this key and are enabled from the start.
        builder.add("number", "dac" + std::to_string(setting), "DAC " + std::to_string(setting),
                    with(level(topics.dac(setting), topics.dacSet(setting), AnalogConverters::kDacLimit),
                         {{"icon", "mdi:tune-vertical"}, {"enabled_by_default", false}}));
    }
    for (int converter = 1; converter <= Topics::kConverters; ++converter) {
        builder.add(
            "number", "analog_out" + std::to_string(converter), "Analog output " + std::to_string(converter),
            with(level(topics.analogOut(converter), topics.analogOutSet(converter), AnalogConverters::kOutputLimit),
                 {{"icon", "mdi:sine-wave"}}));
    }
    for (int converter = 1; converter <= Topics::kConverters; ++converter) {
        for (int input = 0; input < Topics::kInputsPerConverter; ++input) {
            // Converters count from 1 but their inputs from 0, so the first entity is
            // analog_in1_0, named Analog input 1 AIN0.
            const std::string which = std::to_string(converter) + "_" + std::to_string(input);
            builder.add("sensor", "analog_in" + which,
                        "Analog input " + std::to_string(converter) + " AIN" + std::to_string(input),
                        {{"state_topic", q(topics.analogIn(converter, input))},
                         {"state_class", "measurement"},
                         {"icon", "mdi:gauge"},
                         {"enabled_by_default", false}});
        }
    }
    // One topic serves twice: the template takes the state from its JSON, and the whole object
    // becomes the entity's attributes. The payload must therefore be a JSON object with `state` ON
    // or OFF.
    builder.add("binary_sensor", "console", "Console in use",
                {{"state_topic", q(topics.console())},
                 {"value_template", "{{ value_json.state }}"},
                 {"json_attributes_topic", q(topics.console())},
                 {"payload_on", "ON"},
                 {"payload_off", "OFF"},
                 {"device_class", "occupancy"},
                 {"entity_category", "diagnostic"}});
    for (const Chip& chip : busChips()) {
        // The kind is part of the id, as DAC 1 and converter 1 would otherwise collide. For the
        // class `problem` ON means trouble, so ON must stand for a chip that does not answer.
        builder.add("binary_sensor", std::string("bus_") + chipLevel(chip.kind) + std::to_string(chip.number),
                    chipName(chip),
                    {{"state_topic", q(topics.busHealth(chip.kind, chip.number))},
                     {"payload_on", "ON"},
                     {"payload_off", "OFF"},
                     {"device_class", "problem"},
                     {"entity_category", "diagnostic"}});
    }
    return builder.take();
}

}  // namespace velmora::mqtt
