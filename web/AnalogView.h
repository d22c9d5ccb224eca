#pragma once

#include <array>
#include <functional>

namespace velmora::web {

// The analog side as a board that can be read back (the simulated one) has it.
struct AnalogView {
    static constexpr int kChips = 4;
    static constexpr int kOutputsPerChip = 8;
    static constexpr int kConverters = 4;
    std::array<std::array<int, kOutputsPerChip>, kChips> dacOutputs{};
    std::array<int, kConverters> analogOutputs{};
    std::array<bool, kConverters> analogOutputEnabled{};
};
using AnalogReader = std::function<AnalogView()>;

}  // namespace velmora::web
