/*
 * Presents the board to an MQTT broker: commands on topics become hardware calls, and hardware
 * changes become retained state messages. On connecting it first settles which device id the board
 * goes by, asking the broker for a recorded one, and only then subscribes to commands and
 * announces itself. Commands do not publish their own result; state goes out when the hardware
 * reports a change through hardwareChanged. published_ remembers what this connection has already
 * sent, so repeats are dropped, and announce empties it to send everything again.
 */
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

BoardDevice::BoardDevice(BrokerLink& link, hardware::Hardware& hardware, ConsolePeer consolePeer, Topics topics,
                         DeviceDescription description, std::ostream& diagnostics)
    : link_(link),
      hardware_(hardware),
      consolePeer_(std::move(consolePeer)),
      topics_(std::move(topics)),
      description_(std::move(description)),
      diagnostics_(diagnostics) {
    hardware_.setOwnership(hardware::Hardware::Ownership::ByExpander);
    // Starting from true makes a converter that is silent at the first poll get its message, while
    // one that answers causes none.
    converterAnswering_.fill(true);
    // Registered last, when the members that a change callback uses are set up.
    hardware_.addListener(*this);
}

// The hardware outlives this object's interest in it, so the listener must go before the members
// do.
BoardDevice::~BoardDevice() { hardware_.removeListener(*this); }

void BoardDevice::brokerConnected() {
    if (!identitySettled_) {
        // Whatever the broker holds retained under the record comes before
        // the probe that follows the subscription.
        probing_ = true;
        // Drops an id heard on an earlier connection that broke before its probe came back.
        recordedId_.reset();
        const std::string record = Topics::identityRecord(identityKey_);
        // In MQTT the filter "record/#" also matches the record topic itself, so one subscription
        // brings both the record and the probe.
        link_.subscribe(record + "/#");
        // Published without retain, so it marks only this connection's question and is not
        // replayed to a later one.
        link_.publish(record + "/probe", "", false);
        return;
    }
    startServing();
}

void BoardDevice::startServing() {
    // Reached only with the id settled, because the filters are built from topics_ and would
    // otherwise listen under an id the board may give up.
    for (const std::string& filter : topics_.commandFilters()) {
        link_.subscribe(filter);
    }
    if (!identityKey_.empty()) {
        // Again at every connection: a broker that lost it learns it back.
        link_.publish(Topics::identityRecord(identityKey_), topics_.deviceId(), true);
    }
    announce();
}

void BoardDevice::identityHeard(const std::string& topic, const std::string& payload) {
    const std::string record = Topics::identityRecord(identityKey_);
    // Once the id is settled, the board's own retained record comes back on this subscription and
    // must not start the process again.
    if (!probing_) {
        return;  // settled: the record is ours to write, not to follow
    }
    if (topic == record) {
        // The id is only noted here. The decision waits for the probe, which marks the end of what
        // the broker held.
        if (isValidDeviceId(payload)) {
            recordedId_ = payload;
        } else if (!payload.empty()) {
            diagnostics_ << "mqtt: ignored the board's recorded id on " << record
                         << ": not a device id; the board records " << topics_.deviceId() << " there\n"
                         << std::flush;
        }
        return;
    }
    if (topic == record + "/probe") {
        // If the probe returns with no valid record before it, the current id wins, and
        // startServing then records it.
        settleIdentity(recordedId_.value_or(topics_.deviceId()));
    }
}

void BoardDevice::identityUnconfirmed() {
    // Does nothing once the probe has been answered or the connection lost, so a late call cannot
    // override a settled id.
    if (!probing_) {
        return;
    }
    diagnostics_ << "mqtt: the broker did not answer on " << Topics::identityRecord(identityKey_)
                 << "/#; the board goes by " << topics_.deviceId()
                 << " (from the host name) and may get another id when the host is renamed: let its login read and "
                    "write velmora/identity/#, or give it an id with --mqtt-id\n"
                 << std::flush;
    settleIdentity(topics_.deviceId());
}

void BoardDevice::settleIdentity(const std::string& id) {
    probing_ = false;
    // Set before startServing, since announce and publishState return early while the id is
    // unsettled.
    identitySettled_ = true;
    if (id != topics_.deviceId()) {
        diagnostics_ << "mqtt: the board goes by " << id
                     << ", its id since it first connected from this machine and bus;"
                     << " to go by " << topics_.deviceId()
                     << " instead, stop Velmora and clear it with mosquitto_pub -r -n -t '"
                     << Topics::identityRecord(identityKey_) << "' (or give an id with --mqtt-id)\n"
                     << std::flush;
        // Must come before startServing, which subscribes and publishes under whatever topics_
        // holds.
        topics_ = topics_.withDeviceId(id);
    }
    startServing();
}

void BoardDevice::announce() {
    if (!link_.connected() || !identitySettled_) {
        return;
    }
    // Without this, publishState would drop every state that has not changed since the last
    // announcement, and a restarted Home Assistant would not get it from here.
    published_.clear();
    // The discovery messages go first, so that the entities are described before their
    // availability and states arrive.
    for (const DiscoveryConfig& config : discoveryConfigs(topics_, description_)) {
        link_.publish(config.topic, config.payload, true);
    }
    link_.publish(topics_.availability(), "online", true);
    publishRelays();
    publishAnalog();
    publishBusHealth();
    publishConsole();
}

void BoardDevice::brokerLost() {
    // The cache describes one connection only; the next one may reach a broker that has lost its
    // retained messages.
    published_.clear();
    probing_ = false;  // the next connection asks again
}

void BoardDevice::message(const std::string& topic, const std::string& payload, bool retained, Clock::time_point now) {
    // The order of these tests matters. The Home Assistant status and the identity record may both
    // arrive retained, so they are handled before the test that turns retained messages away as
    // commands.
    if (topic == topics_.homeAssistantStatus()) {
        // Retained or not, as Home Assistant is set up; offline needs nothing.
        if (payload == "online") {
            // A handler, when set, takes the place of the direct announcement.
            homeAssistantStarted_ ? homeAssistantStarted_() : announce();
        }
        return;
    }
    // A prefix test that covers the record and its "/probe" topic. The key is checked first
    // because a board without one has no record to listen to.
    if (!identityKey_.empty() && topic.rfind(Topics::identityRecord(identityKey_), 0) == 0) {
        identityHeard(topic, payload);
        return;
    }
    if (retained && payload.empty()) {
        return;  // the clearing of a retained command, as the line below says to do
    }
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
    case Command::Kind::Relay: relayCommand(parsed.command->number, topic, payload, now); break;
    case Command::Kind::Dac: dacCommand(parsed.command->number, topic, payload); break;
    case Command::Kind::AnalogOut: outputCommand(parsed.command->number, topic, payload); break;
    }
}

void BoardDevice::relayCommand(int channel, const std::string& topic, const std::string& payload,
                               Clock::time_point now) {
    // Parsed before the hardware is touched, so a malformed payload changes nothing.
    const auto on = parseSwitch(payload);
    if (!on) {
        ignore(topic, "expected ON or OFF");
        return;
    }
    // Names MQTT as the source of the changes made while this object lives, so it has to stay in
    // scope across the command.
    const hardware::Hardware::Asking asking(hardware_, hardware::ChangeSource::Mqtt);
    // Only a missing answer is handled here. A switch that has to wait is carried out by tick, and
    // a relay that does change is published through hardwareChanged.
    if (hardware_.commandChannel(static_cast<int16_t>(channel), *on, now) == hardware::Hardware::Command::NotAnswered) {
        relayUnanswered(channel);
    }
}

void BoardDevice::tick(Clock::time_point now) {
    const hardware::Hardware::Asking asking(hardware_, hardware::ChangeSource::Mqtt);
    // Carries out the switches whose time has come. Those that were answered need nothing more
    // here, so only the failures are reported.
    for (const hardware::Hardware::DueSwitch& due : hardware_.switchDue(now)) {
        if (!due.answered) {
            relayUnanswered(due.channel);
        }
    }
}

void BoardDevice::relayUnanswered(int channel) {
    // Channels count from 1 and expanders from 0: with eight channels to an expander, channel 10
    // gives (10 - 1) / 8 = 1.
    const int expander = (channel - 1) / RelayBank::kChannelsPerExpander;
    unanswered("expander " + hardware::hexByte(hardware_.relays().PortAddr(static_cast<int16_t>(expander))),
               "relay " + std::to_string(channel) + " stays " + onOff(relayOn(channel)));
}

void BoardDevice::dacCommand(int setting, const std::string& topic, const std::string& payload) {
    const auto number = static_cast<int16_t>(setting);
    // Settings count from 1 and chips from 0: with eight settings to a DAC, setting 9 is on chip
    // 1.
    const auto chip = static_cast<int16_t>((setting - 1) / AnalogConverters::kSettingsPerDac);
    const AnalogConverters& converters = hardware_.converters();
    // The lambdas refer to locals of this method, so the Level must not be kept beyond the call.
    // One writes the value, the other reads back what the board holds for the message after a
    // failure.
    levelCommand({AnalogConverters::kDacLimit, [&](int16_t value) { return hardware_.setDacSetting(number, value); },
                  [&] { return converters.DacValue(number); }, "DAC " + hardware::hexByte(converters.DacAddr(chip)),
                  "setting " + std::to_string(setting)},
                 topic, payload);
}

void BoardDevice::outputCommand(int converter, const std::string& topic, const std::string& payload) {
    const auto number = static_cast<int16_t>(converter);
    levelCommand(
        {AnalogConverters::kOutputLimit, [&](int16_t value) { return hardware_.setAnalogOutput(number, value); },
         [&] { return hardware_.converters().AnalogOut(number); }, converterName(converter),
         "analog output " + std::to_string(converter)},
        topic, payload);
}

void BoardDevice::levelCommand(const Level& level, const std::string& topic, const std::string& payload) {
    // The upper bound comes from the caller, so DAC settings and analog outputs share this path
    // with different limits. The narrowing cast below relies on that bound having been applied.
    const auto value = parseLevel(payload, level.highest);
    if (!value) {
        ignore(topic, "expected a whole number from 0 to " + std::to_string(level.highest));
        return;
    }
    const hardware::Hardware::Asking asking(hardware_, hardware::ChangeSource::Mqtt);
    // held() is asked only after the failed write, so the message gives the value still in force.
    if (!level.set(static_cast<int16_t>(*value))) {
        unanswered(level.device, level.what + " stays " + std::to_string(level.held()));
    }
}

void BoardDevice::pollInputs() {
    const hardware::Hardware::Asking asking(hardware_, hardware::ChangeSource::Mqtt);
    for (int converter = 1; converter <= Topics::kConverters; ++converter) {
        // Changed readings are published through hardwareChanged; the result used here says only
        // whether the chip answered.
        const bool answered = hardware_.readInputs(static_cast<int16_t>(converter));
        // Indexed by the converter number from 1, so element 0 is not used and the array needs
        // kConverters + 1 elements.
        auto& answering = converterAnswering_[static_cast<std::size_t>(converter)];
        // Reporting only transitions keeps a dead converter from filling the log: answers of yes,
        // no, no, yes give two lines, one at the first no and one at the last yes.
        if (answered != answering) {
            // Said once when it stops answering and once when it is back.
            if (answered) {
                diagnostics_ << "mqtt: " << converterName(converter) << " answers again\n" << std::flush;
            } else {
                unanswered(converterName(converter), "its inputs keep their last readings");
            }
            answering = answered;
        }
    }
}

std::string BoardDevice::converterName(int converter) const {
    // Takes a converter number from 1, while AdcAddr counts from 0.
    return "A/D converter " + hardware::hexByte(hardware_.converters().AdcAddr(static_cast<int16_t>(converter - 1)));
}

void BoardDevice::unanswered(const std::string& device, const std::string& consequence) {
    diagnostics_ << "mqtt: " << hardware::didNotAnswer(device, consequence) << '\n' << std::flush;
}

// Passes nothing on, because publishConsole asks consolePeer_ for the current peer itself.
void BoardDevice::connectionChanged() { publishConsole(); }

void BoardDevice::hardwareChanged(const hardware::HardwareChange& change) {
    using Kind = hardware::HardwareChange::Kind;
    switch (change.kind) {
    case Kind::Relay: publishState(topics_.relayState(change.number), onOff(change.value == 1)); return;
    case Kind::DacSetting: publishState(topics_.dac(change.number), std::to_string(change.value)); return;
    case Kind::AnalogOutput: publishState(topics_.analogOut(change.number), std::to_string(change.value)); return;
    case Kind::AnalogInput: {
        // Splits the running input number, which counts from 1, into a converter from 1 and an
        // input from 0. With four inputs to a converter, number 6 gives converter 5 / 4 + 1 = 2
        // and input 5 % 4 = 1.
        const int converter = (change.number - 1) / Topics::kInputsPerConverter + 1;
        const int input = (change.number - 1) % Topics::kInputsPerConverter;
        publishState(topics_.analogIn(converter, input), std::to_string(change.value));
        return;
    }
    case Kind::ExpanderAnswered:
    case Kind::DacAnswered:
    case Kind::ConverterAnswered: publishChip({change.kind, change.number}); return;
    }
}

bool BoardDevice::relayOn(int channel) const {
    return hardware_.relays().ChannelState(static_cast<int16_t>(channel)) == 1;
}

void BoardDevice::publishState(const std::string& topic, const std::string& payload) {
    // Until the id is settled the topics may not be the board's.
    if (!link_.connected() || !identitySettled_) {
        return;
    }
    // Inserts the payload if the topic is new to this connection. Otherwise it is compared with
    // the last one sent, and only a difference is stored and published.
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
            // The inverse of the split in hardwareChanged: converter 2, input 1 gives 4 * 1 + 1 +
            // 1 = 6. The two must stay in step, or announcements and later changes would use
            // different topics for one input.
            const auto reading = static_cast<int16_t>(Topics::kInputsPerConverter * (converter - 1) + input + 1);
            publishState(topics_.analogIn(converter, input), std::to_string(converters.AdcValue(reading)));
        }
    }
}

void BoardDevice::publishBusHealth() {
    for (const Chip& chip : busChips()) {
        publishChip(chip);
    }
}

void BoardDevice::publishChip(const Chip& chip) {
    // Nothing is known before the chip's first transaction: Home Assistant
    // shows it unknown until then.
    if (const std::optional<bool> answered = hardware_.chipAnswered(chip.kind, chip.number)) {
        publishState(topics_.busHealth(chip.kind, chip.number), onOff(!*answered));  // ON: a problem
    }
}

void BoardDevice::publishConsole() {
    // The callback may be unset, which counts as no peer: the state is then OFF with an empty peer
    // name.
    const std::string peer = consolePeer_ ? consolePeer_() : std::string();
    const QJsonObject state{{"state", peer.empty() ? "OFF" : "ON"}, {"peer", QString::fromStdString(peer)}};
    // Goes through the cache like any other state, so a connection change that leaves the peer the
    // same publishes nothing.
    publishState(topics_.console(), QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString());
}

void BoardDevice::ignore(const std::string& topic, const std::string& why) {
    // The topic comes from outside, so it is put through printableTopic before it reaches the log.
    diagnostics_ << "mqtt: ignored the command on " << printableTopic(topic) << ": " << why << '\n' << std::flush;
}

}  // namespace velmora::mqtt
