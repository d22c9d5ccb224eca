#include "hardware/Hardware.h"

#include <cstdio>

namespace velmora::hardware {

namespace {
constexpr int16_t kInterfaceLpt1 = 1;  // the port at 0x378
constexpr int16_t kStartUpDelayCount = 1;

std::string hexByte(int16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

std::string range(const char* what, int first, int count) {
    return std::string(what) + " " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}
}  // namespace

Hardware::Hardware(PortAccess& ports, std::chrono::nanoseconds passTime)
    : bus_(ports, passTime), relays_(bus_), converters_(bus_) {}

void Hardware::Hw_Setup() {
    bus_.forgetUnanswered();
    for (int16_t i = 0; i < AnalogConverters::kChips; ++i) {
        converters_.setDacAddr(i, static_cast<int16_t>(0x40 + 2 * i));
        converters_.setAdcAddr(i, static_cast<int16_t>(0x90 + 2 * i));
    }
    for (int16_t i = 0; i < RelayBank::kExpanders; ++i) {
        relays_.setPortAddr(i, static_cast<int16_t>(0x70 + 2 * i));
    }
    Hw_Init();
}

void Hardware::Hw_Init() {
    bus_.I2C_SelectPort(kInterfaceLpt1);
    bus_.setDelayCount(kStartUpDelayCount);
    bus_.I2C_Idle();
    relays_.Port_InitAll();
    converters_.Dac_Reset();
    converters_.Adc_ResetOutputs();
    Hw_ReadAll();
}

void Hardware::Hw_ReadAll() {
    relays_.Port_ReadAll();
    converters_.Adc_ReadAll();
}

std::vector<std::string> Hardware::unansweredDevices() const {
    std::vector<std::string> lines;
    for (const int16_t address : bus_.unanswered()) {
        std::string device = "device " + hexByte(address);
        for (int16_t i = 0; i < RelayBank::kExpanders; ++i) {
            if (relays_.PortAddr(i) == address) {
                device = "expander " + hexByte(address) + " (" + range("channels", 8 * i + 1, 8) + ")";
            }
        }
        for (int16_t c = 0; c < AnalogConverters::kChips; ++c) {
            if (converters_.DacAddr(c) == address) {
                device = "DAC " + hexByte(address) + " (" + range("settings", 8 * c + 1, 8) + ")";
            }
            if (converters_.AdcAddr(c) == address) {
                device = "A/D converter " + hexByte(address) + " (" + range("inputs", 4 * c + 1, 4) +
                         ", output " + std::to_string(c + 1) + ")";
            }
        }
        lines.push_back(device + " did not answer: is the board connected and powered?");
    }
    return lines;
}

}  // namespace velmora::hardware
