/*
 * LineMaster plays I2C sequences on a simulated board, and the tests read back what the board
 * logged about them: transactions, bus faults and DAC faults. Well-formed traffic goes through the
 * master's write and read, while broken sequences are built from single bits and line levels. The
 * log is bounded and can be cleared, whereas device state such as relay latches outlives a
 * clearing. Fault cases each get a new board, so one sequence cannot leave the bus in a state that
 * affects the next.
 */
#include "hardware/sim/SimulatedBoard.h"
#include "tests/hardware/sim/LineMaster.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmora::hardware {
namespace {

using testing::LineMaster;

TEST(BusLog, HoldsEveryTransactionWithItsBytesAcknowledgeBitsAndTimesInOrder) {
    SimulatedBoard board;
    LineMaster master(board);
    // Pin 16 is bit 7 of the second expander, written at 0x72 and read at 0x73, so the released
    // pins read 0x7F instead of 0xFF.
    board.holdPinLow(16, true);
    master.write(0x70, {0x12, 0x34});
    master.read(0x73, 2);

    const auto& log = board.transactions();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, (BusByte{0x70, true}));
    EXPECT_FALSE(log[0].isRead());
    EXPECT_EQ(log[0].bytes, (std::vector<BusByte>{{0x12, true}, {0x34, true}}));
    EXPECT_EQ(log[1].address, (BusByte{0x73, true}));
    EXPECT_TRUE(log[1].isRead());
    // The master acknowledges the first byte and not the last, which is how an I2C reader ends a
    // transfer, so the false flag is no fault.
    EXPECT_EQ(log[1].bytes, (std::vector<BusByte>{{0x7F, true}, {0x7F, false}}));
    EXPECT_LT(log[0].start, log[0].stop);
    EXPECT_LT(log[0].stop, log[1].start);
    EXPECT_LT(log[1].start, log[1].stop);
    EXPECT_TRUE(board.busFaults().empty());
}

TEST(BusLog, ClearLogEmptiesTheLogAndTheFaultsButNotTheDevices) {
    SimulatedBoard board;
    LineMaster master(board);
    master.write(0x70, {0x00});
    master.write(0x30, {});
    // 99 is beyond the DAC's top setting of 63 and leaves a DAC fault, while the write to 0x30
    // before it finds no device and leaves a bus fault.
    master.write(0x40, {0, 99});
    ASSERT_FALSE(board.busFaults().empty());
    ASSERT_FALSE(board.dacFaults().empty());
    board.clearLog();
    EXPECT_TRUE(board.transactions().empty());
    EXPECT_TRUE(board.busFaults().empty());
    EXPECT_TRUE(board.dacFaults().empty());
    // The 0x00 written before the clearing still holds: a low output means relay on.
    EXPECT_TRUE(board.relayOn(1));
    master.write(0x70, {0xFF});
    EXPECT_EQ(board.transactions().size(), 1u);
}

TEST(BusLog, KeepsOnlyTheMostRecentTransactionsSoALongRunDoesNotGrowIt) {
    SimulatedBoard board;
    LineMaster master(board);
    for (std::size_t i = 0; i < kTransactionLogCapacity + 10; ++i) {
        master.write(0x70, {static_cast<uint8_t>(i & 0xFF)});
    }
    const auto& log = board.transactions();
    ASSERT_EQ(log.size(), kTransactionLogCapacity);
    // The running count includes transactions that have already dropped out of the log.
    EXPECT_EQ(board.transactionsSeen(), kTransactionLogCapacity + 10);
    EXPECT_EQ(log.front().bytes[0].value, 10u);  // the first ten fell off
    EXPECT_EQ(log.back().bytes[0].value, (kTransactionLogCapacity + 9) & 0xFF);
}

struct FaultCase {
    const char* sequence;
    std::function<void(LineMaster&)> drive;
    // Compared in order as well as in kind, so the sequence in which faults are found is part of
    // the expectation.
    std::vector<BusFaultKind> faults;
    size_t logged;
};

TEST(BusLog, ReportsBytesCutShortSdaChangesInTheNinthClockAndAddressesNobodyAnswers) {
    using K = BusFaultKind;
    const FaultCase cases[] = {
        {"a complete write", [](LineMaster& m) { m.write(0x72, {0x01}); }, {}, 1},
        {"STOP after three bits of a data byte",
         [](LineMaster& m) {
             m.start();
             m.send(0x72);
             // The address byte was completed, so the transaction is logged although its data byte
             // stops at three of eight bits.
             m.sendBit(true), m.sendBit(false), m.sendBit(true);
             m.stop();
         },
         {K::ByteCutShort},
         1},
        {"a repeated START and a STOP before any address byte is complete",
         [](LineMaster& m) {
             m.start();
             m.lines(false, true);
             m.lines(true, true);
             // SDA falls while SCL is high, a START condition, before eight address bits have
             // passed. The STOP that follows cuts the next attempt short too, giving two faults
             // and no log entry.
             m.lines(true, false);
             m.stop();
         },
         {K::ByteCutShort, K::ByteCutShort},
         0},
        {"address nobody has", [](LineMaster& m) { m.write(0x50, {}); }, {K::NoDeviceAnswered}, 1},
        {"START while the ninth clock is high",
         [](LineMaster& m) {
             m.start();
             // The eight address bits are sent by hand because send would also run the ninth
             // clock, which this case has to disturb.
             for (int bit = 7; bit >= 0; --bit) m.sendBit(((0x50 >> bit) & 1) != 0);
             m.lines(false, true);
             m.lines(true, true);
             // SDA falls during the acknowledge clock. That is reported as an SDA change and also
             // begins a new START, whose missing byte the STOP then cuts short.
             m.lines(true, false);
             m.lines(false, false);
             m.stop();
         },
         {K::NoDeviceAnswered, K::SdaChangedWhileSclHigh, K::ByteCutShort},
         1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        SimulatedBoard board;
        LineMaster master(board);
        c.drive(master);
        std::vector<BusFaultKind> kinds;
        for (const BusFault& f : board.busFaults()) {
            kinds.push_back(f.kind);
            EXPECT_FALSE(f.detail.empty());
        }
        EXPECT_EQ(kinds, c.faults);
        EXPECT_EQ(board.transactions().size(), c.logged);
    }
}

}  // namespace
}  // namespace velmora::hardware
