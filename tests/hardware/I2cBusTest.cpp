/*
 * Checks the bit-level I2C code by the exact values it writes to and reads from the parallel
 * port's registers. In the control values, 2 pulls SDA low and 8 pulls SCL low, while 4 is set in
 * each expected line state, so 4 means both released, 6 SDA low, 12 SCL low and 14 both low. Tests
 * of single primitives come first, then whole transactions put together from them in the order
 * start, byte, ninth clock, stop. A port has to be selected before any primitive runs.
 */
#include "hardware/I2cBus.h"

#include "hardware/BusWait.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/TransactionDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using testing::PortAccessRecord;
using testing::RecordingPort;
using Writes = std::vector<int16_t>;

// The registers of interface 1, which the fixture selects.
constexpr int16_t kControl = 0x37A;
constexpr int16_t kStatus = 0x379;

class I2cBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a selected port the primitives throw, so the fixture does this for the tests
        // that are not about selection.
        bus.I2C_SelectPort(1);
        bus.setDelayCount(1);
    }
    RecordingPort port;
    I2cBus bus{port, 0ns};
};

TEST(I2cBusSelect, InterfacesZeroOneTwoSelectTheirPortPairsAndOthersAreRefusedKeepingTheLast) {
    RecordingPort port;
    I2cBus bus{port, 0ns};
    const struct {
        int16_t interfaceNumber;
        int16_t status;
        int16_t control;
    } pairs[] = {{0, 0x3BD, 0x3BE}, {1, 0x379, 0x37A}, {2, 0x279, 0x27A}};
    for (const auto& p : pairs) {
        bus.I2C_SelectPort(p.interfaceNumber);
        EXPECT_EQ(bus.StatusPort(), p.status);
        EXPECT_EQ(bus.ControlPort(), p.control);
    }
    // The loop ended on interface 2. Going back to 1 gives the refused numbers below a known pair
    // that must survive them.
    bus.I2C_SelectPort(1);
    for (int16_t bad : {3, -1, 32767}) {
        EXPECT_THROW(bus.I2C_SelectPort(bad), std::invalid_argument) << bad;
        EXPECT_EQ(bus.StatusPort(), 0x379);
        EXPECT_EQ(bus.ControlPort(), 0x37A);
    }
    // Selecting only remembers the port numbers and leaves the lines as they are.
    EXPECT_TRUE(port.accesses().empty());
}

TEST(I2cBusSelect, EveryPrimitiveBeforeAnyPortIsSelectedIsRefusedWithoutTouchingAPort) {
    RecordingPort port;
    I2cBus bus{port, 0ns};
    // Wrapped as callables, so that one loop can demand the same refusal from the whole set.
    const std::vector<std::pair<const char*, std::function<void()>>> primitives = {
        {"Idle", [&] { bus.I2C_Idle(); }},
        {"Start", [&] { bus.I2C_Start(); }},
        {"Stop", [&] { bus.I2C_Stop(); }},
        {"Clock", [&] { bus.I2C_Clock(); }},
        {"CheckAck", [&] { bus.I2C_CheckAck(); }},
        {"Ack", [&] { bus.I2C_Ack(); }},
        {"SendByte", [&] { bus.I2C_SendByte(112); }},
        {"ReceiveByte", [&] { bus.I2C_ReceiveByte(); }},
    };
    for (const auto& [name, call] : primitives) {
        EXPECT_THROW(call(), std::logic_error) << name;
    }
    EXPECT_TRUE(port.accesses().empty());
}

TEST(I2cBusWait, PassCountIsDelayCountPlusOneAndNoneWhenNegative) {
    const struct {
        // The count is wider than the delay value because 32767 + 1 = 32768 does not fit into 16
        // bits.
        int16_t delayCount;
        int passes;
    } cases[] = {{1, 2}, {0, 1}, {-1, 0}, {-32768, 0}, {100, 101}, {32767, 32768}};
    for (const auto& c : cases) {
        EXPECT_EQ(passesFor(c.delayCount), c.passes) << "DelayCount " << c.delayCount;
    }
}

TEST_F(I2cBusTest, FixedPrimitivesWriteTheirLineStatesAndReadNothing) {
    // Start lowers SDA while SCL is high (6) and then SCL (14). Stop goes the other way, releasing
    // SCL (6) before SDA (4). In between, SDA may change only while SCL is low, or a device would
    // take the change for a start or stop.
    const struct {
        const char* name;
        std::function<void()> call;
        Writes writes;
    } cases[] = {
        {"Idle", [&] { bus.I2C_Idle(); }, {4}},           {"Start", [&] { bus.I2C_Start(); }, {6, 14}},
        {"Stop", [&] { bus.I2C_Stop(); }, {14, 6, 4}},    {"Clock", [&] { bus.I2C_Clock(); }, {12, 4, 12}},
        {"Ack", [&] { bus.I2C_Ack(); }, {14, 6, 14, 12}},
    };
    for (const auto& c : cases) {
        port.clearRecord();
        c.call();
        EXPECT_EQ(port.writesTo(kControl), c.writes) << c.name;
        // As many writes as accesses in total means that nothing was read.
        EXPECT_EQ(port.writesTo(kControl).size(), port.accesses().size()) << c.name;
    }
}

TEST_F(I2cBusTest, Sending112ThenTheNinthClockWritesTheBitsMsbFirstAndReadsOnlyTheControlRegister) {
    bus.I2C_SendByte(112);
    bus.I2C_Clock();
    // 112 is 01110000: one group of 14, 6, 14 for the leading 0, three of 12, 4, 12 for the ones,
    // and four of 14, 6, 14 for the zeros. Within a group SCL goes low, high, low while SDA holds
    // the bit.
    const Writes expected = {
        14, 6,  14, 12, 4,  12, 12, 4,  12, 12, 4,  12, 14, 6,
        14, 14, 6,  14, 14, 6,  14, 14, 6,  14, 12, 4,  12,  // ninth clock
    };
    EXPECT_EQ(port.writesTo(kControl), expected);
    // Each bit reads the control register back twice, before its second and third write.
    EXPECT_EQ(port.readsFrom(kControl).size(), 16u);
    for (const auto& a : port.accesses()) {
        EXPECT_EQ(a.port, kControl) << a;
    }
    // The recording port reads back what was last written, so the values read here equal the
    // writes before them.
    const PortAccessRecord firstBit[] = {
        {PortAccessRecord::Kind::Write, kControl, 14}, {PortAccessRecord::Kind::Read, kControl, 14},
        {PortAccessRecord::Kind::Write, kControl, 6},  {PortAccessRecord::Kind::Read, kControl, 6},
        {PortAccessRecord::Kind::Write, kControl, 14},
    };
    for (std::size_t i = 0; i < std::size(firstBit); ++i) {
        EXPECT_EQ(port.accesses()[i], firstBit[i]) << i;
    }
}

// The byte goes out from what the register reads back, not from constants.
TEST(I2cBusSendByte, RewritesTheValueReadBackWithSclReleasedThenPulledLow) {
    // Sets extra bits in whatever is read back, which makes a value derived from the register
    // differ from a fixed one.
    struct OddPort : RecordingPort {
        int16_t Inp32(int16_t p) override { return static_cast<int16_t>(RecordingPort::Inp32(p) | 0xF1); }
    } odd;
    I2cBus oddBus{odd, 0ns};
    oddBus.I2C_SelectPort(1);
    oddBus.I2C_SendByte(128);
    // For the leading 1 of 128: 12 is written and reads back as 0xFD, masking with 7 gives 5,
    // which reads back as 0xF5, and adding 8 gives 0xFD. Fixed line states would have given 12, 4,
    // 12.
    const Writes firstBit = {12, (12 | 0xF1) & 7, (((12 | 0xF1) & 7) | 0xF1) | 8};
    const Writes writes = odd.writesTo(kControl);
    EXPECT_EQ(Writes(writes.begin(), writes.begin() + 3), firstBit);
}

TEST_F(I2cBusTest, SendByteLimitsOutOfRangeValuesLike255AndZero) {
    // Clears the record first, so each value is compared by its own 24 writes.
    auto sent = [&](int16_t value) {
        port.clearRecord();
        bus.I2C_SendByte(value);
        return port.writesTo(kControl);
    };
    Writes ones, zeros;
    for (int i = 0; i < 8; ++i) {
        ones.insert(ones.end(), {12, 4, 12});
        zeros.insert(zeros.end(), {14, 6, 14});
    }
    EXPECT_EQ(sent(255), ones);
    EXPECT_EQ(sent(300), ones);
    EXPECT_EQ(sent(0), zeros);
    EXPECT_EQ(sent(-7), zeros);
}

TEST_F(I2cBusTest, ReceiveByteBuildsTheByteFromStatusBitFourMsbFirst) {
    constexpr int16_t H = RecordingPort::kSdaHigh;
    constexpr int16_t L = RecordingPort::kSdaLow;
    // Eight status values for a byte, highest bit first: H L H L L H L H is 10100101, so 165.
    const struct {
        std::vector<int16_t> status;
        int16_t byte;
    } cases[] = {
        {{H, L, H, L, L, H, L, H}, 165},
        {{H, H, H, H, H, H, H, H}, 255},
        {{L, L, L, L, L, L, L, L}, 0},
        // Only bit 4 counts: other status bits set, bit 4 clear, reads as 0.
        {{0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xFF}, 1},
    };
    for (const auto& c : cases) {
        port.clearRecord();
        for (auto s : c.status) {
            // Queued one at a time in the order in which the eight clocks will take them.
            port.queueStatus({s});
        }
        EXPECT_EQ(bus.I2C_ReceiveByte(), c.byte);
        Writes clocks;
        for (int i = 0; i < 8; ++i) {
            // Two writes for each bit, SCL up and down again. SDA stays released, since the device
            // drives it during a read.
            clocks.insert(clocks.end(), {4, 12});
        }
        EXPECT_EQ(port.writesTo(kControl), clocks);
        EXPECT_EQ(port.readsFrom(kStatus).size(), 8u);
        EXPECT_TRUE(port.readsFrom(kControl).empty());
        // The status is read while SCL is high: between the 4 and the 12.
        EXPECT_EQ(port.accesses()[0].value, 4);
        EXPECT_EQ(port.accesses()[1].port, kStatus);
    }
}

TEST_F(I2cBusTest, AOneByteWriteStartsAndEndsWithBothLinesReleased) {
    bus.I2C_Idle();
    bus.I2C_Start();
    bus.I2C_SendByte(0x70);
    // The ninth clock gives the device its turn to acknowledge. Without it the next byte would
    // begin one clock early.
    bus.I2C_Clock();
    bus.I2C_SendByte(0xFB);
    bus.I2C_Clock();
    bus.I2C_Stop();
    const Writes writes = port.writesTo(kControl);
    // A bus left with a line held low would spoil the start condition of the next transaction.
    EXPECT_EQ(writes.front(), I2cBus::kBothReleased);
    EXPECT_EQ(writes.back(), I2cBus::kBothReleased);
    const auto transactions = testing::decodeTransactions(port.accesses());
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].address, 0x70);
    EXPECT_EQ(transactions[0].bytes, Writes{0xFB});
}

TEST_F(I2cBusTest, CheckAckWritesTheNinthClockAndReadsTheStatusOnceWhileSclIsHigh) {
    // The device acknowledges by pulling SDA low, so a low status bit means true. 0xEF has its
    // other bits set and bit 4 clear, and still counts as an acknowledge.
    const struct {
        int16_t status;
        bool acknowledged;
    } cases[] = {{RecordingPort::kSdaLow, true}, {RecordingPort::kSdaHigh, false}, {0xEF, true}};
    for (const auto& c : cases) {
        port.clearRecord();
        port.queueStatus({c.status});
        EXPECT_EQ(bus.I2C_CheckAck(), c.acknowledged) << c.status;
        const PortAccessRecord expected[] = {
            {PortAccessRecord::Kind::Write, kControl, 12},
            {PortAccessRecord::Kind::Write, kControl, 4},
            {PortAccessRecord::Kind::Read, kStatus, c.status},
            {PortAccessRecord::Kind::Write, kControl, 12},
        };
        // Compares the full list of accesses, so the position of the read between the 4 and the
        // second 12 is checked and not just its number.
        EXPECT_EQ(port.accesses(), std::vector<PortAccessRecord>(std::begin(expected), std::end(expected)));
    }
}

TEST_F(I2cBusTest, ATransactionIsAcknowledgedOnlyWhenItsDeviceAnsweredAndTheUnansweredAreNamedOnce) {
    // The results of the two checks are ignored on purpose: the bus gathers them from the start
    // on, and the answer for the transaction is asked for after the stop.
    const auto write = [&](int16_t address) {
        bus.I2C_Start();
        bus.I2C_SendByte(address);
        bus.I2C_CheckAck();
        bus.I2C_SendByte(0x55);
        bus.I2C_CheckAck();
        bus.I2C_Stop();
        return bus.I2C_Acknowledged();
    };
    bus.I2C_Idle();
    port.setSilent(0x72, true);
    port.setSilent(0x40, true);
    EXPECT_TRUE(write(0x70));
    EXPECT_FALSE(write(0x72));
    // The low bit of 0x41 only says "read", so the device is the silent 0x40, and that is the
    // address noted.
    EXPECT_FALSE(write(0x41)) << "a read address is its device's";
    EXPECT_FALSE(write(0x72));
    EXPECT_TRUE(write(0x70)) << "each transaction starts afresh";
    // In the order of their first failure, with 0x72 listed once although it failed twice.
    EXPECT_EQ(bus.unanswered(), (std::vector<int16_t>{0x72, 0x40}));
    bus.forgetUnanswered();
    EXPECT_TRUE(bus.unanswered().empty());
}

}  // namespace
}  // namespace velmora::hardware
