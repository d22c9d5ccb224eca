#pragma once

#include "hardware/AnalogConverters.h"
#include "hardware/I2cBus.h"
#include "hardware/PortAccess.h"
#include "hardware/RelayBank.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::hardware {

// Everything on the parallel-port bus, and the start-up that brings it to a
// known state: port 0x378, DelayCount 1, all expanders released, every DAC
// setting and analog output 0, all inputs read once (Hw_Setup: 40
// transactions; with the console's Port_ResetAll after it, 48).
class Hardware {
public:
    // The base of the parallel port the start-up selects (interface 1).
    static constexpr int16_t kStartUpPortBase = 0x378;

    explicit Hardware(PortAccess& ports,
                      std::chrono::nanoseconds passTime = I2cBus::kStandardModePass);

    // Fills the address tables, then Hw_Init.
    void Hw_Setup();
    // Select port, set the wait, idle the bus, initialise every device.
    void Hw_Init();
    // Port_ReadAll, then Adc_ReadAll.
    void Hw_ReadAll();

    // One line for each device that left a transaction unacknowledged since
    // the last Hw_Setup (after a start-up: of its 48 transactions), each
    // once, in the order they failed, e.g. "expander 0x72 (channels 9-16) did
    // not answer: is the board connected and powered?". Empty when all answered.
    std::vector<std::string> unansweredDevices() const;

    I2cBus& bus() { return bus_; }
    RelayBank& relays() { return relays_; }
    AnalogConverters& converters() { return converters_; }
    const RelayBank& relays() const { return relays_; }
    const AnalogConverters& converters() const { return converters_; }

private:
    I2cBus bus_;
    RelayBank relays_;
    AnalogConverters converters_;
};

}  // namespace velmora::hardware
