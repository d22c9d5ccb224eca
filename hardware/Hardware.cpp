#include "hardware/Hardware.h"

namespace velmora::hardware {

namespace {
constexpr int16_t kInterfaceLpt1 = 1;  // the port at 0x378
constexpr int16_t kStartUpDelayCount = 1;
}  // namespace

Hardware::Hardware(PortAccess& ports, std::chrono::nanoseconds passTime)
    : bus_(ports, passTime), relays_(bus_), converters_(bus_) {}

void Hardware::Hw_Setup() {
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

}  // namespace velmora::hardware
