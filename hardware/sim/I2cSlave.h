#pragma once

#include "hardware/sim/I2cDevice.h"

#include <cstdint>

namespace velmora::hardware {

// The I2C interface of one chip, driven by line edges like the silicon:
// - START (SDA falls while SCL is high) and STOP (SDA rises while SCL is high)
//   are seen at any moment and reset the interface;
// - bits are taken on SCL rising edges, most significant first;
// - after an address that matches (and a read address only if the chip is
//   readable) or a data byte the chip accepts, SDA is pulled low from the
//   falling edge after the eighth bit to the next falling edge;
// - on a read each bit goes onto SDA after SCL falls; after the eighth bit SDA
//   is released for the master's acknowledge; after a not-acknowledge the chip
//   sends nothing more until the next START.
// A silent chip (fault injection) never drives SDA and ignores the bus.
class I2cSlave {
public:
    explicit I2cSlave(I2cDevice& device) : device_(device) {}

    // Line edges, as the bus wire sees them.
    void onStart();
    void onStop();
    void onSclRise(bool sda);
    void onSclFall();
    // Between START and STOP only an addressed chip follows the clock.
    bool engaged() const { return state_ != State::Idle && state_ != State::Ignore; }
    bool pullsSdaLow() const { return pull_; }

    void setSilent(bool silent);
    bool silent() const { return silent_; }
    I2cDevice& device() const { return device_; }

private:
    enum class State { Idle, Address, AddressAck, Receive, ReceiveAck, Transmit, MasterAck, Ignore };

    void loadByte();

    I2cDevice& device_;
    State state_ = State::Idle;
    bool pull_ = false;
    bool silent_ = false;
    bool reading_ = false;
    bool masterAcked_ = false;
    int bits_ = 0;
    uint8_t shift_ = 0;
};

}  // namespace velmora::hardware
