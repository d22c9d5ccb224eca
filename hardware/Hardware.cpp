/*
 * Puts the relay bank and the analog converters on one I2C bus and turns what happens there into
 * change events for the listeners. Bus outcomes arrive in transactionDone and table updates in
 * relaysAnswered and convertersAnswered; each is compared with what was last told, so listeners
 * hear of differences alone. asking_ holds the source that every event carries, and Asking sets it
 * for a scope. Hw_Setup has to run before other bus work, as it fills the address tables.
 * Operations for a second owner throw unless ownership is ByExpander.
 */
#include "hardware/Hardware.h"

#include "hardware/Hex.h"
#include "hardware/RangeCheck.h"

#include <stdexcept>
#include <utility>

namespace velmora::hardware {

namespace {

// "channels 9-16": the numbers, counted from 1, of device `index` that has `count` of them.
std::string range(const char* what, int index, int count) {
    const int first = index * count + 1;
    return std::string(what) + " " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}
}  // namespace

std::string didNotAnswer(const std::string& device, const std::string& consequence) {
    return device + " did not answer: " + (consequence.empty() ? "" : consequence + "; ") +
           "is the board connected and powered?";
}

// bus_ is bound to the object that parallelPortBus_ owns, so that member has to be constructed
// before bus_, and bus_ before the relays and converters that use it.
Hardware::Hardware(PortAccess& ports, std::chrono::nanoseconds passTime)
    : parallelPortBus_(std::make_unique<I2cBus>(ports, passTime)),
      bus_(*parallelPortBus_),
      relays_(bus_),
      converters_(bus_) {
    watchTables();
}

Hardware::Hardware(I2cTransactions& bus) : bus_(bus), relays_(bus_), converters_(bus_) { watchTables(); }

// The callbacks capture this, so they hold only as long as this object lives and stays at its
// address.
void Hardware::watchTables() {
    relays_.setAnswered([this](int16_t expander) { relaysAnswered(expander); });
    converters_.setAnswered([this](AnalogConverters::Part part, int16_t index) { convertersAnswered(part, index); });
    bus_.setOutcome([this](int16_t address, bool acknowledged) { transactionDone(address, acknowledged); });
}

void Hardware::transactionDone(int16_t address, bool acknowledged) {
    using Kind = HardwareChange::Kind;
    // An address the tables do not hold yet (0 before Hw_Setup) names no chip.
    std::optional<std::pair<Kind, int>> chip;
    for (int16_t i = 0; i < RelayBank::kExpanders; ++i) {
        if (relays_.PortAddr(i) == address) chip = {Kind::ExpanderAnswered, i + 1};
    }
    for (int16_t c = 0; c < AnalogConverters::kChips; ++c) {
        if (converters_.DacAddr(c) == address) chip = {Kind::DacAnswered, c + 1};
        if (converters_.AdcAddr(c) == address) chip = {Kind::ConverterAnswered, c + 1};
    }
    if (!chip || address == 0) {
        return;
    }
    std::optional<bool>& answer = chipAnswers_[chipSlot(chip->first, chip->second)];
    // An empty optional equals neither true nor false, so a chip's first outcome is always told;
    // after that, only a change between answering and not answering is.
    if (answer == acknowledged) {
        return;
    }
    // Stored before the listeners run, so one that calls chipAnswered() from its handler gets the
    // new answer.
    answer = acknowledged;
    const HardwareChange change{chip->first, chip->second, acknowledged ? 1 : 0, asking_};
    for (HardwareListener* listener : listeners_) {
        listener->hardwareChanged(change);
    }
}

// Lays the three kinds out one after another in chipAnswers_: the expanders first, then the DACs,
// then the converters. DAC 2 is at kExpanders + 1 and converter 2 at kExpanders + 5.
std::size_t Hardware::chipSlot(HardwareChange::Kind kind, int number) {
    using Kind = HardwareChange::Kind;
    // For number 0 this wraps to a huge value, but every case calls inRange, which throws, before
    // the index is used.
    const auto index = static_cast<std::size_t>(number - 1);
    const auto inRange = [&](int count) {
        if (number < 1 || number > count) {
            throw std::out_of_range("Hardware::chipAnswered: there is no chip " + std::to_string(number) +
                                    " of its kind");
        }
    };
    switch (kind) {
    case Kind::ExpanderAnswered: inRange(RelayBank::kExpanders); return index;
    case Kind::DacAnswered: inRange(AnalogConverters::kChips); return RelayBank::kExpanders + index;
    case Kind::ConverterAnswered:
        inRange(AnalogConverters::kChips);
        return RelayBank::kExpanders + AnalogConverters::kChips + index;
    default: throw std::out_of_range("Hardware::chipAnswered: a relay, setting, output or input is no chip");
    }
}

std::optional<bool> Hardware::chipAnswered(HardwareChange::Kind kind, int number) const {
    return chipAnswers_[chipSlot(kind, number)];
}

// told refers to the caller's slot for this one item, which holds the value listeners last heard.
// An input read again with the same result therefore raises no event.
void Hardware::tellIfChanged(HardwareChange::Kind kind, int number, int value, int16_t& told) {
    if (value == told) {
        return;
    }
    // Updated before the calls, so a handler that leads back here with the same value causes no
    // second event.
    told = static_cast<int16_t>(value);
    const HardwareChange change{kind, number, value, asking_};
    for (HardwareListener* listener : listeners_) {
        listener->hardwareChanged(change);
    }
}

void Hardware::relaysAnswered(int16_t expander) {
    for (int k = 1; k <= RelayBank::kChannelsPerExpander; ++k) {
        const auto channel = static_cast<int16_t>(RelayBank::kChannelsPerExpander * expander + k);
        tellIfChanged(HardwareChange::Kind::Relay, channel, relays_.ChannelState(channel),
                      toldRelays_[static_cast<std::size_t>(channel)]);
    }
}

// index counts from 0 for a DAC chip but from 1 for a converter: DAC chip 1 starts at setting 9,
// and converter 2 starts at reading 5.
void Hardware::convertersAnswered(AnalogConverters::Part part, int16_t index) {
    using Part = AnalogConverters::Part;
    switch (part) {
    case Part::DacChip:
        for (int k = 1; k <= AnalogConverters::kSettingsPerDac; ++k) {
            const auto setting = static_cast<int16_t>(AnalogConverters::kSettingsPerDac * index + k);
            tellIfChanged(HardwareChange::Kind::DacSetting, setting, converters_.DacValue(setting),
                          toldDac_[static_cast<std::size_t>(setting)]);
        }
        return;
    case Part::AnalogOutput:
        tellIfChanged(HardwareChange::Kind::AnalogOutput, index, converters_.AnalogOut(index),
                      toldOutputs_[static_cast<std::size_t>(index)]);
        return;
    case Part::Inputs:
        for (int k = 1; k <= AnalogConverters::kInputsPerConverter; ++k) {
            const auto reading = static_cast<int16_t>(AnalogConverters::kInputsPerConverter * (index - 1) + k);
            tellIfChanged(HardwareChange::Kind::AnalogInput, reading, converters_.AdcValue(reading),
                          toldInputs_[static_cast<std::size_t>(reading)]);
        }
        return;
    }
}

// Remembers the source that was set before and puts it back at the end of the scope, also when an
// exception leaves it, so that these scopes can be nested.
Hardware::Asking::Asking(Hardware& hardware, ChangeSource source)
    : hardware_(hardware), before_(std::exchange(hardware.asking_, source)) {}

Hardware::Asking::~Asking() { hardware_.asking_ = before_; }

Hardware::Command Hardware::commandChannel(int16_t channel, bool on, SwitchLimit::Clock::time_point now) {
    requireSecondOwner("commandChannel");
    requireInRange(channel, kFirstOwnedChannel, RelayBank::kChannels, "commandChannel", "channel");
    // With a switch still waiting, a matching relay state is not enough: the waiting one would
    // later undo what is asked now, so the request has to go on to limit_.
    if (!limit_.waiting(channel) && (relays_.ChannelState(channel) == 1) == on) {
        return Command::AlreadySo;
    }
    if (!limit_.offer(channel, on, now)) {
        // Keeps who asked, so that switchDue can report the later change under that source and not
        // under its own caller's. A newer request for the channel replaces the entry.
        waitingAsked_[channel] = asking_;
        return Command::Waits;
    }
    // Read before the bus work, so that counted() can add the time the switch took to now.
    const auto started = clock_();
    const bool answered = switchChannel(channel, on);
    counted(channel, now, started);
    return answered ? Command::Switched : Command::NotAnswered;
}

std::vector<Hardware::DueSwitch> Hardware::switchDue(SwitchLimit::Clock::time_point now) {
    requireSecondOwner("switchDue");
    std::vector<DueSwitch> switched;
    // Taken once for the whole batch, so the time that counted() adds grows from switch to switch.
    const auto started = clock_();
    for (const SwitchLimit::Switch& due : limit_.due(now)) {
        const auto channel = static_cast<int16_t>(due.channel);
        // Takes the entry out of the map, so it is used up even when the relay turns out to need
        // no write. With no entry the current source stands.
        const auto asked = waitingAsked_.extract(channel);
        const Asking asking(*this, asked ? asked.mapped() : asking_);
        if ((relays_.ChannelState(channel) == 1) == due.on) {
            // Such a channel is neither counted in limit_ nor listed in the result.
            continue;  // already so: nothing to write
        }
        const bool answered = switchChannel(channel, due.on);
        counted(channel, now, started);
        switched.push_back({channel, due.on, answered});
    }
    return switched;
}

void Hardware::counted(int16_t channel, SwitchLimit::Clock::time_point now, SwitchLimit::Clock::time_point started) {
    // The batch's later switches are made later than `now`: counted so, no
    // channel switches sooner than the spacing after its last.
    limit_.switchedAt(channel, now + (clock_() - started));
}

I2cBus& Hardware::bus() {
    if (!parallelPortBus_) {
        throw std::logic_error("Hardware::bus: not on the parallel port; use transactions()");
    }
    return *parallelPortBus_;
}

void Hardware::Hw_Setup() {
    // Every change told during start-up carries StartUp as its source; the former source returns
    // when this method ends.
    const Asking asking(*this, ChangeSource::StartUp);
    bus_.forgetUnanswered();
    // Addresses go up in steps of 2 because bit 0 of an I2C address byte gives the direction. The
    // DACs get 0x40 to 0x46 and the converters 0x90 to 0x96.
    for (int16_t i = 0; i < AnalogConverters::kChips; ++i) {
        converters_.setDacAddr(i, static_cast<int16_t>(0x40 + 2 * i));
        converters_.setAdcAddr(i, static_cast<int16_t>(0x90 + 2 * i));
    }
    for (int16_t i = 0; i < RelayBank::kExpanders; ++i) {
        relays_.setPortAddr(i, static_cast<int16_t>(0x70 + 2 * i));
    }
    // Kept from the second start-up on: the first one's Port_ResetAll must
    // still clear every mask.
    for (int16_t i = kConsoleExpanders; i < RelayBank::kExpanders; ++i) {
        relays_.setKept(i, keepsOwnedDevices());
    }
    Hw_Init();
    // Set last, so that all the steps above still run with the value from before this start-up; if
    // one of them throws, that value stays.
    startedUp_ = true;
}

// Relies on the address tables that Hw_Setup has filled. The bus is started before any device is
// addressed.
void Hardware::Hw_Init() {
    bus_.startUp();
    relays_.Port_InitAll();
    if (keepsOwnedDevices()) {
        // The relays' state is read back; the converters are the second
        // owner's to write and to read.
        relays_.Port_ReadAll();
        return;
    }
    // Reached only when the console may write everything: all DAC settings and analog outputs go
    // to 0 first, and then the relays and inputs are read.
    converters_.Dac_Reset();
    converters_.Adc_ResetOutputs();
    Hw_ReadAll();
}

// Going back to Console lifts the keeping of every expander at once. Going to ByExpander marks
// none here; Hw_Setup decides that at the next start-up.
void Hardware::setOwnership(Ownership ownership) {
    ownership_ = ownership;
    if (ownership == Ownership::Console) {
        for (int16_t i = 0; i < RelayBank::kExpanders; ++i) {
            relays_.setKept(i, false);
        }
    }
}

void Hardware::requireSecondOwner(const char* operation) const {
    if (ownership_ != Ownership::ByExpander) {
        throw std::logic_error(std::string(operation) +
                               ": the console owns every device; set Ownership::ByExpander first");
    }
}

// Does not consult limit_ itself: commandChannel and switchDue do so and count the switch
// afterwards. The result tells whether the relay bank's last write was acknowledged.
bool Hardware::switchChannel(int16_t channel, bool on) {
    requireSecondOwner("switchChannel");
    requireInRange(channel, kFirstOwnedChannel, RelayBank::kChannels, "switchChannel", "channel");
    on ? relays_.Channel_On(channel) : relays_.Channel_Off(channel);
    return relays_.lastWriteAnswered();
}

bool Hardware::setDacSetting(int16_t setting, int16_t value) {
    requireSecondOwner("setDacSetting");
    requireInRange(setting, 1, AnalogConverters::kDacSettings, "setDacSetting", "setting");
    requireInRange(value, 0, AnalogConverters::kDacLimit, "setDacSetting", "value");
    // The new value has to be in the table before the write, because Dac_WriteChip sends all eight
    // settings of the chip from there. The old one is kept for the case that the chip does not
    // answer.
    const int16_t before = converters_.DacValue(setting);
    converters_.setDacValue(setting, value);
    // Settings count from 1 and chips from 0: setting 8 belongs to chip 0 and setting 9 to chip 1.
    converters_.Dac_WriteChip(static_cast<int16_t>((setting - 1) / AnalogConverters::kSettingsPerDac));
    if (!converters_.lastWriteAnswered()) {
        // Without this, the next write to the same chip, for any of its settings, would send the
        // value whose failure was already reported.
        converters_.setDacValue(setting, before);  // the chip still has the old one
        return false;
    }
    return true;
}

bool Hardware::setAnalogOutput(int16_t converterNumber, int16_t value) {
    requireSecondOwner("setAnalogOutput");
    requireInRange(converterNumber, 1, AnalogConverters::kChips, "setAnalogOutput", "converter number");
    requireByte(value, "setAnalogOutput");
    // Needs no restoring on failure, since Adc_SetOutput changes its table only after the
    // acknowledgement.
    converters_.Adc_SetOutput(converterNumber, value);
    return converters_.lastWriteAnswered();
}

// Asks for no particular ownership, unlike the writing operations: reading inputs is open to
// either owner.
bool Hardware::readInputs(int16_t converterNumber) {
    requireInRange(converterNumber, 1, AnalogConverters::kChips, "readInputs", "converter number");
    converters_.Adc_ReadChip(static_cast<int16_t>(converterNumber - 1));
    return converters_.lastReadAnswered();
}

void Hardware::Hw_ReadAll() {
    relays_.Port_ReadAll();
    converters_.Adc_ReadAll();
}

std::vector<std::string> Hardware::unansweredDevices() const {
    std::vector<std::string> lines;
    for (const int16_t address : bus_.unanswered()) {
        // This plain name remains for an address found in none of the tables.
        std::string device = "device " + hexByte(address);
        for (int16_t i = 0; i < RelayBank::kExpanders; ++i) {
            if (relays_.PortAddr(i) == address) {
                device =
                    "expander " + hexByte(address) + " (" + range("channels", i, RelayBank::kChannelsPerExpander) + ")";
            }
        }
        for (int16_t c = 0; c < AnalogConverters::kChips; ++c) {
            if (converters_.DacAddr(c) == address) {
                device =
                    "DAC " + hexByte(address) + " (" + range("settings", c, AnalogConverters::kSettingsPerDac) + ")";
            }
            if (converters_.AdcAddr(c) == address) {
                // For 0x92, c is 1, which gives inputs 5-8 and output 2.
                device = "A/D converter " + hexByte(address) + " (" +
                         range("inputs", c, AnalogConverters::kInputsPerConverter) + ", output " +
                         std::to_string(c + 1) + ")";
            }
        }
        lines.push_back(didNotAnswer(device));
    }
    return lines;
}

}  // namespace velmora::hardware
