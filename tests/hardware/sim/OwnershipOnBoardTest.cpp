// Ownership by expander on the simulated board: with a second owner the
// restarts leave channels 17-64, the DACs and the converters alone.

#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;

class OwnershipOnBoard : public ::testing::Test {
protected:
    // Both calls together make up one start-up. The tests repeat the pair to stand for a restart,
    // so what survives depends on the ownership set at that moment.
    void startUp() {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
    }

    SimulatedBoard board;
    Hardware hardware{board, 0ns};
};

TEST_F(OwnershipOnBoard, TheFirstStartUpIsWholeAndLaterOnesWriteOnlyToTheConsolesExpanders) {
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    startUp();
    EXPECT_EQ(board.transactions().size(), 48u) << "the process start-up as ever";

    // These set up state outside the console's channels that differs from what a full start-up
    // leaves, so a restart that touched it would be noticed.
    ASSERT_TRUE(hardware.switchChannel(20, true));
    ASSERT_TRUE(hardware.switchChannel(64, true));
    ASSERT_TRUE(hardware.setDacSetting(5, 42));
    ASSERT_TRUE(hardware.setAnalogOutput(2, 200));
    hardware.relays().Port_ReadAll();
    // Channel 3 belongs to the console and is expected off after the restart, in contrast to
    // channels 20 and 64.
    hardware.relays().Channel_On(3);  // the console's client
    board.clearLog();

    startUp();  // the end of a console connection
    ASSERT_FALSE(board.transactions().empty());
    for (const Transaction& transaction : board.transactions()) {
        const int address = transaction.address.value;
        // 0x70 and 0x72 carry channels 1-16. Reads of the other expanders are permitted because
        // reading does not alter their latches.
        EXPECT_TRUE(transaction.isRead() || address == 0x70 || address == 0x72)
            << "a write to 0x" << std::hex << address;
        // Reads count here too: the DAC and converter address ranges must not appear at all.
        EXPECT_FALSE(address >= 0x40 && address <= 0x47) << "the DACs are the second owner's";
        EXPECT_FALSE(address >= 0x90 && address <= 0x97) << "the converters are the second owner's";
    }
    for (int channel = 1; channel <= 64; ++channel) {
        const bool on = channel == 20 || channel == 64;
        EXPECT_EQ(board.relayOn(channel), on) << channel;
        // The table in memory must agree with the board, or a later switch would write stale bits
        // for the neighbouring channels.
        EXPECT_EQ(hardware.relays().ChannelState(static_cast<int16_t>(channel)), on ? 1 : 0) << channel;
    }
    // Settings count from 1 over all the DACs and the board counts chips and outputs from 0, so
    // setting 5 is output 4 of chip 0.
    EXPECT_EQ(board.dacOutput(0, 4), 42);
    EXPECT_EQ(hardware.converters().DacValue(5), 42);
    EXPECT_EQ(board.analogOutput(1), 200);
    EXPECT_EQ(hardware.converters().AnalogOut(2), 200);
    EXPECT_TRUE(hardware.unansweredDevices().empty());

    // And the second owner goes on from where it was.
    ASSERT_TRUE(hardware.switchChannel(21, true));
    // Channels 20 and 21 share the expander at 0x74, and a write sets all eight of its pins.
    // Channel 20 stays on only if its bit is carried along in that byte.
    EXPECT_TRUE(board.relayOn(20));
    EXPECT_TRUE(board.relayOn(21));
}

TEST_F(OwnershipOnBoard, BackToTheConsoleEveryStartUpIsWholeAgain) {
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    startUp();
    ASSERT_TRUE(hardware.switchChannel(20, true));
    hardware.setOwnership(Hardware::Ownership::Console);
    board.clearLog();
    startUp();
    EXPECT_EQ(board.transactions().size(), 48u);
    // With the console owning everything, the restart also resets channels beyond 16.
    EXPECT_FALSE(board.relayOn(20));
}

TEST_F(OwnershipOnBoard, TheSecondOwnersOperationsRefuseCallersErrorsBeforeAnyTraffic) {
    startUp();
    board.clearLog();
    // Channel, setting and output are all within range in these three calls, so ownership is what
    // they are refused for.
    EXPECT_THROW(hardware.switchChannel(20, true), std::logic_error) << "the console owns everything";
    EXPECT_THROW(hardware.setDacSetting(1, 1), std::logic_error);
    EXPECT_THROW(hardware.setAnalogOutput(1, 1), std::logic_error);
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    EXPECT_THROW(hardware.switchChannel(16, true), std::out_of_range) << "the console's channel";
    EXPECT_THROW(hardware.switchChannel(65, true), std::out_of_range);
    EXPECT_THROW(hardware.setDacSetting(0, 1), std::out_of_range);
    EXPECT_THROW(hardware.setDacSetting(33, 1), std::out_of_range);
    // DAC settings run from 0 to 63, so 64 and -1 are the nearest values outside. Analog outputs
    // take 0 to 255, hence the 256 further down.
    EXPECT_THROW(hardware.setDacSetting(1, 64), std::out_of_range);
    EXPECT_THROW(hardware.setDacSetting(1, -1), std::out_of_range);
    EXPECT_THROW(hardware.setAnalogOutput(0, 1), std::out_of_range);
    EXPECT_THROW(hardware.setAnalogOutput(5, 1), std::out_of_range);
    EXPECT_THROW(hardware.setAnalogOutput(1, 256), std::out_of_range);
    EXPECT_THROW(hardware.readInputs(0), std::out_of_range);
    EXPECT_THROW(hardware.readInputs(5), std::out_of_range);
    // Clearing the log also set this counter back to 0, so the 48 transactions of the start-up do
    // not count here.
    EXPECT_EQ(board.transactionsSeen(), 0u);
    EXPECT_EQ(hardware.converters().DacValue(1), 0);
}

TEST_F(OwnershipOnBoard, AnOperationItsDeviceDidNotAcknowledgeSaysSoAndChangesNoTable) {
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    startUp();
    // A non-zero value is stored while the chip still answers. The failed change to 20 can then be
    // told from a table that was merely reset.
    ASSERT_TRUE(hardware.setDacSetting(9, 10));
    board.setDeviceSilent(0x76, true);
    // 0x42 is the second DAC, with settings 9-16. Likewise 0x76 has channels 25-32, and 0x94 is
    // the third converter, with analog output 3 and inputs 9-12.
    board.setDeviceSilent(0x42, true);
    board.setDeviceSilent(0x94, true);
    EXPECT_FALSE(hardware.switchChannel(30, true));
    EXPECT_EQ(hardware.relays().ChannelState(30), 0);
    EXPECT_FALSE(hardware.setDacSetting(9, 20));
    EXPECT_EQ(hardware.converters().DacValue(9), 10) << "what the chip still holds";
    EXPECT_FALSE(hardware.setAnalogOutput(3, 9));
    EXPECT_EQ(hardware.converters().AnalogOut(3), 0);
    // Input 0 of converter 2 is number 9 in the table: 2 * 4 + 0 + 1.
    board.setAnalogInput(2, 0, 99);
    EXPECT_FALSE(hardware.readInputs(3));
    EXPECT_NE(hardware.converters().AdcValue(9), 99);
    board.setAnalogInput(0, 1, 77);
    // One silent converter does not stop another: input 1 of converter 0 arrives as number 2.
    EXPECT_TRUE(hardware.readInputs(1));
    EXPECT_EQ(hardware.converters().AdcValue(2), 77);
}

}  // namespace
}  // namespace velmora::hardware
