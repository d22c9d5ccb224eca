#include "hardware/AnalogConverters.h"

#include "hardware/RangeCheck.h"

#include <algorithm>

namespace velmora::hardware {

namespace {

constexpr int16_t kDacInstruction = 0;
constexpr int16_t kOutputEnable = 64;        // 0x40: analog output on, input 0
constexpr int16_t kOutputAutoIncrement = 68; // 0x44: output on, next input per byte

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

AnalogConverters::AnalogConverters(I2cBus& bus) : bus_(bus) {}

void AnalogConverters::Dac_WriteChip(int16_t chip) {
    requireChip(chip, "Dac_WriteChip");
    bus_.I2C_Start();
    bus_.I2C_SendByte(DacAddr_[at(chip)]);
    bus_.I2C_CheckAck();
    bus_.I2C_SendByte(kDacInstruction);
    bus_.I2C_CheckAck();
    for (int k = 1; k <= kSettingsPerDac; ++k) {
        bus_.I2C_SendByte(std::min(DacValue_[at(kSettingsPerDac * chip + k)], kDacLimit));
        bus_.I2C_CheckAck();
    }
    bus_.I2C_Stop();
    if (!bus_.I2C_Acknowledged()) {
        return;
    }
    for (int k = 1; k <= kSettingsPerDac; ++k) {
        int16_t& setting = DacValue_[at(kSettingsPerDac * chip + k)];
        setting = std::min(setting, kDacLimit);  // the table keeps what the chip got
    }
}

void AnalogConverters::Dac_WriteAll() {
    for (int16_t c = 0; c < kChips; ++c) {
        Dac_WriteChip(c);
    }
}

void AnalogConverters::Dac_Reset() {
    for (int j = 1; j <= kSettingsPerDac * kChips; ++j) {
        DacValue_[at(j)] = 0;
    }
    Dac_WriteAll();
}

void AnalogConverters::Adc_SetOutput(int16_t converterNumber, int16_t value) {
    requireConverterNumber(converterNumber, "Adc_SetOutput");
    bus_.I2C_Start();
    bus_.I2C_SendByte(AdcAddr_[at(converterNumber - 1)]);
    bus_.I2C_CheckAck();
    bus_.I2C_SendByte(kOutputEnable);
    bus_.I2C_CheckAck();
    bus_.I2C_SendByte(value);
    bus_.I2C_CheckAck();
    bus_.I2C_Stop();
    if (bus_.I2C_Acknowledged()) {
        AnalogOut_[at(converterNumber)] = value;
    }
}

void AnalogConverters::Adc_ReadChip(int16_t converter) {
    requireConverter(converter, "Adc_ReadChip");
    const int16_t address = AdcAddr_[at(converter)];
    bus_.I2C_Start();
    bus_.I2C_SendByte(address);
    bus_.I2C_CheckAck();
    bus_.I2C_SendByte(kOutputAutoIncrement);
    bus_.I2C_CheckAck();
    bus_.I2C_Stop();
    const bool controlled = bus_.I2C_Acknowledged();

    bus_.I2C_Start();
    bus_.I2C_SendByte(static_cast<int16_t>(address | 1));
    bus_.I2C_CheckAck();
    // The first byte is the conversion made before this read: stale.
    bus_.I2C_ReceiveByte();
    std::array<int16_t, kInputsPerConverter> readings{};
    for (int16_t& reading : readings) {
        bus_.I2C_Ack();
        reading = bus_.I2C_ReceiveByte();
    }
    bus_.I2C_Clock();  // no acknowledge for the last byte
    bus_.I2C_Stop();
    lastReadAnswered_ = controlled && bus_.I2C_Acknowledged();
    if (!lastReadAnswered_) {
        return;  // no conversions, only SDA floating
    }
    for (int k = 0; k < kInputsPerConverter; ++k) {
        AdcValue_[at(kInputsPerConverter * converter + k + 1)] = readings[at(k)];
    }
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
