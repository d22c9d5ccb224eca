#pragma once

#include "hardware/AnalogConverters.h"
#include "hardware/Hardware.h"
#include "hardware/RelayBank.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

// What MQTT owns and a power cut would lose: channels 17-64, the 32 DAC
// settings and the 4 analog outputs.
struct PowerOnState {
    static constexpr int kFirstChannel = hardware::Hardware::kFirstOwnedChannel;
    static constexpr int kChannels = hardware::RelayBank::kChannels - kFirstChannel + 1;
    static constexpr int kDacSettings = hardware::AnalogConverters::kDacSettings;
    static constexpr int kOutputs = hardware::AnalogConverters::kChips;

    // relays[0] is channel 17.
    std::array<bool, kChannels> relays{};
    std::array<int16_t, kDacSettings> dac{};
    std::array<int16_t, kOutputs> outputs{};

    // What the hardware's tables hold.
    static PowerOnState of(const hardware::Hardware& hardware);
    bool operator==(const PowerOnState&) const = default;
};

// The file's bytes, five lines, the last a CRC-32 of the four before it, so
// that a byte changed within the values is seen as well:
//
//   velmora power-on state 1
//   relays 17-64 000100000000000000000000000000000000000000000000
//   dac 1-32 0 0 0 0 42 0 ...
//   analog-out 1-4 0 0 0 0
//   crc32 8 lowercase hex digits
std::string formatPowerOnState(const PowerOnState& state);

// Taken only as formatPowerOnState writes it, byte for byte; else what was
// wrong, in words for the line that says so ("dac: setting 5 is 64, outside 0-63").
struct ParsedPowerOnState {
    std::optional<PowerOnState> state;
    std::string problem;  // empty when taken
};
ParsedPowerOnState parsePowerOnState(std::string_view bytes);

// The state file in a state directory.
std::filesystem::path powerOnStateFile(const std::filesystem::path& directory);

// The file read and parsed. `missing` when there is none; otherwise a file
// that cannot be read or taken has its problem.
struct ReadPowerOnState {
    std::optional<PowerOnState> state;
    bool missing = false;
    std::string problem;
};
ReadPowerOnState readPowerOnState(const std::filesystem::path& file);

// Written so that the file is always a whole state, the old or the new one,
// whenever the power goes: a temporary file in the same directory, synced,
// renamed over the file, the directory synced. Empty on success, else what
// failed ("cannot write /var/lib/velmora/.power-on-state.Xa3f1q: No space left on device").
std::string writePowerOnState(const std::filesystem::path& directory, const PowerOnState& state);

// Whether a file can be made in `directory` (one is made and removed):
// empty, else why not ("No such file or directory").
std::string checkWritable(const std::filesystem::path& directory);

}  // namespace velmora::app
