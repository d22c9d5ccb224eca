#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora::hardware {

// The bus as the chip drivers see it: whole transactions, each from its START
// to its STOP, never interleaved. Addresses are write addresses (the 7-bit
// address in bits 7..1, bit 0 clear), as the address tables hold them; a read
// goes to the address OR 1. Bytes travel as 0..255 in int16_t.
//
// Behind it: the parallel port's bit-banged bus (I2cBus), a Linux I2C adapter
// (I2cDevBus). Both give the same transactions in the same order.
class I2cTransactions {
public:
    virtual ~I2cTransactions() = default;

    // The bus's own part of every start-up, before the first transaction.
    virtual void startUp() = 0;

    // START, the address, `bytes`, STOP. Whether the device acknowledged its
    // address and every byte.
    virtual bool write(int16_t address, std::span<const int16_t> bytes) = 0;
    // START, the read address, bytes.size() bytes with the master's
    // acknowledge after each but the last, STOP. Whether the device
    // acknowledged its address; without, the bytes are no device's.
    virtual bool read(int16_t address, std::span<int16_t> bytes) = 0;

    // Write addresses of the transactions that were not acknowledged, each
    // once, in the order they failed, since the last forgetUnanswered().
    const std::vector<int16_t>& unanswered() const { return unanswered_; }
    void forgetUnanswered() { unanswered_.clear(); }

    // Told after every transaction, right after its STOP: its write address
    // and whether the device acknowledged it whole. One hook; the hardware
    // that drives the bus holds it.
    using Outcome = std::function<void(int16_t address, bool acknowledged)>;
    void setOutcome(Outcome outcome) { outcome_ = std::move(outcome); }

protected:
    // Every backend calls this once per transaction, after its STOP.
    void noteOutcome(int16_t address, bool acknowledged);

private:
    std::vector<int16_t> unanswered_;
    Outcome outcome_;
};

}  // namespace velmora::hardware
