/*
 * Runs the chip's side of the bus as a state machine. Rising clocks only sample SDA and count
 * bits; falling clocks change state, call the device and set pull_, so SDA changes while SCL is
 * low. A START restarts at the address from any state, and a STOP returns to idle.
 */
#include "hardware/sim/I2cSlave.h"

namespace velmora::hardware {

void I2cSlave::setSilent(bool silent) {
    silent_ = silent;
    if (silent) {
        // Once silence ends, the chip stays idle until the next START.
        state_ = State::Idle;
        pull_ = false;
    }
}

void I2cSlave::onStart() {
    if (silent_) {
        return;
    }
    state_ = State::Address;
    pull_ = false;
    bits_ = 0;
    shift_ = 0;
}

void I2cSlave::onStop() {
    state_ = State::Idle;
    pull_ = false;
}

void I2cSlave::onSclRise(bool sda) {
    switch (state_) {
    case State::Address:
    case State::Receive:
        if (bits_ < 8) {
            shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
        }
        ++bits_;
        break;
    case State::Transmit: ++bits_; break;
    case State::MasterAck: masterAcked_ = !sda; break;
    default: break;
    }
}

void I2cSlave::onSclFall() {
    switch (state_) {
    case State::Address:
        // The fall that follows the START itself arrives with bits_ at 0 and is passed over.
        if (bits_ == 8) {
            reading_ = (shift_ & 1) != 0;
            // Bit 0 is the read flag and is masked out: 0x41 matches a device at 0x40 and asks for
            // a read.
            const bool match = (shift_ & 0xFE) == device_.address();
            if (match && (!reading_ || device_.readable())) {
                device_.begin(reading_);
                pull_ = true;
                state_ = State::AddressAck;
            } else {
                state_ = State::Ignore;
            }
        }
        break;
    case State::Receive:
        if (bits_ == 8) {
            // A refused byte leaves SDA released, yet the chip goes on to receive the next one.
            pull_ = device_.write(shift_);
            state_ = State::ReceiveAck;
        }
        break;
    case State::AddressAck:
    case State::ReceiveAck:
        // End of the ninth clock.
        pull_ = false;
        if (state_ == State::AddressAck && reading_) {
            state_ = State::Transmit;
            // The first bit has to be on SDA before the next rising clock, so the byte is fetched
            // on this same fall.
            loadByte();
        } else {
            state_ = State::Receive;
            bits_ = 0;
            shift_ = 0;
        }
        break;
    case State::Transmit:
        if (bits_ == 8) {
            pull_ = false;  // the master's acknowledge slot
            state_ = State::MasterAck;
        } else {
            // Picks the next bit, highest first: with one bit sent, bits_ is 1 and bit 6 goes out.
            // A 0 pulls the line, a 1 releases it.
            pull_ = ((shift_ >> (7 - bits_)) & 1) == 0;
        }
        break;
    case State::MasterAck:
        if (masterAcked_) {
            state_ = State::Transmit;
            loadByte();
        } else {
            state_ = State::Ignore;
        }
        break;
    default: break;
    }
}

void I2cSlave::loadByte() {
    shift_ = device_.read();
    bits_ = 0;
    // Stays false unless the master pulls SDA low in its slot.
    masterAcked_ = false;
    pull_ = (shift_ & 0x80) == 0;
}

}  // namespace velmora::hardware
