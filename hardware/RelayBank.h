#pragma once

#include "hardware/I2cTransactions.h"

#include <array>
#include <cstdint>
#include <functional>

namespace velmora::hardware {

// 64 relay channels on eight PCF8574A expanders, eight channels each: channel
// n is bit (n - 1) mod 8 of expander (n - 1) div 8. States are logical (1 = on);
// on the bus every bit is inverted, so a relay that is on is a pin pulled low.
//
// A write or read that its expander did not acknowledge leaves PortState and
// ChannelState as they were: they always say what the relays are known to be.
//
// An expander that is kept belongs to another owner between start-ups: the
// bank-wide writes (Port_InitAll, Port_ClearAll, Port_ResetAll) pass it by with
// no traffic and no table change, while Port_Write, the channel operations and
// every read still reach it. No expander is kept unless asked.
//
// An expander index outside 0..7, a channel outside 1..64 or a state outside
// 0..255 throws std::out_of_range before any bus traffic and before any table
// changes.
class RelayBank {
public:
    static constexpr int kExpanders = 8;
    static constexpr int kChannelsPerExpander = 8;
    static constexpr int kChannels = kChannelsPerExpander * kExpanders;

    explicit RelayBank(I2cTransactions& bus);

    void Port_Write(int16_t expander, int16_t state);
    void Port_Read(int16_t expander);
    void Port_ReadAll();
    void Port_Clear(int16_t expander);
    void Port_ClearAll();
    void Port_InitAll();
    void Port_ResetAll();
    void Channel_On(int16_t channel);
    void Channel_Off(int16_t channel);

    // Bus write address of an expander; the read address is this OR 1.
    int16_t PortAddr(int16_t expander) const;
    void setPortAddr(int16_t expander, int16_t address);

    // Bits sent as 1 (released high, usable as inputs) whatever the state.
    int16_t PortInputMask(int16_t expander) const;
    void setPortInputMask(int16_t expander, int16_t mask);

    // Logical state byte of an expander: bit k is channel 8 * expander + k + 1.
    int16_t PortState(int16_t expander) const;

    // 1 when channel 1..64 is on. Channel 0 exists and always reads 0.
    int16_t ChannelState(int16_t channel) const;

    void setKept(int16_t expander, bool kept);
    bool kept(int16_t expander) const;

    // Whether the expander of the last Port_Write (or channel operation)
    // acknowledged it, so that the tables changed.
    bool lastWriteAnswered() const { return lastWriteAnswered_; }

    // Told the expander after every write or read it answered: its tables
    // hold what it holds now.
    void setAnswered(std::function<void(int16_t expander)> answered) { answered_ = std::move(answered); }

private:
    // ChannelState of the expander's eight channels from the bits of PortState.
    void refreshChannels(int16_t expander);

    I2cTransactions& bus_;
    std::array<int16_t, kExpanders> PortAddr_{};
    std::array<int16_t, kExpanders> PortInputMask_{};
    std::array<int16_t, kExpanders> PortState_{};
    std::array<int16_t, kChannels + 1> ChannelState_{};
    std::array<bool, kExpanders> kept_{};
    bool lastWriteAnswered_ = true;
    std::function<void(int16_t)> answered_;
};

}  // namespace velmora::hardware
