/*
 * The simulated board is driven through raw port reads and writes, without an I2C master, to pin
 * down how registers map to bus lines. Control writes set SCL and SDA, status reads show SDA, and
 * the data register only stores. Three parallel port bases have registers, but just the one chosen
 * at construction is wired to the bus. The last tests cover refused ports, bases and arguments.
 */
#include "hardware/sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::hardware {
namespace {

TEST(SimulatedBoardPorts, ControlRegisterReadsBackTheLowFourBitsOfTheLastWrite) {
    SimulatedBoard board;
    const struct {
        int16_t written;
        // Bits above the low four are dropped: 0x1C comes back as 0x0C and 0x106 as 0x06.
        int16_t read;
    } cases[] = {
        {0x04, 0x04}, {0x0E, 0x0E}, {0xFF, 0x0F}, {0x1C, 0x0C}, {0x106, 0x06},
    };
    for (const auto& c : cases) {
        board.Out32(0x37A, c.written);
        EXPECT_EQ(board.Inp32(0x37A), c.read) << "written " << c.written;
    }
}

TEST(SimulatedBoardPorts, ControlBitsThreeAndOneDriveSclAndSda) {
    SimulatedBoard board;
    const struct {
        int16_t control;
        bool scl;
        bool sda;
        // Bit 4 of the status follows SDA, so 0x7F turns into 0x6F when SDA is low. SCL does not
        // show in it.
        int16_t status;
    } cases[] = {
        {0x04, true, true, 0x7F},  {0x06, true, false, 0x6F}, {0x0E, false, false, 0x6F},
        {0x0C, false, true, 0x7F}, {0x04, true, true, 0x7F},
    };
    // The rows run in order on one board. From 0x04 to 0x06 SDA falls while SCL is high, and the
    // last row releases both lines again.
    for (const auto& c : cases) {
        board.Out32(0x37A, c.control);
        EXPECT_EQ(board.scl(), c.scl) << "control " << c.control;
        EXPECT_EQ(board.sda(), c.sda) << "control " << c.control;
        EXPECT_EQ(board.Inp32(0x379), c.status) << "control " << c.control;
    }
}

TEST(SimulatedBoardPorts, OnlyThePortCarryingTheBusReachesTheLines) {
    SimulatedBoard board;
    board.Out32(0x27A, 0x06);
    board.Out32(0x3BE, 0x0E);
    EXPECT_TRUE(board.sda());
    EXPECT_TRUE(board.scl());
    board.Out32(0x37A, 0x06);
    // SDA is low at this point, yet the status registers of the two unwired ports still show it
    // high.
    EXPECT_EQ(board.Inp32(0x279), 0x7F);
    EXPECT_EQ(board.Inp32(0x3BD), 0x7F);
    // An unwired port still remembers its own control value.
    EXPECT_EQ(board.Inp32(0x27A), 0x06);

    // With base 0x278 the roles are reversed: the same write to 0x37A now leaves the lines alone.
    SimulatedBoard onLpt2(0x278);
    onLpt2.Out32(0x37A, 0x06);
    EXPECT_TRUE(onLpt2.sda());
    onLpt2.Out32(0x27A, 0x06);
    EXPECT_FALSE(onLpt2.sda());
    EXPECT_EQ(onLpt2.Inp32(0x279), 0x6F);
}

TEST(SimulatedBoardPorts, DataRegisterReadsBackAndLeavesTheBusAlone) {
    SimulatedBoard board;
    board.Out32(0x378, 0xA5);
    EXPECT_EQ(board.Inp32(0x378), 0xA5);
    EXPECT_TRUE(board.sda());
    EXPECT_TRUE(board.transactions().empty());
}

TEST(SimulatedBoardPorts, RegistersOffTheBoardAndUnknownBasesAreRefused) {
    SimulatedBoard board;
    // 0x377 and 0x37B are the direct neighbours of the three registers at 0x378, and 0x3BF follows
    // the last one at 0x3BC.
    for (int16_t port : {int16_t{0}, int16_t{0x377}, int16_t{0x37B}, int16_t{0x3BF}, int16_t{-1}}) {
        EXPECT_THROW(board.Out32(port, 4), std::out_of_range) << port;
        EXPECT_THROW(board.Inp32(port), std::out_of_range) << port;
    }
    EXPECT_THROW(SimulatedBoard{0x300}, std::invalid_argument);
}

TEST(SimulatedBoardPorts, ArgumentsOutOfRangeAreRefusedBeforeAnyChange) {
    SimulatedBoard board;
    EXPECT_THROW(board.relayOn(0), std::out_of_range);
    EXPECT_THROW(board.relayOn(65), std::out_of_range);
    EXPECT_THROW(board.holdPinLow(65, true), std::out_of_range);
    // Expanders, converters and their inputs and outputs count from 0, so 8 and 4 are the first
    // values refused, whereas relays and pins count from 1 to 64.
    EXPECT_THROW(board.expanderLatch(8), std::out_of_range);
    EXPECT_THROW(board.setAnalogInput(4, 0, 1), std::out_of_range);
    EXPECT_THROW(board.setAnalogInput(0, 4, 1), std::out_of_range);
    EXPECT_THROW(board.setAnalogInput(0, 0, 256), std::out_of_range);
    EXPECT_THROW(board.dacOutput(0, 8), std::out_of_range);
    // The number is a valid byte, but no device has this address, hence a different exception
    // type.
    EXPECT_THROW(board.setDeviceSilent(0x50, true), std::invalid_argument);
    for (int channel = 1; channel <= 64; ++channel) {
        EXPECT_FALSE(board.relayOn(channel));
    }
}

}  // namespace
}  // namespace velmora::hardware
