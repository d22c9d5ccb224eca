/*
 * Carries out one parsed command of the page on the hardware and turns the outcome into nothing or
 * a sentence for the viewer. Ownership is looked at first, then the command's kind picks the
 * hardware call. Only when a device did not answer does the code work out which chip that was and
 * read back the value that still stands. No command is kept here between two calls.
 */
#include "web/BoardControls.h"

#include "hardware/Hex.h"

#include <utility>

namespace velmora::web {

namespace {

using hardware::AnalogConverters;
using hardware::Hardware;
using hardware::RelayBank;

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

BoardControls::BoardControls(Hardware& hardware, std::function<void()> commandWaits, Clock clock)
    : hardware_(hardware), commandWaits_(std::move(commandWaits)), clock_(std::move(clock)) {}

bool BoardControls::available() const { return hardware_.ownership() == Hardware::Ownership::ByExpander; }

std::optional<std::string> BoardControls::apply(const BoardCommand& command) {
    if (!available()) {
        return "the console owns every channel, DAC and output: start velmora with --mqtt for the board view to "
               "switch channels 17-64 and set the DACs and outputs";
    }
    // Named, so that it lives until apply() returns: a temporary would end at the semicolon,
    // before the hardware is asked.
    const Hardware::Asking asking(hardware_, hardware::ChangeSource::Page);
    // Neither number nor value is checked here: the ranges a parsed command keeps to, up to 64 and
    // 255, fit into 16 bits.
    const auto number = static_cast<int16_t>(command.number);
    const auto value = static_cast<int16_t>(command.value);
    switch (command.kind) {
    case BoardCommand::Kind::Switch: {
        switch (hardware_.commandChannel(number, value == 1, clock_())) {
        case Hardware::Command::Switched:
        case Hardware::Command::AlreadySo: return std::nullopt;
        case Hardware::Command::Waits:
            if (commandWaits_) {
                commandWaits_();
            }
            return std::nullopt;
        case Hardware::Command::NotAnswered: break;
        }
        // Channels count from 1, expanders from 0: with 8 channels each, relay 20 gives 19 / 8 =
        // 2, the expander of channels 17 to 24.
        const auto expander = static_cast<int16_t>((number - 1) / RelayBank::kChannelsPerExpander);
        return hardware::didNotAnswer(
            "expander " + hardware::hexByte(hardware_.relays().PortAddr(expander)),
            "relay " + std::to_string(number) + " stays " + onOff(hardware_.relays().ChannelState(number) == 1));
    }
    case BoardCommand::Kind::DacSetting: {
        if (hardware_.setDacSetting(number, value)) {
            return std::nullopt;
        }
        const auto chip = static_cast<int16_t>((number - 1) / AnalogConverters::kSettingsPerDac);
        return hardware::didNotAnswer(
            "DAC " + hardware::hexByte(hardware_.converters().DacAddr(chip)),
            "setting " + std::to_string(number) + " stays " + std::to_string(hardware_.converters().DacValue(number)));
    }
    case BoardCommand::Kind::AnalogOutput: {
        if (hardware_.setAnalogOutput(number, value)) {
            return std::nullopt;
        }
        return hardware::didNotAnswer(
            "A/D converter " + hardware::hexByte(hardware_.converters().AdcAddr(static_cast<int16_t>(number - 1))),
            "analog output " + std::to_string(number) + " stays " +
                std::to_string(hardware_.converters().AnalogOut(number)));
    }
    }
    // Reached only by a kind outside the three enumerators.
    return std::nullopt;
}

}  // namespace velmora::web
