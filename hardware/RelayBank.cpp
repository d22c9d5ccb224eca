/*
 * Switches and reads relays through port expanders, where a pin pulled low means a channel on. A
 * transaction the expander acknowledges updates its state byte, then the channel table derived
 * from it, then calls the hook; an unacknowledged one leaves both tables alone. Switching one
 * channel rewrites its expander's whole byte from the stored state, so a stale state byte would
 * move the neighbouring relays too.
 */
#include "hardware/RelayBank.h"

#include "hardware/BitString.h"
#include "hardware/RangeCheck.h"

namespace velmora::hardware {

namespace {

void requireExpander(int16_t expander, const char* operation) {
    requireInRange(expander, 0, RelayBank::kExpanders - 1, operation, "expander");
}

// Switching passes 1 as the lowest; ChannelState also accepts index 0, which refreshChannels never
// fills.
void requireChannel(int16_t channel, int16_t lowest, const char* operation) {
    requireInRange(channel, lowest, RelayBank::kChannels, operation, "channel");
}

// Channel 20 is bit 3 of expander 2: 19 / 8 = 2, 19 % 8 = 3. Channel 0 has to be refused
// beforehand, as its bit would come out as -1.
int16_t expanderOf(int16_t channel) { return static_cast<int16_t>((channel - 1) / RelayBank::kChannelsPerExpander); }
int16_t bitOf(int16_t channel) { return static_cast<int16_t>((channel - 1) % RelayBank::kChannelsPerExpander); }

}  // namespace

RelayBank::RelayBank(I2cTransactions& bus) : bus_(bus) {}

// With mask 0x0F, state 0x33 goes out as 0xCC | 0x0F = 0xCF, and the stored state becomes 0x30
// plus the old low four bits.
void RelayBank::Port_Write(int16_t expander, int16_t state) {
    requireExpander(expander, "Port_Write");
    requireInRange(state, 0, 255, "Port_Write", "state");
    const auto i = static_cast<std::size_t>(expander);
    // Mask bits go out as 1 (released) whatever the state.
    const auto busByte = static_cast<int16_t>(Bin_Invert(state) | PortInputMask_[i]);
    const int16_t data[] = {busByte};
    lastWriteAnswered_ = bus_.write(PortAddr_[i], data);
    if (!lastWriteAnswered_) {
        return;  // the pins are as they were, so is the state
    }
    // Bits under the mask keep the state they had.
    PortState_[i] = static_cast<int16_t>(Bin_Invert(busByte) | (PortInputMask_[i] & PortState_[i]));
    refreshChannels(expander);
}

void RelayBank::Port_Read(int16_t expander) {
    requireExpander(expander, "Port_Read");
    const auto i = static_cast<std::size_t>(expander);
    int16_t pins[1] = {};
    if (!bus_.read(PortAddr_[i], pins)) {
        return;  // nobody drove SDA: the byte is no pin levels
    }
    PortState_[i] = Bin_Invert(pins[0]);  // a pin pulled low is a channel on
    refreshChannels(expander);
}

// The bit string starts with the highest bit, so bit k is at 7 - k: for expander 2, bit 3 is
// bits[4] and lands in channel 20.
void RelayBank::refreshChannels(int16_t expander) {
    const std::string bits = Bin_FromByte(PortState_[static_cast<std::size_t>(expander)]);
    for (int k = 0; k < 8; ++k) {
        ChannelState_[static_cast<std::size_t>(8 * expander + k + 1)] =
            bits[static_cast<std::size_t>(7 - k)] == '1' ? 1 : 0;
    }
    // Called last, so the hook finds the state byte and all eight channels already updated.
    if (answered_) {
        answered_(expander);
    }
}

void RelayBank::Port_ReadAll() {
    for (int16_t i = 0; i < kExpanders; ++i) {
        Port_Read(i);
    }
}

void RelayBank::Port_Clear(int16_t expander) { Port_Write(expander, 0); }

void RelayBank::Port_ClearAll() {
    for (int16_t i = 0; i < kExpanders; ++i) {
        if (!kept_[static_cast<std::size_t>(i)]) {
            Port_Clear(i);
        }
    }
}

// The mask must be 0 for the clear, or masked bits would keep their old state in the table. It
// then becomes 255, so until it is lowered again a Port_Write releases every pin and leaves the
// stored state unchanged.
void RelayBank::Port_InitAll() {
    for (int16_t i = 0; i < kExpanders; ++i) {
        const auto e = static_cast<std::size_t>(i);
        if (kept_[e]) {
            continue;
        }
        PortInputMask_[e] = 0;
        Port_Clear(i);
        PortInputMask_[e] = 255;
        Port_Read(i);
    }
}

// Masks drop before the clear so that it reaches every bit; kept expanders retain their mask and
// get no write.
void RelayBank::Port_ResetAll() {
    for (std::size_t e = 0; e < kExpanders; ++e) {
        if (!kept_[e]) {
            PortInputMask_[e] = 0;
        }
    }
    Port_ClearAll();
}

void RelayBank::Channel_On(int16_t channel) {
    requireChannel(channel, 1, "Channel_On");
    const int16_t expander = expanderOf(channel);
    const int16_t mask = Bin_ShiftLeft(1, bitOf(channel));
    Port_Write(expander, static_cast<int16_t>(PortState_[static_cast<std::size_t>(expander)] | mask));
}

void RelayBank::Channel_Off(int16_t channel) {
    requireChannel(channel, 1, "Channel_Off");
    const int16_t expander = expanderOf(channel);
    // For channel 20 the mask is 0xF7, which clears bit 3 and preserves the other seven.
    const int16_t mask = Bin_Invert(Bin_ShiftLeft(1, bitOf(channel)));
    Port_Write(expander, static_cast<int16_t>(PortState_[static_cast<std::size_t>(expander)] & mask));
}

int16_t RelayBank::PortAddr(int16_t expander) const {
    requireExpander(expander, "PortAddr");
    return PortAddr_[static_cast<std::size_t>(expander)];
}

void RelayBank::setPortAddr(int16_t expander, int16_t address) {
    requireExpander(expander, "setPortAddr");
    requireByte(address, "setPortAddr");
    PortAddr_[static_cast<std::size_t>(expander)] = address;
}

int16_t RelayBank::PortInputMask(int16_t expander) const {
    requireExpander(expander, "PortInputMask");
    return PortInputMask_[static_cast<std::size_t>(expander)];
}

void RelayBank::setPortInputMask(int16_t expander, int16_t mask) {
    requireExpander(expander, "setPortInputMask");
    requireByte(mask, "setPortInputMask");
    PortInputMask_[static_cast<std::size_t>(expander)] = mask;
}

int16_t RelayBank::PortState(int16_t expander) const {
    requireExpander(expander, "PortState");
    return PortState_[static_cast<std::size_t>(expander)];
}

int16_t RelayBank::ChannelState(int16_t channel) const {
    requireChannel(channel, 0, "ChannelState");
    return ChannelState_[static_cast<std::size_t>(channel)];
}

// Only the clear, init and reset loops skip a kept expander; Port_ReadAll and single-channel
// switching still reach it.
void RelayBank::setKept(int16_t expander, bool kept) {
    requireExpander(expander, "setKept");
    kept_[static_cast<std::size_t>(expander)] = kept;
}

bool RelayBank::kept(int16_t expander) const {
    requireExpander(expander, "kept");
    return kept_[static_cast<std::size_t>(expander)];
}

}  // namespace velmora::hardware
