/*
 * Runs the real Hardware code against the simulated board and checks both ends: what the board saw
 * on its bus and pins, and what the driver reports back. The fixture's tests use a pass time of
 * zero, since they judge data and not timing; they call startUp first, except where a device must
 * fail before it. The timing tests build their own board, some behind a port that adds delays, and
 * ask the board's timing check whether the standard-mode limits held. Relays are active low, so a
 * pin at 0 means a channel that is on.
 */
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// What one transaction of the start-up carries: the address and the data
// bytes (written, or expected back from a read).
struct Expected {
    uint8_t address;
    Bytes bytes;
};

// Converter c's inputs are 16c + 1 .. 16c + 4 in these tests.
int inputCode(int converter, int input) { return 16 * converter + input + 1; }

// The traffic of Hw_Setup, 16 + 4 + 4 + 8 + 8 = 40 transactions, followed by the 8 writes of
// Port_ResetAll. The order matters, as the test compares entry by entry.
std::vector<Expected> startUpTraffic() {
    std::vector<Expected> expected;
    // Each expander is written and read back before the next one is touched; i = 3 gives the
    // addresses 0x76 and 0x77.
    for (int i = 0; i < 8; ++i) {
        expected.push_back({static_cast<uint8_t>(0x70 + 2 * i), {0xFF}});
        expected.push_back({static_cast<uint8_t>(0x71 + 2 * i), {0xFF}});
    }
    for (int c = 0; c < 4; ++c) {
        // An instruction byte of 0, which starts at output 0, and eight zeros for the outputs.
        expected.push_back({static_cast<uint8_t>(0x40 + 2 * c), Bytes(9, 0)});
    }
    for (int c = 0; c < 4; ++c) {
        // A control byte of 64 and an analog output value of 0.
        expected.push_back({static_cast<uint8_t>(0x90 + 2 * c), {64, 0}});
    }
    for (int i = 0; i < 8; ++i) {
        expected.push_back({static_cast<uint8_t>(0x71 + 2 * i), {0xFF}});
    }
    for (int c = 0; c < 4; ++c) {
        // 68 is 64 with the auto-increment bit added, which lets the read that follows step
        // through all four inputs.
        expected.push_back({static_cast<uint8_t>(0x90 + 2 * c), {68}});
        Bytes read{0x80};  // the conversion before: none since power-on
        for (int k = 0; k < 4; ++k) {
            // Converter 2, for example, returns 33, 34, 35 and 36 after the leading 0x80.
            read.push_back(static_cast<uint8_t>(inputCode(c, k)));
        }
        expected.push_back({static_cast<uint8_t>(0x91 + 2 * c), read});
    }
    for (int i = 0; i < 8; ++i) {
        expected.push_back({static_cast<uint8_t>(0x70 + 2 * i), {0xFF}});
    }
    return expected;
}

class StartUpOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        // All sixteen inputs get different values, so a reading stored in the wrong place cannot
        // pass. They have to be set before startUp, because Hw_Setup already reads the converters.
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 4; ++k) {
                board.setAnalogInput(c, k, inputCode(c, k));
            }
        }
    }
    void startUp() {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
    }
    // Channels count from 1, so 0 stands for no relay at all. The board's pins and the driver's
    // own record are both checked, since either could be wrong alone.
    void expectOnlyRelay(int on) {
        for (int channel = 1; channel <= 64; ++channel) {
            EXPECT_EQ(board.relayOn(channel), channel == on) << "relay " << channel;
            EXPECT_EQ(hardware.relays().ChannelState(static_cast<int16_t>(channel)), channel == on ? 1 : 0)
                << "ChannelState " << channel;
        }
    }

    SimulatedBoard board;
    // Uses the board above, so it is declared after it and destroyed before it. The pass time of
    // zero takes the waits out of the bus traffic.
    Hardware hardware{board, 0ns};
};

TEST_F(StartUpOnBoard, LogsTheFortyEightTransactionsInOrderAcknowledgedAsTheBusRequiresWithAllRelaysOff) {
    startUp();
    const auto expected = startUpTraffic();
    const auto& log = board.transactions();
    ASSERT_EQ(log.size(), expected.size());
    ASSERT_EQ(log.size(), 48u);
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("transaction " + std::to_string(i));
        EXPECT_EQ(log[i].address.value, expected[i].address);
        EXPECT_TRUE(log[i].address.acknowledged);
        EXPECT_TRUE(log[i].endedByStop);
        Bytes values;
        for (size_t b = 0; b < log[i].bytes.size(); ++b) {
            values.push_back(log[i].bytes[b].value);
            const bool last = b + 1 == log[i].bytes.size();
            // A master ends a read by not acknowledging its last byte, so that is the one place
            // where false is right; the bytes of a write are all acknowledged.
            EXPECT_EQ(log[i].bytes[b].acknowledged, !(log[i].isRead() && last)) << "byte " << b;
        }
        EXPECT_EQ(values, expected[i].bytes);
    }
    EXPECT_TRUE(board.busFaults().empty());
    EXPECT_TRUE(board.dacFaults().empty());
    expectOnlyRelay(0);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(board.analogOutput(c), 0);
        EXPECT_TRUE(board.analogOutputEnabled(c));
        // 0x44 is the 68 written before the read; nothing sets it back to 64.
        EXPECT_EQ(board.converterControl(c), 0x44) << "the read left auto-increment on";
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(board.dacOutput(c, k), 0);
        }
    }
}

TEST_F(StartUpOnBoard, ChannelOnSwitchesItsOwnRelayAndNoOther) {
    startUp();
    // Every relay is switched off again before the next, so one left on by a wrong bit or expander
    // shows at once.
    for (int16_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE("Channel_On(" + std::to_string(n) + ")");
        hardware.relays().Channel_On(n);
        expectOnlyRelay(n);
        hardware.relays().Channel_Off(n);
        expectOnlyRelay(0);
    }
    EXPECT_TRUE(board.busFaults().empty());
}

TEST_F(StartUpOnBoard, APinPulledLowFromOutsideReadsBackAsThatChannelOn) {
    startUp();
    // Takes in the first and last pins of a port, where a slip by one would land on a neighbouring
    // expander.
    for (int n : {1, 8, 11, 16, 33, 64}) {
        SCOPED_TRACE("pin of channel " + std::to_string(n));
        board.holdPinLow(n, true);
        hardware.relays().Port_ReadAll();
        expectOnlyRelay(n);
        // Released before the next pin is pulled; the Port_ReadAll of the next round then clears
        // this channel in the driver's record.
        board.holdPinLow(n, false);
    }
}

TEST_F(StartUpOnBoard, AdcReadChipReturnsTheInputsSetAfterTheDroppedFirstByte) {
    startUp();
    board.setAnalogInput(2, 0, 200);
    board.setAnalogInput(2, 3, 7);
    hardware.converters().Adc_ReadChip(2);
    // The inputs not set again keep their codes from SetUp, 34 and 35.
    const int expected[] = {200, inputCode(2, 1), inputCode(2, 2), 7};
    for (int k = 0; k < 4; ++k) {
        // Readings count from 1 with four to a converter, so converter 2 holds 9 to 12.
        EXPECT_EQ(hardware.converters().AdcValue(static_cast<int16_t>(9 + k)), expected[k]) << "input " << k;
    }
    for (int16_t reading = 1; reading <= 16; ++reading) {
        // The other converters were not read again and still show their start-up values; reading
        // 13 is converter 3, input 0, with code 49.
        if (reading < 9 || reading > 12) {
            const int c = (reading - 1) / 4;
            EXPECT_EQ(hardware.converters().AdcValue(reading), inputCode(c, (reading - 1) % 4));
        }
    }
}

TEST_F(StartUpOnBoard, ASilentExpanderReadsAsAllChannelsOffAndItsRelaysStayOff) {
    // Address 0x72 is the second expander, with channels 9 to 16. It is silenced before the
    // start-up, so it never answers at all.
    board.setDeviceSilent(0x72, true);
    startUp();
    hardware.relays().Channel_On(9);
    EXPECT_FALSE(board.relayOn(9));
    EXPECT_EQ(hardware.relays().ChannelState(9), 0) << "the write was not acknowledged";
    hardware.relays().Port_ReadAll();
    // With nobody driving SDA the read gives 0xFF, which means all off in active-low terms.
    EXPECT_EQ(hardware.relays().PortState(1), 0);
    int unanswered = 0;
    for (const BusFault& f : board.busFaults()) {
        unanswered += f.kind == BusFaultKind::NoDeviceAnswered;
    }
    EXPECT_EQ(unanswered, 2 + 1 + 1 + 1 + 1);  // init write and read, read-all, reset, Channel_On, read-all
}

TEST_F(StartUpOnBoard, SdaStuckLowReadsEveryExpanderAsAllChannelsOn) {
    startUp();
    board.setSdaStuckLow(true);
    // Drops the start-up's transactions, so the empty log below speaks for Port_ReadAll alone.
    board.clearLog();
    hardware.relays().Port_ReadAll();
    for (int16_t i = 0; i < 8; ++i) {
        // All bits read as 0, which the driver turns into eight channels on, while the relays
        // themselves stay off.
        EXPECT_EQ(hardware.relays().PortState(i), 255);
    }
    EXPECT_TRUE(board.transactions().empty());
    for (int channel = 1; channel <= 64; ++channel) {
        EXPECT_FALSE(board.relayOn(channel));
    }
}

// No phase under its limit (the first one that was, named) and SCL at
// 100 kHz at most.
void expectEveryStandardModeLimitKept(const SimulatedBoard& board) {
    EXPECT_EQ(board.timingViolationCount(), 0u);
    for (const TimingViolation& v : board.timingViolations()) {
        ADD_FAILURE() << nameOf(v.limit) << " " << v.measured.count() << " ns at " << v.time.count();
        break;
    }
    EXPECT_LE(board.maxSclFrequencyHz(), 100'000.0);
}

TEST(BusTimingOnBoard, DefaultPassTimeKeepsEveryStandardModeLimitOverAStartUpAndAThousandToggles) {
    SimulatedBoard board;
    Hardware hardware(board);
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    for (int i = 0; i < 1000; ++i) {
        // Walks through channels 1 to 16 again and again, so a channel is switched on in one round
        // of sixteen and off in the next.
        const auto channel = static_cast<int16_t>(i % 16 + 1);
        hardware.relays().Port_ReadAll();
        if (hardware.relays().ChannelState(channel) == 1) {
            hardware.relays().Channel_Off(channel);
        } else {
            hardware.relays().Channel_On(channel);
        }
    }
    expectEveryStandardModeLimitKept(board);
    // A frequency of 0, with no period measured, would pass the upper limit too; this rules it
    // out.
    EXPECT_GT(board.maxSclFrequencyHz(), 0.0);
    // A pass of the loop costs nine transactions: eight port reads and one write to switch the
    // relay.
    EXPECT_EQ(board.transactionsSeen(), 48u + 1000u * 9u);
    EXPECT_TRUE(board.busFaults().empty());
}

// The board behind a port that takes its time after each write has changed
// the lines, as a system call does on its way back.
class SlowPort : public PortAccess {
public:
    SlowPort(SimulatedBoard& board, std::chrono::nanoseconds cost) : board_(board), cost_(cost) {}
    int16_t Inp32(int16_t port) override { return board_.Inp32(port); }
    void Out32(int16_t port, int16_t value) override {
        board_.Out32(port, value);
        const auto until = std::chrono::steady_clock::now() + cost_;
        // Spins instead of sleeping, because a sleep can last far longer than the few microseconds
        // asked for.
        while (std::chrono::steady_clock::now() < until) {}
    }

private:
    SimulatedBoard& board_;
    std::chrono::nanoseconds cost_;
};

TEST(BusTimingOnBoard, APortCheaperOrDearerThanTheWaitKeepsEveryStandardModeLimit) {
    // Every cost gets a new board, so violations from one cannot be charged to the next.
    for (const auto cost : {200ns, 2000ns, 8000ns}) {
        SCOPED_TRACE("port cost " + std::to_string(cost.count()) + " ns");
        SimulatedBoard board;
        SlowPort port(board, cost);
        Hardware hardware(port);
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        expectEveryStandardModeLimitKept(board);
        EXPECT_EQ(board.transactions().size(), 48u);
    }
}

// The board behind a port whose lines change a varying while after the call
// began (up to 200 ns, in a fixed pattern), as when the thread is held up on
// its way in: the wait counts from the call, so the phases vary with it.
class JitteryPort : public PortAccess {
public:
    explicit JitteryPort(SimulatedBoard& board) : board_(board) {}
    int16_t Inp32(int16_t port) override { return board_.Inp32(port); }
    void Out32(int16_t port, int16_t value) override {
        static constexpr int kDelaysNs[] = {200, 0, 0, 120, 0, 200, 60, 0, 0};
        // The deadline is fixed before the board sees the write, so the delay falls ahead of the
        // line change, the reverse of SlowPort.
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kDelaysNs[next_]);
        // Nine entries used in turn; after index 8 comes 0 again.
        next_ = (next_ + 1) % std::size(kDelaysNs);
        while (std::chrono::steady_clock::now() < until) {}
        board_.Out32(port, value);
    }

private:
    SimulatedBoard& board_;
    std::size_t next_ = 0;
};

TEST(BusTimingOnBoard, APortWhoseLinesChangeLateByAVaryingWhileKeepsEveryStandardModeLimit) {
    SimulatedBoard board;
    JitteryPort port(board);
    Hardware hardware(port);
    // The board gathers violations over all five rounds, and they are checked once at the end.
    for (int i = 0; i < 5; ++i) {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
    }
    expectEveryStandardModeLimitKept(board);
}

TEST(BusTimingOnBoard, PassTimeZeroIsReportedAsViolations) {
    SimulatedBoard board;
    Hardware hardware(board, 0ns);
    hardware.Hw_Setup();
    EXPECT_GT(board.timingViolationCount(), 0u);
    bool high = false;
    bool low = false;
    // Looks for both clock phases, since either one alone could be too short for some other
    // reason.
    for (const TimingViolation& v : board.timingViolations()) {
        high |= v.limit == TimingLimit::High;
        low |= v.limit == TimingLimit::Low;
    }
    EXPECT_TRUE(high && low);
    EXPECT_GT(board.maxSclFrequencyHz(), 100'000.0);
    // Hw_Setup alone, without the 8 writes of Port_ResetAll.
    EXPECT_EQ(board.transactions().size(), 40u) << "the slaves keep up whatever the timing";
}

}  // namespace
}  // namespace velmora::hardware
