#pragma once

#include "hardware/AnalogConverters.h"

#include <array>
#include <functional>

namespace velmora::web {

// The analog side as a board that can be read back (the simulated one) has it.
struct AnalogView {
    static constexpr int kChips = hardware::AnalogConverters::kChips;
    static constexpr int kOutputsPerChip = hardware::AnalogConverters::kSettingsPerDac;
    static constexpr int kConverters = hardware::AnalogConverters::kChips;
    std::array<std::array<int, kOutputsPerChip>, kChips> dacOutputs{};
    std::array<int, kConverters> analogOutputs{};
    std::array<bool, kConverters> analogOutputEnabled{};
};
using AnalogReader = std::function<AnalogView()>;

}  // namespace velmora::web
