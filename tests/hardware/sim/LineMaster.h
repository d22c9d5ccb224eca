#pragma once

#include "hardware/sim/SimulatedBoard.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velmora::testing {

// A plain I2C master for driving the board line by line, written from the
// bus protocol rather than from the system's primitives: control bit 3 pulls
// SCL low, bit 1 pulls SDA low, status bit 4 reads SDA. No waits.
class LineMaster {
public:
    explicit LineMaster(hardware::SimulatedBoard& board, int16_t base = 0x378)
        : board_(board), status_(static_cast<int16_t>(base + 1)), control_(static_cast<int16_t>(base + 2)) {}

    // true = released (high).
    void lines(bool scl, bool sda) {
        board_.Out32(control_, static_cast<int16_t>(0x04 | (scl ? 0 : 0x08) | (sda ? 0 : 0x02)));
    }
    bool sda() { return (board_.Inp32(status_) & 0x10) != 0; }

    void start() {
        lines(true, true);
        lines(true, false);
        lines(false, false);
    }
    void stop() {
        lines(false, false);
        lines(true, false);
        lines(true, true);
    }

    void sendBit(bool bit) {
        lines(false, bit);
        lines(true, bit);
        lines(false, bit);
    }
    bool receiveBit() {
        lines(false, true);
        lines(true, true);
        const bool bit = sda();
        lines(false, true);
        return bit;
    }

    // Sends a byte and returns whether it was acknowledged.
    bool send(uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            sendBit(((byte >> bit) & 1) != 0);
        }
        return !receiveBit();
    }
    uint8_t receive(bool ack) {
        int byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            byte = (byte << 1) | (receiveBit() ? 1 : 0);
        }
        sendBit(!ack);
        return static_cast<uint8_t>(byte);
    }

    // Whole transactions; `write` returns the acknowledge of every byte sent.
    std::vector<bool> write(uint8_t address, std::initializer_list<uint8_t> data) {
        std::vector<bool> acks;
        start();
        acks.push_back(send(address));
        for (uint8_t byte : data) {
            acks.push_back(send(byte));
        }
        stop();
        return acks;
    }
    std::vector<uint8_t> read(uint8_t address, int count) {
        std::vector<uint8_t> bytes;
        start();
        send(static_cast<uint8_t>(address | 1));
        for (int i = 0; i < count; ++i) {
            bytes.push_back(receive(i + 1 < count));
        }
        stop();
        return bytes;
    }

private:
    hardware::SimulatedBoard& board_;
    int16_t status_;
    int16_t control_;
};

}  // namespace velmora::testing
