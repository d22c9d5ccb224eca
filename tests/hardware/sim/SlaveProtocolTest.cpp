/*
 * Checks how the simulated devices behave on the I2C lines, down to single SCL edges. A master
 * that sets SCL and SDA itself talks to the board, and the tests then compare what it sees on SDA
 * with the board's latches, DAC outputs, transaction log and recorded faults. Whole transfers go
 * through write and read; where the moment of an edge matters, a test opens with start, sends bits
 * or line levels by hand and closes with stop. Both sides can pull SDA low, so the master has to
 * let go of it before its level says anything about a device.
 */
#include "hardware/sim/SimulatedBoard.h"
#include "tests/hardware/sim/LineMaster.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::hardware {
namespace {

using testing::LineMaster;

class SlaveProtocol : public ::testing::Test {
protected:
    SimulatedBoard board;
    // Works on the board above, so it has to be declared after it.
    LineMaster master{board};

    // The first seven bits of an address, leaving SCL low.
    void sendSevenBits(uint8_t byte) {
        // Stops before bit 0, so the caller can make the eighth clock edge by edge. For 0x70 the
        // bits sent are 0, 1, 1, 1, 0, 0, 0.
        for (int bit = 7; bit >= 1; --bit) {
            master.sendBit(((byte >> bit) & 1) != 0);
        }
    }
};

TEST_F(SlaveProtocol, AcknowledgeHoldsSdaLowFromTheEighthFallingEdgeToTheNinth) {
    master.start();
    sendSevenBits(0x70);
    // The arguments are SCL, then SDA. With SDA let go by the master, a low level here could come
    // only from a device.
    master.lines(false, true);
    EXPECT_TRUE(master.sda()) << "nobody pulls SDA before the eighth bit is in";
    master.lines(false, false);
    master.lines(true, false);   // eighth bit, a 0
    master.lines(false, false);  // its falling edge
    master.lines(false, true);   // master lets go
    EXPECT_FALSE(master.sda()) << "acknowledge from the falling edge after the eighth bit";
    master.lines(true, true);
    EXPECT_FALSE(master.sda()) << "acknowledge through the ninth clock";
    master.lines(false, true);
    EXPECT_TRUE(master.sda()) << "released at the ninth falling edge";
    master.stop();
}

TEST_F(SlaveProtocol, AnAddressNoDeviceHasIsNotAcknowledged) {
    // One result for the address and one for the data byte. The two missing acknowledges still
    // make a single fault.
    EXPECT_EQ(master.write(0x20, {0x55}), (std::vector<bool>{false, false}));
    ASSERT_EQ(board.busFaults().size(), 1u);
    EXPECT_EQ(board.busFaults()[0].kind, BusFaultKind::NoDeviceAnswered);
}

TEST_F(SlaveProtocol, ReadPutsEachBitOutAfterSclFallsAndReleasesSdaForTheMastersAcknowledge) {
    // Channel n is pin n - 1, and a pin held low reads as 0: 0xFF less 0x01, 0x02, 0x08, 0x10 and
    // 0x40 leaves 0xA4.
    for (int channel : {1, 2, 4, 5, 7}) {  // pins 0, 1, 3, 4, 6 low: 0xA4
        board.holdPinLow(channel, true);
    }
    master.start();
    ASSERT_TRUE(master.send(0x71));
    for (int bit = 7; bit >= 0; --bit) {
        const bool level = ((0xA4 >> bit) & 1) != 0;
        EXPECT_EQ(master.sda(), level) << "bit " << bit << " on SDA while SCL is low";
        // The master keeps SDA released through the whole clock, so both checks see the device's
        // level and not its own.
        master.lines(true, true);
        EXPECT_EQ(master.sda(), level) << "bit " << bit << " held while SCL is high";
        master.lines(false, true);
    }
    EXPECT_TRUE(master.sda()) << "SDA released after the eighth bit";
    master.sendBit(true);  // not acknowledged
    master.stop();
    ASSERT_EQ(board.transactions().size(), 1u);
    EXPECT_EQ(board.transactions()[0].bytes, (std::vector<BusByte>{{0xA4, false}}));
}

TEST_F(SlaveProtocol, AfterANotAcknowledgeTheDeviceSendsNothingMore) {
    // With all pins low a second byte from the device would be 0x00 again, so the 0xFF below can
    // come only from a released line.
    for (int channel = 1; channel <= 8; ++channel) {
        board.holdPinLow(channel, true);
    }
    master.start();
    ASSERT_TRUE(master.send(0x71));
    EXPECT_EQ(master.receive(false), 0x00);
    EXPECT_EQ(master.receive(false), 0xFF) << "SDA floats high after the not-acknowledge";
    master.stop();
}

TEST_F(SlaveProtocol, EachAcknowledgedReadByteSamplesThePinsAgain) {
    master.start();
    ASSERT_TRUE(master.send(0x73));
    // The byte is taken bit by bit to stop before the ninth clock, which leaves room to change a
    // pin between the last data bit and the acknowledge.
    int first = 0;
    for (int bit = 0; bit < 8; ++bit) {
        first = (first << 1) | (master.receiveBit() ? 1 : 0);
    }
    EXPECT_EQ(first, 0xFF);
    // Channel 9 is pin 0 of the second expander, which turns 0xFF into 0xFE.
    board.holdPinLow(9, true);
    master.sendBit(false);  // acknowledge: the next byte is taken from the pins now
    EXPECT_EQ(master.receive(false), 0xFE);
    master.stop();
}

TEST_F(SlaveProtocol, StopInsideADataByteLeavesTheLatchAsItWas) {
    master.start();
    ASSERT_TRUE(master.send(0x70));
    // Four zeros would show in the latch, which starts at 0xFF, if bits were taken over before the
    // byte is complete.
    for (int bit = 0; bit < 4; ++bit) {
        master.sendBit(false);
    }
    master.stop();
    EXPECT_EQ(board.expanderLatch(0), 0xFF);
    ASSERT_EQ(board.busFaults().size(), 1u);
    EXPECT_EQ(board.busFaults()[0].kind, BusFaultKind::ByteCutShort);

    // A full write after the broken one shows that the half byte does not linger in the device.
    EXPECT_EQ(master.write(0x70, {0x3C}), (std::vector<bool>{true, true}));
    EXPECT_EQ(board.expanderLatch(0), 0x3C);
}

TEST_F(SlaveProtocol, RepeatedStartAddressesAnotherDeviceWithoutAStop) {
    master.start();
    ASSERT_TRUE(master.send(0x70));
    ASSERT_TRUE(master.send(0x0F));
    // SDA has to rise while SCL is still low; a rise with SCL high would be a STOP and end the
    // first transaction.
    master.lines(false, true);
    master.lines(true, true);
    master.lines(true, false);  // repeated START
    master.lines(false, false);
    ASSERT_TRUE(master.send(0x73));
    EXPECT_EQ(master.receive(false), 0xFF);
    master.stop();

    // The latch took the byte at its acknowledge, with no STOP between the two addresses.
    EXPECT_EQ(board.expanderLatch(0), 0x0F);
    ASSERT_EQ(board.transactions().size(), 2u);
    EXPECT_FALSE(board.transactions()[0].endedByStop);
    EXPECT_EQ(board.transactions()[1].address, (BusByte{0x73, true}));
    EXPECT_TRUE(board.transactions()[1].endedByStop);
    EXPECT_TRUE(board.busFaults().empty());
}

TEST_F(SlaveProtocol, ASilentDeviceNeitherAcknowledgesNorDrivesSda) {
    // With this pin low an answering device would read 0xFE, so the 0xFF below proves that nothing
    // drives SDA.
    board.holdPinLow(1, true);
    board.setDeviceSilent(0x70, true);
    EXPECT_EQ(master.write(0x70, {0x00}), (std::vector<bool>{false, false}));
    EXPECT_EQ(board.expanderLatch(0), 0xFF);
    EXPECT_EQ(master.read(0x71, 1), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(master.write(0x72, {0x00}), (std::vector<bool>{true, true})) << "the others still answer";

    board.setDeviceSilent(0x70, false);
    EXPECT_EQ(master.read(0x71, 1), (std::vector<uint8_t>{0xFE}));
}

TEST_F(SlaveProtocol, ADeviceSilencedWhileItAcknowledgesLetsGoOfSdaAtOnce) {
    master.start();
    // All eight address bits go out but not the ninth clock, so the expander is left holding its
    // acknowledge.
    for (int bit = 7; bit >= 0; --bit) {
        master.sendBit(((0x70 >> bit) & 1) != 0);
    }
    master.lines(false, true);
    ASSERT_FALSE(master.sda()) << "the expander acknowledges";
    board.setDeviceSilent(0x70, true);
    EXPECT_TRUE(master.sda()) << "a silent device floats SDA high before the next port write";
    master.lines(true, true);
    master.lines(false, true);
    master.stop();
}

TEST_F(SlaveProtocol, SdaStuckLowHidesEveryStartAndReadsAsZero) {
    board.setSdaStuckLow(true);
    // A line stuck low looks like an acknowledge to the master, hence two times true. A START
    // needs SDA to fall, which it cannot do here, so no device takes part and the latch and the
    // log stay untouched.
    EXPECT_EQ(master.write(0x70, {0x00}), (std::vector<bool>{true, true}));
    EXPECT_EQ(master.read(0x71, 1), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(board.expanderLatch(0), 0xFF);
    EXPECT_TRUE(board.transactions().empty());

    board.setSdaStuckLow(false);
    EXPECT_EQ(master.write(0x70, {0x00}), (std::vector<bool>{true, true}));
    EXPECT_EQ(board.expanderLatch(0), 0x00);
}

TEST_F(SlaveProtocol, OctalDacTakesAnInstructionByteThenEightValuesAndRecordsValuesAbove63) {
    // Ten acknowledges: the address, the instruction byte and eight values. Values above 63 keep
    // their low six bits, so 64 gives 0, 100 gives 36 and 255 gives 63.
    EXPECT_EQ(master.write(0x42, {0x00, 1, 2, 3, 63, 64, 100, 0, 255}), std::vector<bool>(10, true));
    const int expected[8] = {1, 2, 3, 63, 0, 36, 0, 63};
    for (int output = 0; output < 8; ++output) {
        EXPECT_EQ(board.dacOutput(1, output), expected[output]) << "output " << output;
        EXPECT_EQ(board.dacOutput(0, output), 0);
    }
    // A fault holds the DAC, the output and the value as it was sent, before it is cut to six
    // bits; 63 is still in range and leaves none.
    EXPECT_EQ(board.dacFaults(), (std::vector<DacFault>{{1, 4, 64}, {1, 5, 100}, {1, 7, 255}}));

    // The low bits of the instruction choose the first output: 5, 6 and 7 take 9, 10 and 11, and
    // 12 goes to output 0.
    EXPECT_EQ(master.write(0x44, {0x05, 9, 10, 11, 12}), std::vector<bool>(6, true));
    EXPECT_EQ(board.dacOutput(2, 5), 9);
    EXPECT_EQ(board.dacOutput(2, 7), 11);
    EXPECT_EQ(board.dacOutput(2, 0), 12) << "auto-increment wraps to output 0";

    EXPECT_EQ(master.read(0x41, 1), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(board.busFaults().back().kind, BusFaultKind::NoDeviceAnswered) << "a DAC has no read mode";
}

}  // namespace
}  // namespace velmora::hardware
