#pragma once

#include "hardware/I2cTransactions.h"

#include <array>
#include <cstdint>
#include <functional>

namespace velmora::hardware {

// Four octal 6-bit DACs and four PCF8591 A/D-D/A converters on the bus.
// Chip and converter indexes run 0..3; converter numbers of Adc_SetOutput and
// AnalogOut run 1..4. Tables that count from 1 keep an unused element 0.
//
// A transaction its device did not acknowledge changes no table: the settings
// limited to what a chip got, the analog outputs and the readings stay as they
// were.
//
// An index or number out of range throws std::out_of_range before any bus
// traffic and before any table changes.
class AnalogConverters {
public:
    static constexpr int kChips = 4;
    static constexpr int kSettingsPerDac = 8;
    static constexpr int kDacSettings = kSettingsPerDac * kChips;
    static constexpr int16_t kDacLimit = 63;
    static constexpr int16_t kOutputLimit = 255;  // a converter's analog output code
    static constexpr int kInputsPerConverter = 4;

    explicit AnalogConverters(I2cTransactions& bus);

    void Dac_WriteChip(int16_t chip);
    void Dac_WriteAll();
    void Dac_Reset();
    void Adc_SetOutput(int16_t converterNumber, int16_t value);
    void Adc_ReadChip(int16_t converter);
    void Adc_ReadAll();
    void Adc_ResetOutputs();

    int16_t DacAddr(int16_t chip) const;
    void setDacAddr(int16_t chip, int16_t address);
    // Setting j = 8 * chip + k (k = 1..8); values above 63 are limited when sent.
    int16_t DacValue(int16_t setting) const;
    void setDacValue(int16_t setting, int16_t value);
    int16_t AdcAddr(int16_t converter) const;
    void setAdcAddr(int16_t converter, int16_t address);
    // Input k (0..3) of converter c is reading 4 * c + k + 1.
    int16_t AdcValue(int16_t reading) const;
    int16_t AnalogOut(int16_t converterNumber) const;

    // Whether the converter of the last Adc_ReadChip acknowledged both of its
    // transactions, so that its readings are new.
    bool lastReadAnswered() const { return lastReadAnswered_; }
    // Whether the chip of the last Dac_WriteChip or Adc_SetOutput
    // acknowledged it, so that the tables changed.
    bool lastWriteAnswered() const { return lastWriteAnswered_; }

    // Told after every transaction a chip answered, what its tables hold now:
    // a DAC chip's settings (chip 0..3), a converter's analog output or its
    // inputs (converter number 1..4).
    enum class Part { DacChip, AnalogOutput, Inputs };
    void setAnswered(std::function<void(Part part, int16_t index)> answered) { answered_ = std::move(answered); }

private:
    I2cTransactions& bus_;
    std::array<int16_t, kChips> DacAddr_{};
    std::array<int16_t, kDacSettings + 1> DacValue_{};
    std::array<int16_t, kChips> AdcAddr_{};
    std::array<int16_t, kInputsPerConverter * kChips + 1> AdcValue_{};
    std::array<int16_t, kChips + 1> AnalogOut_{};
    bool lastReadAnswered_ = false;
    bool lastWriteAnswered_ = true;
    std::function<void(Part, int16_t)> answered_;
    void told(Part part, int16_t index) {
        if (answered_) answered_(part, index);
    }
};

}  // namespace velmora::hardware
