#pragma once

#include "hardware/AnalogConverters.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareChange.h"
#include "hardware/RelayBank.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora::mqtt {

// What a command topic asks to set, by the numbers its topic carries.
struct Command {
    enum class Kind { Relay, Dac, AnalogOut };
    Kind kind = Kind::Relay;
    int number = 0;  // channel 17..64, DAC setting 1..32, converter 1..4
    bool operator==(const Command&) const = default;
};

// A command topic, or why the topic is none.
struct ParsedTopic {
    std::optional<Command> command;
    std::string refusal;  // empty when command is set
};

// The topics of one board, all under velmora/ID/:
//   availability                 online, or offline as the last will
//   relay/N/state                ON or OFF, channels 1..64
//   relay/N/set                  commands, channels 17..64
//   dac/N, dac/N/set             settings 1..32, 0..63
//   analog-out/C, analog-out/C/set   converters 1..4, 0..255
//   analog-in/C/I                converter 1..4, input 0..3 (AIN0..AIN3)
//   console                      whom the console serves
//   bus/expander/N, bus/dac/C, bus/converter/C   ON while the chip does not
//                                answer, OFF while it does (expanders 1..8,
//                                DACs and converters 1..4)
// and the discovery configs under PREFIX/COMPONENT/ID/OBJECT/config;
// Home Assistant says it has started with online on PREFIX/status. The id a
// board goes by is kept retained under velmora/identity/KEY (see
// DeviceIdentity.h).
class Topics {
public:
    static constexpr int kFirstCommandChannel = hardware::Hardware::kFirstOwnedChannel;
    static constexpr int kChannels = hardware::RelayBank::kChannels;
    static constexpr int kDacSettings = hardware::AnalogConverters::kDacSettings;
    static constexpr int kConverters = hardware::AnalogConverters::kChips;
    static constexpr int kInputsPerConverter = hardware::AnalogConverters::kInputsPerConverter;

    // `deviceId` must pass isValidDeviceId and `discoveryPrefix`
    // isValidDiscoveryPrefix (std::invalid_argument otherwise).
    Topics(std::string deviceId, std::string discoveryPrefix);

    // The same board under another id; its availability stays where it is,
    // with the last will the broker holds for it.
    Topics withDeviceId(std::string deviceId) const;

    const std::string& deviceId() const { return deviceId_; }
    std::string availability() const { return availability_; }
    std::string relayState(int channel) const;
    std::string relaySet(int channel) const;
    std::string dac(int setting) const;
    std::string dacSet(int setting) const;
    std::string analogOut(int converter) const;
    std::string analogOutSet(int converter) const;
    std::string analogIn(int converter, int input) const;
    std::string console() const;
    // Whether chip `number` of `chip` (ExpanderAnswered, DacAnswered or
    // ConverterAnswered) answers.
    std::string busHealth(hardware::HardwareChange::Kind chip, int number) const;
    std::string discovery(const std::string& component, const std::string& objectId) const;
    std::string homeAssistantStatus() const { return prefix_ + "/status"; }

    // The retained record of the id the board with identity `key` goes by;
    // under it, `/#` also takes the probe that says the record has come.
    static std::string identityRecord(const std::string& key) { return "velmora/identity/" + key; }

    // The subscriptions that carry every command.
    std::vector<std::string> commandFilters() const;

    // The command `topic` carries; a topic under the filters that names no
    // command (a console channel, a number out of range) gets a refusal
    // that says which numbers take commands.
    ParsedTopic parseCommand(const std::string& topic) const;

private:
    std::string base_;
    std::string deviceId_;
    std::string prefix_;
    std::string availability_;
};

// "expander", "dac" or "converter": a chip's kind in its topic and object id.
const char* chipLevel(hardware::HardwareChange::Kind chip);

// 1 to 64 of A-Z a-z 0-9 _ -: a topic level, a client id and a Home
// Assistant node id alike.
bool isValidDeviceId(const std::string& id);
// One or more topic levels of the same characters, separated by '/'.
bool isValidDiscoveryPrefix(const std::string& prefix);

// velmora-HOST-BUS, with every character a device id cannot hold in the host
// name made '-', and the host name shortened so that the whole stays valid.
std::string defaultDeviceId(const std::string& hostName, const std::string& busName);

// A topic as it may go into a log line: its first 120 bytes, printable
// ASCII as it is and every other byte as \xNN (UTF-8's e acute is \xc3\xa9),
// so that a line stays one line and still tells which bytes came.
std::string printableTopic(const std::string& topic);

}  // namespace velmora::mqtt
