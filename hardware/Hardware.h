#pragma once

#include "hardware/AnalogConverters.h"
#include "hardware/HardwareChange.h"
#include "hardware/I2cBus.h"
#include "hardware/I2cTransactions.h"
#include "hardware/PortAccess.h"
#include "hardware/RelayBank.h"
#include "hardware/SwitchLimit.h"

#include <chrono>
#include <memory>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::hardware {

// Everything on the bus, and the start-up that brings it to a known state:
// the bus's own start (on the parallel port: port 0x378, DelayCount 1, both
// lines released), all expanders released, every DAC setting and analog
// output 0, all inputs read once (Hw_Setup: 40 transactions; with the
// console's Port_ResetAll after it, 48). The same transactions on every bus.
class Hardware {
public:
    // The base of the parallel port the start-up selects (interface 1).
    static constexpr int16_t kStartUpPortBase = 0x378;

    // Who the devices belong to between start-ups.
    enum class Ownership {
        // The console: every start-up is the whole start-up. The default.
        Console,
        // The console keeps expanders 0x70 and 0x72 (channels 1-16); channels
        // 17-64, the DACs and the converters' outputs belong to a second
        // owner. The first start-up is still the whole one, so they start off
        // and 0; every later start-up writes only to the console's two
        // expanders and reads the relays back, and leaves the rest as the
        // second owner set them.
        ByExpander,
    };
    static constexpr int16_t kConsoleExpanders = 2;
    static constexpr int16_t kFirstOwnedChannel = kConsoleExpanders * RelayBank::kChannelsPerExpander + 1;

    // On the parallel port's bit-banged bus.
    explicit Hardware(PortAccess& ports, std::chrono::nanoseconds passTime = I2cBus::kStandardModePass);
    // On another bus (a Linux I2C adapter), which must outlive the object.
    explicit Hardware(I2cTransactions& bus);
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    // Fills the address tables, then Hw_Init.
    void Hw_Setup();
    // The bus's own start, then every device initialised.
    void Hw_Init();
    // Port_ReadAll, then Adc_ReadAll.
    void Hw_ReadAll();

    // One line for each device that left a transaction unacknowledged since
    // the last Hw_Setup (after a start-up: of its 48 transactions), each
    // once, in the order they failed, e.g. "expander 0x72 (channels 9-16) did
    // not answer: is the board connected and powered?". Empty when all answered.
    std::vector<std::string> unansweredDevices() const;

    void setOwnership(Ownership ownership);
    Ownership ownership() const { return ownership_; }

    // The second owner's operations, only with Ownership::ByExpander
    // (std::logic_error otherwise). Each refuses a number or value out of
    // range with std::out_of_range before any traffic, and returns whether
    // the device acknowledged; one that did not leaves every table as it was,
    // so that the tables say what the devices hold.
    //
    // Channel 17..64 on or off: one write of its expander.
    bool switchChannel(int16_t channel, bool on);
    // DAC setting 1..32 (chip (setting - 1) div 8) to 0..63: one write of the
    // chip's eight settings.
    bool setDacSetting(int16_t setting, int16_t value);
    // The analog output of converter 1..4 to 0..255.
    bool setAnalogOutput(int16_t converterNumber, int16_t value);

    // The four inputs of converter 1..4 (std::out_of_range otherwise) into
    // AdcValue; whether it answered. Reading disturbs no output, so any owner
    // may.
    bool readInputs(int16_t converterNumber);

    // A relay command of the second owner, under the relay limit (at most
    // two switches a second per channel, counted from when each was made;
    // a command that comes sooner waits, a later one replaces it):
    // switched now, already so (no write), waiting for switchDue(), or not
    // acknowledged. The same rules as switchChannel otherwise.
    enum class Command { Switched, AlreadySo, Waits, NotAnswered };
    Command commandChannel(int16_t channel, bool on, SwitchLimit::Clock::time_point now);
    // The waiting commands whose time has come, switched; each with whether
    // its expander answered, and told as asked by whoever sent its command,
    // whoever drives this.
    struct DueSwitch {
        int16_t channel = 0;
        bool on = false;
        bool answered = false;
    };
    std::vector<DueSwitch> switchDue(SwitchLimit::Clock::time_point now);
    // When switchDue has work next; nothing while no command waits.
    std::optional<SwitchLimit::Clock::time_point> nextDueSwitch() const { return limit_.nextDue(); }
    // How the time a switch took is measured; steady_clock by default.
    void setClock(std::function<SwitchLimit::Clock::time_point()> clock) { clock_ = std::move(clock); }

    // Told after every change the hardware makes (HardwareChange.h); not
    // owned: one that goes first is removed first.
    // Listening changes nothing, so a const hardware may be listened to.
    void addListener(HardwareListener& listener) const { listeners_.push_back(&listener); }
    // Whether chip `number` of `kind` (ExpanderAnswered 1..8, DacAnswered or
    // ConverterAnswered 1..4) acknowledged its last transaction; nothing
    // before its first. std::out_of_range for another kind or number.
    std::optional<bool> chipAnswered(HardwareChange::Kind kind, int number) const;
    void removeListener(HardwareListener& listener) const { std::erase(listeners_, &listener); }
    // While it lives, what the hardware changes is told as asked for by
    // `source`; by default the console asked.
    class Asking {
    public:
        Asking(Hardware& hardware, ChangeSource source);
        ~Asking();
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;

    private:
        Hardware& hardware_;
        ChangeSource before_;
    };

    I2cTransactions& transactions() { return bus_; }
    // The parallel port's bus; std::logic_error on another.
    I2cBus& bus();
    RelayBank& relays() { return relays_; }
    AnalogConverters& converters() { return converters_; }
    const RelayBank& relays() const { return relays_; }
    const AnalogConverters& converters() const { return converters_; }

private:
    void requireSecondOwner(const char* operation) const;
    // The tables' hooks: what changed since it was last told, told.
    void watchTables();
    void relaysAnswered(int16_t expander);
    void convertersAnswered(AnalogConverters::Part part, int16_t index);
    void tellIfChanged(HardwareChange::Kind kind, int number, int value, int16_t& told);
    // The bus's hook: the chip at `address`, if it is one of ours, answered or not.
    void transactionDone(int16_t address, bool acknowledged);
    // Where chip `number` of `kind` is in chipAnswers_; std::out_of_range if none.
    static std::size_t chipSlot(HardwareChange::Kind kind, int number);
    // Counts a switch of the limit at the moment it was made: `now` and
    // the time since `started`.
    void counted(int16_t channel, SwitchLimit::Clock::time_point now, SwitchLimit::Clock::time_point started);
    // Whether this start-up is one that leaves the second owner's devices be.
    bool keepsOwnedDevices() const { return ownership_ == Ownership::ByExpander && startedUp_; }

    std::unique_ptr<I2cBus> parallelPortBus_;  // none on another bus
    I2cTransactions& bus_;
    RelayBank relays_;
    AnalogConverters converters_;
    Ownership ownership_ = Ownership::Console;
    bool startedUp_ = false;
    SwitchLimit limit_;
    // Who sent each waiting command.
    std::map<int16_t, ChangeSource> waitingAsked_;
    std::function<SwitchLimit::Clock::time_point()> clock_ = [] { return SwitchLimit::Clock::now(); };
    mutable std::vector<HardwareListener*> listeners_;
    ChangeSource asking_ = ChangeSource::Console;
    // What the listeners were last told, indexed as the tables are.
    std::array<int16_t, RelayBank::kChannels + 1> toldRelays_{};
    std::array<int16_t, AnalogConverters::kDacSettings + 1> toldDac_{};
    std::array<int16_t, AnalogConverters::kChips + 1> toldOutputs_{};
    std::array<int16_t, AnalogConverters::kInputsPerConverter * AnalogConverters::kChips + 1> toldInputs_{};
    // Each chip's answer at its last transaction: the expanders, the DACs,
    // then the converters.
    std::array<std::optional<bool>, RelayBank::kExpanders + 2 * AnalogConverters::kChips> chipAnswers_{};
};

// What a person reads when `device` left a transaction unacknowledged:
// "DEVICE did not answer: is the board connected and powered?", with
// `consequence` before the question when given ("expander 0x74 did not
// answer: relay 20 stays OFF; is the board connected and powered?").
std::string didNotAnswer(const std::string& device, const std::string& consequence = {});

}  // namespace velmora::hardware
