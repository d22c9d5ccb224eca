/*
 * Keeps tables of what the DACs and converters hold and carries them over the I2C bus.
 * Dac_WriteChip, Adc_SetOutput and Adc_ReadChip each run their transfer at an address from the
 * address tables, update the value tables once it is acknowledged, and then report through told().
 * The setters change tables without bus traffic, so a new DAC value reaches its chip with the next
 * Dac_WriteChip. The address tables start at 0 and must be filled before the first transfer.
 */
#include "hardware/AnalogConverters.h"

#include "hardware/RangeCheck.h"

#include <algorithm>

namespace velmora::hardware {

namespace {

constexpr int16_t kDacInstruction = 0;
constexpr int16_t kOutputEnable = 64;         // 0x40: analog output on, input 0
constexpr int16_t kOutputAutoIncrement = 68;  // 0x44: output on, next input per byte

void requireChip(int16_t chip, const char* operation) {
    requireInRange(chip, 0, AnalogConverters::kChips - 1, operation, "chip");
}

void requireConverter(int16_t converter, const char* operation) {
    requireInRange(converter, 0, AnalogConverters::kChips - 1, operation, "converter");
}

void requireConverterNumber(int16_t number, const char* operation) {
    requireInRange(number, 1, AnalogConverters::kChips, operation, "converter number");
}

std::size_t at(int index) { return static_cast<std::size_t>(index); }

}  // namespace

AnalogConverters::AnalogConverters(I2cTransactions& bus) : bus_(bus) {}

void AnalogConverters::Dac_WriteChip(int16_t chip) {
    requireChip(chip, "Dac_WriteChip");
    // The instruction byte takes element 0, so k counts the settings both in the message and,
    // offset by 8 * chip, in the table: chip 1 sends settings 9 to 16.
    std::array<int16_t, 1 + kSettingsPerDac> bytes{kDacInstruction};
    for (int k = 1; k <= kSettingsPerDac; ++k) {
        // Limits the copy alone: a 100 goes out as 63, while the table keeps 100 until the chip
        // has acknowledged.
        bytes[at(k)] = std::min(DacValue_[at(kSettingsPerDac * chip + k)], kDacLimit);
    }
    lastWriteAnswered_ = bus_.write(DacAddr_[at(chip)], bytes);
    if (!lastWriteAnswered_) {
        return;
    }
    for (int k = 1; k <= kSettingsPerDac; ++k) {
        int16_t& setting = DacValue_[at(kSettingsPerDac * chip + k)];
        setting = std::min(setting, kDacLimit);  // the table keeps what the chip got
    }
    told(Part::DacChip, chip);
}

// A chip that does not answer does not stop the ones after it. Afterwards lastWriteAnswered()
// tells of the last chip alone.
void AnalogConverters::Dac_WriteAll() {
    for (int16_t c = 0; c < kChips; ++c) {
        Dac_WriteChip(c);
    }
}

void AnalogConverters::Dac_Reset() {
    // Dac_WriteChip sends from the table, so the zeros have to be there first; they stay there
    // whether or not a chip answers.
    for (int j = 1; j <= kSettingsPerDac * kChips; ++j) {
        DacValue_[at(j)] = 0;
    }
    Dac_WriteAll();
}

void AnalogConverters::Adc_SetOutput(int16_t converterNumber, int16_t value) {
    requireConverterNumber(converterNumber, "Adc_SetOutput");
    const int16_t bytes[] = {kOutputEnable, value};
    // The address table counts from 0 and AnalogOut_ from 1: number 2 uses AdcAddr_[1] and
    // AnalogOut_[2].
    lastWriteAnswered_ = bus_.write(AdcAddr_[at(converterNumber - 1)], bytes);
    if (lastWriteAnswered_) {
        AnalogOut_[at(converterNumber)] = value;
        told(Part::AnalogOutput, converterNumber);
    }
}

void AnalogConverters::Adc_ReadChip(int16_t converter) {
    requireConverter(converter, "Adc_ReadChip");
    const int16_t address = AdcAddr_[at(converter)];
    // This control byte contains the output-enable bit 0x40 as well, so reading the inputs does
    // not switch off the output that Adc_SetOutput turned on.
    const int16_t control[] = {kOutputAutoIncrement};
    const bool controlled = bus_.write(address, control);
    // The first byte is the conversion made before this read: stale.
    std::array<int16_t, 1 + kInputsPerConverter> bytes{};
    const bool read = bus_.read(address, bytes);
    // Both transactions count: without the control byte there is no telling which inputs the bytes
    // read belong to.
    lastReadAnswered_ = controlled && read;
    if (!lastReadAnswered_) {
        return;  // no conversions, only SDA floating
    }
    for (int k = 0; k < kInputsPerConverter; ++k) {
        // Input 3 of converter 2 comes from bytes[4] and becomes reading 12.
        AdcValue_[at(kInputsPerConverter * converter + k + 1)] = bytes[at(k + 1)];
    }
    // Outside, converters are numbered from 1, as in Adc_SetOutput.
    told(Part::Inputs, static_cast<int16_t>(converter + 1));
}

void AnalogConverters::Adc_ReadAll() {
    for (int16_t c = 0; c < kChips; ++c) {
        Adc_ReadChip(c);
    }
}

void AnalogConverters::Adc_ResetOutputs() {
    for (int16_t n = 1; n <= kChips; ++n) {
        Adc_SetOutput(n, 0);
    }
}

int16_t AnalogConverters::DacAddr(int16_t chip) const {
    requireChip(chip, "DacAddr");
    return DacAddr_[at(chip)];
}

void AnalogConverters::setDacAddr(int16_t chip, int16_t address) {
    requireChip(chip, "setDacAddr");
    requireByte(address, "setDacAddr");
    DacAddr_[at(chip)] = address;
}

int16_t AnalogConverters::DacValue(int16_t setting) const {
    // Element 0 may be read and stays 0, since setDacValue refuses it and the loops over settings
    // start at 1.
    requireInRange(setting, 0, kSettingsPerDac * kChips, "DacValue", "setting");
    return DacValue_[at(setting)];
}

void AnalogConverters::setDacValue(int16_t setting, int16_t value) {
    requireInRange(setting, 1, kSettingsPerDac * kChips, "setDacValue", "setting");
    DacValue_[at(setting)] = value;
}

int16_t AnalogConverters::AdcAddr(int16_t converter) const {
    requireConverter(converter, "AdcAddr");
    return AdcAddr_[at(converter)];
}

void AnalogConverters::setAdcAddr(int16_t converter, int16_t address) {
    requireConverter(converter, "setAdcAddr");
    requireByte(address, "setAdcAddr");
    AdcAddr_[at(converter)] = address;
}

int16_t AnalogConverters::AdcValue(int16_t reading) const {
    requireInRange(reading, 0, kInputsPerConverter * kChips, "AdcValue", "reading");
    return AdcValue_[at(reading)];
}

int16_t AnalogConverters::AnalogOut(int16_t converterNumber) const {
    requireInRange(converterNumber, 0, kChips, "AnalogOut", "converter number");
    return AnalogOut_[at(converterNumber)];
}

}  // namespace velmora::hardware
