#include "mqtt/BoardDevice.h"

#include "hardware/Hex.h"
#include "mqtt/Payload.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <ostream>
#include <stdexcept>

namespace velmora::mqtt {

namespace {

using hardware::AnalogConverters;
using hardware::RelayBank;

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

BoardDevice::BoardDevice(BrokerLink& link, hardware::Hardware& hardware, ConsolePeer consolePeer,
                         Topics topics, DeviceDescription description, std::ostream& diagnostics)
    : link_(link), hardware_(hardware), consolePeer_(std::move(consolePeer)), topics_(std::move(topics)),
      description_(std::move(description)), diagnostics_(diagnostics) {
    hardware_.setOwnership(hardware::Hardware::Ownership::ByExpander);
    converterAnswering_.fill(true);
}

void BoardDevice::brokerConnected() {
    connected_ = true;
    published_.clear();
    for (const std::string& filter : topics_.commandFilters()) {
        link_.subscribe(filter);
    }
    for (const DiscoveryConfig& config : discoveryConfigs(topics_, description_)) {
        link_.publish(config.topic, config.payload, true);
    }
    link_.publish(topics_.availability(), "online", true);
    publishRelays();
    publishAnalog();
    publishConsole();
}

void BoardDevice::brokerLost() {
    connected_ = false;
}

void BoardDevice::message(const std::string& topic, const std::string& payload, bool retained,
                          Clock::time_point now) {
    if (retained) {
        // A retained command would act again at every reconnect.
        diagnostics_ << "mqtt: ignored the retained command on " << printableTopic(topic)
                     << ": commands must not be retained; clear it with mosquitto_pub -r -n -t '"
                     << printableTopic(topic) << "'\n"
                     << std::flush;
        return;
    }
    const ParsedTopic parsed = topics_.parseCommand(topic);
    if (!parsed.command) {
        ignore(topic, parsed.refusal);
        return;
    }
    switch (parsed.command->kind) {
    case Command::Kind::Relay:
        relayCommand(parsed.command->number, topic, payload, now);
        break;
    case Command::Kind::Dac:
        dacCommand(parsed.command->number, topic, payload);
        break;
    case Command::Kind::AnalogOut:
        outputCommand(parsed.command->number, topic, payload);
        break;
    }
}

void BoardDevice::relayCommand(int channel, const std::string& topic, const std::string& payload,
                               Clock::time_point now) {
    const auto on = parseSwitch(payload);
    if (!on) {
        ignore(topic, "expected ON or OFF");
        return;
    }
    if (!governor_.waiting(channel) && relayOn(channel) == *on) {
        return;  // already so: no write, and the broker has the state
    }
    if (governor_.offer(channel, *on, now)) {
        applySwitch(channel, *on);
    }
}

void BoardDevice::tick(Clock::time_point now) {
    for (const SwitchGovernor::Switch& due : governor_.due(now)) {
        if (relayOn(due.channel) != due.on) {
            applySwitch(due.channel, due.on);
        }
    }
}

void BoardDevice::applySwitch(int channel, bool on) {
    if (!hardware_.switchChannel(static_cast<int16_t>(channel), on)) {
        const int expander = (channel - 1) / RelayBank::kChannelsPerExpander;
        diagnostics_ << "mqtt: expander "
                     << hardware::hexByte(hardware_.relays().PortAddr(static_cast<int16_t>(expander)))
                     << " did not answer: relay " << channel << " stays " << onOff(relayOn(channel))
                     << "; is the board connected and powered?\n"
                     << std::flush;
        return;
    }
    publishRelays();  // the expander's other channels were written as they are
    changed();
}

void BoardDevice::dacCommand(int setting, const std::string& topic, const std::string& payload) {
    const auto value = parseLevel(payload, AnalogConverters::kDacLimit);
    if (!value) {
        ignore(topic, "expected a whole number from 0 to " + std::to_string(AnalogConverters::kDacLimit));
        return;
    }
    if (!hardware_.setDacSetting(static_cast<int16_t>(setting), static_cast<int16_t>(*value))) {
        const auto chip = static_cast<int16_t>((setting - 1) / AnalogConverters::kSettingsPerDac);
        diagnostics_ << "mqtt: DAC " << hardware::hexByte(hardware_.converters().DacAddr(chip))
                     << " did not answer: setting " << setting << " stays "
                     << hardware_.converters().DacValue(static_cast<int16_t>(setting))
                     << "; is the board connected and powered?\n"
                     << std::flush;
        return;
    }
    publishState(topics_.dac(setting),
                 std::to_string(hardware_.converters().DacValue(static_cast<int16_t>(setting))));
    changed();
}

void BoardDevice::outputCommand(int converter, const std::string& topic, const std::string& payload) {
    const auto value = parseLevel(payload, AnalogConverters::kOutputLimit);
    if (!value) {
        ignore(topic, "expected a whole number from 0 to " + std::to_string(AnalogConverters::kOutputLimit));
        return;
    }
    const auto number = static_cast<int16_t>(converter);
    if (!hardware_.setAnalogOutput(number, static_cast<int16_t>(*value))) {
        diagnostics_ << "mqtt: A/D converter "
                     << hardware::hexByte(hardware_.converters().AdcAddr(static_cast<int16_t>(converter - 1)))
                     << " did not answer: analog output " << converter << " stays "
                     << hardware_.converters().AnalogOut(number)
                     << "; is the board connected and powered?\n"
                     << std::flush;
        return;
    }
    publishState(topics_.analogOut(converter), std::to_string(hardware_.converters().AnalogOut(number)));
    changed();
}

void BoardDevice::pollInputs() {
    for (int converter = 1; converter <= Topics::kConverters; ++converter) {
        const bool answered = hardware_.readInputs(static_cast<int16_t>(converter));
        auto& answering = converterAnswering_[static_cast<std::size_t>(converter)];
        if (answered != answering) {
            // Said once when it stops answering and once when it is back.
            diagnostics_ << "mqtt: A/D converter "
                         << hardware::hexByte(hardware_.converters().AdcAddr(static_cast<int16_t>(converter - 1)))
                         << (answered ? " answers again\n"
                                      : " did not answer: its inputs keep their last readings; is "
                                        "the board connected and powered?\n")
                         << std::flush;
            answering = answered;
        }
    }
    const auto before = published_;
    publishAnalog();
    if (published_ != before) {
        changed();
    }
}

void BoardDevice::connectionChanged() {
    publishConsole();
}

void BoardDevice::relaysChanged() {
    publishRelays();
}

bool BoardDevice::relayOn(int channel) const {
    return hardware_.relays().ChannelState(static_cast<int16_t>(channel)) == 1;
}

void BoardDevice::publishState(const std::string& topic, const std::string& payload) {
    if (!connected_) {
        return;
    }
    auto [it, inserted] = published_.try_emplace(topic, payload);
    if (!inserted) {
        if (it->second == payload) {
            return;
        }
        it->second = payload;
    }
    link_.publish(topic, payload, true);
}

void BoardDevice::publishRelays() {
    for (int channel = 1; channel <= Topics::kChannels; ++channel) {
        publishState(topics_.relayState(channel), onOff(relayOn(channel)));
    }
}

void BoardDevice::publishAnalog() {
    const auto& converters = hardware_.converters();
    for (int setting = 1; setting <= Topics::kDacSettings; ++setting) {
        publishState(topics_.dac(setting), std::to_string(converters.DacValue(static_cast<int16_t>(setting))));
    }
    for (int converter = 1; converter <= Topics::kConverters; ++converter) {
        publishState(topics_.analogOut(converter),
                     std::to_string(converters.AnalogOut(static_cast<int16_t>(converter))));
        for (int input = 0; input < Topics::kInputsPerConverter; ++input) {
            const auto reading = static_cast<int16_t>(Topics::kInputsPerConverter * (converter - 1) + input + 1);
            publishState(topics_.analogIn(converter, input), std::to_string(converters.AdcValue(reading)));
        }
    }
}

void BoardDevice::publishConsole() {
    const std::string peer = consolePeer_ ? consolePeer_() : std::string();
    const QJsonObject state{{"state", peer.empty() ? "OFF" : "ON"},
                            {"peer", QString::fromStdString(peer)}};
    publishState(topics_.console(), QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString());
}

void BoardDevice::ignore(const std::string& topic, const std::string& why) {
    diagnostics_ << "mqtt: ignored the command on " << printableTopic(topic) << ": " << why << '\n'
                 << std::flush;
}

void BoardDevice::changed() {
    if (boardChanged_) {
        boardChanged_();
    }
}

}  // namespace velmora::mqtt
