/*
 * Drives the relay bank over a bus on a recording port and checks both ends of a call: the
 * transactions decoded from the port's accesses, and the state, mask and channel tables held in
 * memory. A bit set in the state goes out cleared on the wire, so state 4 is sent as 251. Taking
 * the traffic also empties the record, so the tests call traffic() after their preparation and
 * count only what follows. A call that is refused or not acknowledged has to leave the tables as
 * they were.
 */
#include "hardware/RelayBank.h"
#include "hardware/I2cBus.h"

#include "tests/support/RecordingPort.h"
#include "tests/support/TransactionDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using testing::RecordingPort;
using testing::takeTransactions;
using testing::Transaction;

// A copy of what the bank reports, taken at one moment. The members start at zero, so a plain
// Tables{} is what a bank must look like after a reset. The channel array has 65 entries so that a
// channel's number is its index; entry 0 belongs to no relay.
struct Tables {
    std::array<int16_t, 8> state{};
    std::array<int16_t, 8> mask{};
    std::array<int16_t, 65> channel{};
    // Compares all three arrays, so a single EXPECT_EQ also catches a change to an expander the
    // call had no business with.
    bool operator==(const Tables&) const = default;
};

class RelayBankTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.I2C_SelectPort(1);
        bus.I2C_Idle();
        for (int16_t i = 0; i < 8; ++i) {
            // The step is 2 because the lowest address bit carries the direction: expander 1 is
            // written at 0x72 and read at 0x73, and expander 7 is written at 0x7E.
            relays.setPortAddr(i, static_cast<int16_t>(0x70 + 2 * i));
        }
        // Selecting the port and idling the bus have touched the lines; without this their
        // accesses would count as the first test traffic.
        port.clearRecord();
    }

    Tables tables() const {
        Tables t;
        for (int16_t i = 0; i < 8; ++i) {
            t.state[static_cast<std::size_t>(i)] = relays.PortState(i);
            t.mask[static_cast<std::size_t>(i)] = relays.PortInputMask(i);
        }
        // Starts at 0, not 1: ChannelState accepts 0 and throws from 65 on.
        for (int16_t n = 0; n <= 64; ++n) {
            t.channel[static_cast<std::size_t>(n)] = relays.ChannelState(n);
        }
        return t;
    }

    // The transactions since the last call.
    std::vector<Transaction> traffic() { return takeTransactions(port); }

    // The order of these three matters: the bus is built on the port and the relays on the bus,
    // and members are built in the order they are declared.
    RecordingPort port;
    I2cBus bus{port, 0ns};
    RelayBank relays{bus};
};

// Leaves states on the first and last expander and a mask on another, so that a reset which skips
// a table or stops early is noticed.
TEST_F(RelayBankTest, ResetAllSends255ToEveryExpanderInOrderAndClearsEveryTable) {
    relays.Port_Write(0, 0x5A);
    relays.setPortInputMask(3, 255);
    relays.Port_Write(7, 0x81);
    traffic();

    relays.Port_ResetAll();

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(transactions[static_cast<std::size_t>(i)],
                  (Transaction{static_cast<int16_t>(0x70 + 2 * i), {255}, {true}}));
    }
    EXPECT_EQ(tables(), Tables{});
}

TEST_F(RelayBankTest, ChannelOnAfterResetSendsTheInverseAndChangesOnlyThatChannel) {
    relays.Port_ResetAll();
    traffic();

    // Channel 11 is on expander (11 - 1) / 8 = 1, bit 2. Its state is therefore 4, and 255 - 4 =
    // 251 is sent.
    relays.Channel_On(11);

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].address, 0x72);
    EXPECT_EQ(transactions[0].bytes, std::vector<int16_t>{251});
    Tables expected;
    expected.state[1] = 4;
    expected.channel[11] = 1;
    EXPECT_EQ(tables(), expected);
}

// Takes the channels on both sides of an expander's edge: 8 is the last bit of expander 0 and 9
// the first of expander 1. Channel 64 gives 63 / 8 = 7, address 0x70 + 14 = 0x7E and bit 7.
TEST_F(RelayBankTest, ChannelOnOfEachEdgeChannelAddressesItsExpanderAndBit) {
    const struct {
        int16_t channel;
        int16_t address;
        int16_t sent;
        int16_t state;
    } cases[] = {
        {1, 0x70, 254, 1},    {8, 0x70, 127, 128}, {9, 0x72, 254, 1},
        {16, 0x72, 127, 128}, {17, 0x74, 254, 1},  {64, 0x7E, 127, 128},
    };
    for (const auto& c : cases) {
        // Every case starts from zero. Without the reset, channel 8 would find channel 1 still on
        // and send 255 - 129 = 126 instead of 127.
        relays.Port_ResetAll();
        traffic();
        relays.Channel_On(c.channel);
        const auto transactions = traffic();
        ASSERT_EQ(transactions.size(), 1u) << c.channel;
        EXPECT_EQ(transactions[0].address, c.address) << c.channel;
        EXPECT_EQ(transactions[0].bytes, std::vector<int16_t>{c.sent}) << c.channel;
        const int16_t expander = static_cast<int16_t>((c.channel - 1) / 8);
        EXPECT_EQ(relays.PortState(expander), c.state) << c.channel;
        for (int16_t n = 1; n <= 64; ++n) {
            EXPECT_EQ(relays.ChannelState(n), n == c.channel ? 1 : 0)
                << "channel " << n << " after Channel_On(" << c.channel << ")";
        }
    }
}

TEST_F(RelayBankTest, ChannelsOnTheSameExpanderKeepEachOtherAndOffClearsOnlyItsBit) {
    relays.Port_ResetAll();
    traffic();
    // The steps build on each other without a reset between them. Channel 3 gives state 4, channel
    // 5 adds 16 to make 20, sent as 255 - 20 = 0xEB, and switching 3 off leaves 16, sent as 0xEF.
    const struct {
        bool on;
        int16_t channel;
        int16_t sent;
        int16_t state;
    } steps[] = {
        {true, 3, 0xFB, 4},   {true, 5, 0xEB, 20},
        {false, 3, 0xEF, 16}, {true, 5, 0xEF, 16},  // already on: the same byte again
        {false, 3, 0xEF, 16},                       // already off
    };
    for (const auto& s : steps) {
        s.on ? relays.Channel_On(s.channel) : relays.Channel_Off(s.channel);
        const auto transactions = traffic();
        ASSERT_EQ(transactions.size(), 1u);
        EXPECT_EQ(transactions[0].bytes, std::vector<int16_t>{s.sent});
        EXPECT_EQ(relays.PortState(0), s.state);
    }
    EXPECT_EQ(relays.ChannelState(3), 0);
    EXPECT_EQ(relays.ChannelState(5), 1);
}

TEST_F(RelayBankTest, ReadStoresTheInverseOfThePinsAndRefreshesItsEightChannels) {
    relays.Port_ResetAll();
    relays.Channel_On(1);  // expander 0 must not be touched by a read of 1
    traffic();
    port.queueByte(254);  // pin 0 low

    relays.Port_Read(1);

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].address, 0x73);
    EXPECT_EQ(transactions[0].bytes, std::vector<int16_t>{254});
    // On I2C the receiver leaves the last byte of a read unacknowledged to end it, so false is the
    // normal result here, whereas after a write it means that the device did not answer.
    EXPECT_EQ(transactions[0].sdaLowOnNinth, std::vector<bool>{false});  // no acknowledge
    Tables expected;
    expected.state[0] = 1;
    expected.channel[1] = 1;
    expected.state[1] = 1;
    expected.channel[9] = 1;
    EXPECT_EQ(tables(), expected);
}

// A full mask stops a write from changing the state, but not a read. The level 0x0F is stored as
// 0xF0, which turns on the upper four channels of expander 2, 21 to 24.
TEST_F(RelayBankTest, ReadIgnoresTheMaskAndEveryBitTakesTheLevelRead) {
    relays.setPortInputMask(2, 255);
    port.queueByte(0x0F);
    relays.Port_Read(2);
    EXPECT_EQ(relays.PortState(2), 0xF0);
    for (int16_t n = 17; n <= 24; ++n) {
        EXPECT_EQ(relays.ChannelState(n), n >= 21 ? 1 : 0) << n;
    }
}

TEST_F(RelayBankTest, MaskedBitsAreSentReleasedAndKeepTheirState) {
    relays.Port_Write(2, 0x30);
    relays.setPortInputMask(2, 0xF0);
    traffic();

    // The mask 0xF0 keeps the upper half of the old state, 0x30, and the lower half comes from
    // 0x05, which makes 0x35. On the wire the masked bits go out as ones and the others inverted:
    // 0xFA.
    relays.Port_Write(2, 0x05);

    EXPECT_EQ(traffic()[0].bytes, std::vector<int16_t>{0xFA});
    EXPECT_EQ(relays.PortState(2), 0x35);
    for (int16_t n = 17; n <= 24; ++n) {
        // 0x35: bits 0, 2, 4, 5
        const bool on = n == 17 || n == 19 || n == 21 || n == 22;
        EXPECT_EQ(relays.ChannelState(n), on ? 1 : 0) << n;
    }
}

TEST_F(RelayBankTest, AFullMaskSends255ForEveryStateAndKeepsTheState) {
    relays.Port_Write(4, 0x6C);
    relays.setPortInputMask(4, 255);
    traffic();
    // Goes through all states a write accepts. The ASSERTs in the loop end the test at the first
    // state that fails instead of reporting up to 256 of them.
    for (int s = 0; s <= 255; ++s) {
        relays.Port_Write(4, static_cast<int16_t>(s));
        const auto transactions = traffic();
        ASSERT_EQ(transactions.size(), 1u);
        ASSERT_EQ(transactions[0].bytes, std::vector<int16_t>{255}) << "state " << s;
        ASSERT_EQ(relays.PortState(4), 0x6C) << "state " << s;
    }
}

TEST_F(RelayBankTest, InitAllWritesThenReadsEachExpanderInTurnAndLeavesEveryMaskFull) {
    for (int i = 0; i < 8; ++i) {
        // The reads take these bytes in the order they are queued. Each expander gets a different
        // one, so a level stored under the wrong expander shows: 255 - 3 = 252 has to come back as
        // state 3 on expander 3.
        port.queueByte(static_cast<int16_t>(255 - i));  // expander i reads back 255 - i
    }
    relays.Port_InitAll();

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 16u);
    for (int i = 0; i < 8; ++i) {
        const auto& write = transactions[static_cast<std::size_t>(2 * i)];
        const auto& read = transactions[static_cast<std::size_t>(2 * i + 1)];
        EXPECT_EQ(write.address, 0x70 + 2 * i);
        EXPECT_EQ(write.bytes, std::vector<int16_t>{255});
        EXPECT_EQ(read.address, 0x71 + 2 * i);
        EXPECT_EQ(read.bytes.size(), 1u);
        EXPECT_EQ(relays.PortInputMask(static_cast<int16_t>(i)), 255);
        EXPECT_EQ(relays.PortState(static_cast<int16_t>(i)), i) << "the level read back";
    }
    EXPECT_EQ(relays.ChannelState(0), 0);
}

// Unlike a reset, clearing respects the masks. With state 0xFF and mask 0x0F, writing 0 clears
// only the upper four bits and leaves 0x0F, while the byte sent is still 255.
TEST_F(RelayBankTest, ClearAllWritesZeroStateToEveryExpanderAndLeavesTheMasks) {
    relays.Port_Write(5, 0xFF);
    relays.setPortInputMask(5, 0x0F);
    traffic();
    relays.Port_ClearAll();
    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 8u);
    EXPECT_EQ(transactions[5].bytes, std::vector<int16_t>{255});
    EXPECT_EQ(relays.PortInputMask(5), 0x0F);
    EXPECT_EQ(relays.PortState(5), 0x0F) << "bits under the mask keep their state";
}

TEST_F(RelayBankTest, OutOfRangeChannelsExpandersAndStatesAreRefusedWithoutTrafficOrTableChange) {
    relays.Port_ResetAll();
    relays.Channel_On(12);
    traffic();
    // Channel 12 is on in this copy, so a refused call that cleared the tables would be noticed as
    // well as one that set something.
    const Tables before = tables();
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"Channel_On(0)", [&] { relays.Channel_On(0); }},
        {"Channel_On(65)", [&] { relays.Channel_On(65); }},
        {"Channel_On(-1)", [&] { relays.Channel_On(-1); }},
        {"Channel_Off(0)", [&] { relays.Channel_Off(0); }},
        {"Channel_Off(65)", [&] { relays.Channel_Off(65); }},
        {"Channel_Off(-32768)", [&] { relays.Channel_Off(-32768); }},
        {"Port_Write(-1)", [&] { relays.Port_Write(-1, 1); }},
        {"Port_Write(8)", [&] { relays.Port_Write(8, 1); }},
        {"Port_Write(0, 256)", [&] { relays.Port_Write(0, 256); }},
        {"Port_Write(1, -1)", [&] { relays.Port_Write(1, -1); }},
        {"Port_Read(8)", [&] { relays.Port_Read(8); }},
        {"Port_Read(-1)", [&] { relays.Port_Read(-1); }},
        {"Port_Clear(8)", [&] { relays.Port_Clear(8); }},
        {"setPortInputMask(8)", [&] { relays.setPortInputMask(8, 0); }},
        {"setPortInputMask(0, 256)", [&] { relays.setPortInputMask(0, 256); }},
        {"setPortAddr(-1)", [&] { relays.setPortAddr(-1, 0x70); }},
        {"ChannelState(65)", [&] { relays.ChannelState(65); }},
        {"PortState(8)", [&] { relays.PortState(8); }},
    };
    for (const auto& c : calls) {
        EXPECT_THROW(c.call(), std::out_of_range) << c.what;
        // Looks at the raw port accesses, not at decoded transactions, so even one register write
        // made before the range check fails the test.
        EXPECT_TRUE(port.accesses().empty()) << c.what;
        EXPECT_EQ(tables(), before) << c.what;
    }
    EXPECT_EQ(relays.PortAddr(0), 0x70);
}

TEST_F(RelayBankTest, AnExpanderThatDoesNotAcknowledgeKeepsItsTablesThoughTheTransactionRunsInFull) {
    relays.Port_ResetAll();
    relays.Channel_On(10);  // expander 1 holds 2
    traffic();
    const Tables before = tables();
    port.setSilent(0x72, true);
    // Each byte sent is worked out from the kept state 2. Channel 12 adds 8, giving 10, sent as
    // 0xF5; switching 10 off afterwards sends 0xFF, not 0xF7, because the 8 was never stored.
    const struct {
        const char* what;
        std::function<void()> call;
        Transaction sent;
    } calls[] = {
        {"Channel_On(12)", [&] { relays.Channel_On(12); }, {0x72, {0xF5}, {false}}},
        {"Channel_Off(10)", [&] { relays.Channel_Off(10); }, {0x72, {0xFF}, {false}}},
        {"Port_Write(1, 0xFF)", [&] { relays.Port_Write(1, 0xFF); }, {0x72, {0x00}, {false}}},
        {"Port_Read(1)",
         [&] {
             // Had this level been stored, the state would have become 255.
             port.queueByte(0x00);
             relays.Port_Read(1);
         },
         {0x73, {0x00}, {false}}},
    };
    for (const auto& c : calls) {
        c.call();
        EXPECT_EQ(traffic(), std::vector<Transaction>{c.sent}) << c.what;
        EXPECT_FALSE(bus.I2C_Acknowledged()) << c.what;
        EXPECT_EQ(tables(), before) << c.what;
    }
    // Four calls failed, one of them at the read address 0x73, yet the device is listed once and
    // under its write address.
    EXPECT_EQ(bus.unanswered(), std::vector<int16_t>{0x72}) << "named once";

    port.setSilent(0x72, false);
    // Once the device answers, the write is stored on top of the state kept through the failures:
    // 2 + 8 = 0x0A.
    relays.Channel_On(12);
    EXPECT_TRUE(bus.I2C_Acknowledged());
    EXPECT_EQ(relays.PortState(1), 0x0A);
}

TEST_F(RelayBankTest, ReadAllLeavesOnlyTheSilentExpandersEntriesAsTheyWere) {
    relays.Port_ResetAll();
    relays.Channel_On(3);
    port.setSilent(0x70, true);
    traffic();
    // Low on all eight pins reads as 0, which is stored as 255. That differs from the 4 expander 0
    // holds, so an entry overwritten by mistake would show.
    port.setStatusDefault(RecordingPort::kSdaLow);  // every pin that answers reads low
    relays.Port_ReadAll();
    EXPECT_EQ(relays.PortState(0), 4) << "as it was";
    EXPECT_EQ(relays.ChannelState(3), 1);
    for (int16_t i = 1; i < 8; ++i) {
        EXPECT_EQ(relays.PortState(i), 255) << i;
    }
}

}  // namespace
}  // namespace velmora::hardware
