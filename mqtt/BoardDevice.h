#pragma once

#include "console/ConsoleWatcher.h"
#include "hardware/Hardware.h"
#include "mqtt/BrokerLink.h"
#include "mqtt/Discovery.h"
#include "mqtt/Topics.h"

#include <array>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

namespace velmora::mqtt {

// The board as one MQTT device: the protocol, with no transport of its own.
//
// Owns channels 17-64, the DACs and the converters' outputs (the hardware is
// set to Ownership::ByExpander); publishes every state retained, always what
// the device holds, and only when it changed since the broker last heard it.
// Commands: a relay switches at most twice a second (the hardware's relay
// limit), the last command wins;
// a retained command, a payload that is not an accepted value, or a topic
// that names nothing is ignored with one line on `diagnostics`; a device that
// does not acknowledge leaves its published state as it was, with one line.
//
// As a console watcher (added to the console by its user) it publishes whom
// the console serves and the console's channels as they change. Each chip's
// answer (Topics::busHealth) is published as the hardware tells it.
//
// With an identity key (keepIdentity) the board's id stays what it was the
// first time it connected from this machine and bus, however the host is
// renamed: the id is kept retained on the broker under the key, and at the
// first connection the device takes the id recorded there (or records its
// own) before it subscribes or announces anything.
class BoardDevice : public console::ConsoleWatcher, private hardware::HardwareListener {
public:
    using Clock = std::chrono::steady_clock;

    // Whom the console serves: its peer's address, empty while none.
    using ConsolePeer = std::function<std::string()>;

    // Everything given must outlive the device; it listens to the hardware
    // until it goes.
    BoardDevice(BrokerLink& link, hardware::Hardware& hardware, ConsolePeer consolePeer, Topics topics,
                DeviceDescription description, std::ostream& diagnostics);
    ~BoardDevice() override;
    BoardDevice(const BoardDevice&) = delete;
    BoardDevice& operator=(const BoardDevice&) = delete;

    // Before the first connection: the board's id is kept on the broker under
    // `key` (see DeviceIdentity.h); the id given with the topics is the one it
    // records when the broker has none.
    void keepIdentity(std::string key) {
        identityKey_ = std::move(key);
        identitySettled_ = identityKey_.empty();
    }
    // Whether the device waits for the broker to give back its recorded id.
    bool identityPending() const { return probing_; }
    // The broker did not give the record back in time (a login that may not
    // use velmora/identity/...): the board goes by the id it has, said in one line.
    void identityUnconfirmed();

    // The broker took the connection: subscribe to the commands and announce
    // (with an identity key, the first time once the id is settled). Nothing
    // is published while the link is not connected.
    void brokerConnected();
    // Every discovery config, the availability and every state, whatever
    // the broker heard before: it may have lost them, or Home Assistant
    // deleted the device.
    void announce();
    // Told when Home Assistant says it has started (online on its status
    // topic, which the device's user subscribes to), to announce when it
    // suits; unset, the device announces at once.
    void setHomeAssistantStarted(std::function<void()> started) { homeAssistantStarted_ = std::move(started); }
    // The connection is gone: what the broker heard is forgotten, so that
    // the next connection gets everything.
    void brokerLost();

    void message(const std::string& topic, const std::string& payload, bool retained, Clock::time_point now);
    // Applies the relay commands whose time has come.
    void tick(Clock::time_point now);
    // When tick has work next; nothing while no command waits.
    std::optional<Clock::time_point> nextTick() const { return hardware_.nextDueSwitch(); }

    // Reads the sixteen inputs and publishes the ones that changed.
    void pollInputs();

    const Topics& topics() const { return topics_; }

    void connectionChanged() override;

private:
    // What the identity's record and its probe bring.
    void identityHeard(const std::string& topic, const std::string& payload);
    // The board goes by `id` from now on: subscribe and announce.
    void settleIdentity(const std::string& id);
    void startServing();
    void relayCommand(int channel, const std::string& topic, const std::string& payload, Clock::time_point now);
    void dacCommand(int setting, const std::string& topic, const std::string& payload);
    void outputCommand(int converter, const std::string& topic, const std::string& payload);
    // Every change the hardware made, whoever asked: its state published.
    void hardwareChanged(const hardware::HardwareChange& change) override;
    void relayUnanswered(int channel);
    // What a command of a level (a DAC setting, an analog output) sets.
    struct Level {
        int16_t highest = 0;
        std::function<bool(int16_t)> set;  // whether the device answered
        std::function<int16_t()> held;     // what the device holds
        std::string device;                // "DAC 0x40"
        std::string what;                  // "setting 3"
    };
    void levelCommand(const Level& level, const std::string& topic, const std::string& payload);
    std::string converterName(int converter) const;
    // One line: `device` did not answer, and what stays as it was.
    void unanswered(const std::string& device, const std::string& consequence);
    bool relayOn(int channel) const;

    // Publishes retained when the payload differs from what the broker got
    // on the topic since the connection began.
    void publishState(const std::string& topic, const std::string& payload);
    void publishRelays();
    void publishAnalog();
    void publishConsole();
    void publishBusHealth();
    void publishChip(const Chip& chip);
    void ignore(const std::string& topic, const std::string& why);

    BrokerLink& link_;
    hardware::Hardware& hardware_;
    ConsolePeer consolePeer_;
    Topics topics_;
    DeviceDescription description_;
    std::ostream& diagnostics_;
    std::function<void()> homeAssistantStarted_;
    std::map<std::string, std::string> published_;
    std::array<bool, Topics::kConverters + 1> converterAnswering_{};
    std::string identityKey_;
    bool identitySettled_ = true;
    bool probing_ = false;
    std::optional<std::string> recordedId_;
};

}  // namespace velmora::mqtt
