/*
 * A table of short I2C exchanges checks the simulated PCF8574A expanders and PCF8591 converters
 * against the bytes expected from the real chips. Each case sets outside conditions on the board
 * directly, talks to the chip through LineMaster, and returns what it read from the bus or from
 * the board's own state. One loop runs them all, with a new board for each case because several
 * results depend on the power-on state. A case also fails if its traffic left a bus fault.
 */
#include "hardware/sim/SimulatedBoard.h"
#include "tests/hardware/sim/LineMaster.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmora::hardware {
namespace {

using testing::LineMaster;
using Bytes = std::vector<uint8_t>;

struct DatasheetCase {
    const char* behaviour;
    std::function<Bytes(SimulatedBoard&, LineMaster&)> run;
    Bytes expected;
};

// The codes go to inputs 0, 1, 2 and so on in list order. Both converter and input count from 0
// here.
void setInputs(SimulatedBoard& board, int converter, std::initializer_list<int> codes) {
    int input = 0;
    for (int code : codes) {
        board.setAnalogInput(converter, input++, code);
    }
}

const DatasheetCase kCases[] = {
    {"PCF8574A: after power-on every pin is released and reads 1",
     [](SimulatedBoard&, LineMaster& m) { return m.read(0x7B, 1); },
     {0xFF}},
    {"PCF8574A: a write drives the pins written 0 low, the read returns the pins",
     [](SimulatedBoard&, LineMaster& m) {
         m.write(0x74, {0x5A});
         return m.read(0x75, 1);
     },
     {0x5A}},
    {"PCF8574A: every acknowledged byte of a write sets the latch; the last one stays",
     [](SimulatedBoard& b, LineMaster& m) {
         // Without a STOP between them, 0x00 and then 0xC3 reach the same latch, and the later
         // byte replaces the earlier one.
         m.write(0x70, {0x00, 0xC3});
         return Bytes{b.expanderLatch(0)};
     },
     {0xC3}},
    {"PCF8574A: a released pin pulled low from outside reads 0",
     [](SimulatedBoard& b, LineMaster& m) {
         // Pins count from 1 across the board, so pin 3 is bit 2 of the first expander: 0xFF less
         // 0x04 is 0xFB.
         b.holdPinLow(3, true);
         return m.read(0x71, 1);
     },
     {0xFB}},
    {"PCF8574A: a pin pulled low from outside reads 0 whatever its latch holds",
     [](SimulatedBoard& b, LineMaster& m) {
         b.holdPinLow(64, true);
         m.write(0x7E, {0x0F});
         return Bytes{m.read(0x7F, 1)[0], b.expanderLatch(7)};
     },
     {0x0F, 0x0F}},
    {"PCF8591: the first byte read after power-on is 0x80",
     [](SimulatedBoard& b, LineMaster& m) {
         setInputs(b, 0, {11, 22, 33, 44});
         return m.read(0x91, 1);
     },
     {0x80}},
    {"PCF8591: with auto-increment each byte is the conversion before it: 0x80, then inputs 0..3",
     [](SimulatedBoard& b, LineMaster& m) {
         setInputs(b, 2, {11, 22, 33, 44});
         // 0x44 sets bit 2, auto-increment, and bit 6, analog output enable, and starts at channel
         // 0.
         m.write(0x94, {0x44});
         return m.read(0x95, 5);
     },
     {0x80, 11, 22, 33, 44}},
    {"PCF8591: the first byte of a read is the last conversion of the read before",
     [](SimulatedBoard& b, LineMaster& m) {
         setInputs(b, 1, {11, 22, 33, 44});
         m.write(0x92, {0x44});
         // These four bytes are 0x80, 11, 22 and 33. The conversion of input 3 is left waiting, so
         // the next read begins with 44 and then wraps round to input 0.
         m.read(0x93, 4);
         return m.read(0x93, 3);
     },
     {44, 11, 22}},
    {"PCF8591: without auto-increment every byte converts the channel chosen",
     [](SimulatedBoard& b, LineMaster& m) {
         setInputs(b, 3, {11, 22, 33, 44});
         // 0x42 selects channel 2 with bit 2 clear, so the channel stays put and 33 repeats after
         // the initial 0x80.
         m.write(0x96, {0x42});
         return m.read(0x97, 3);
     },
     {0x80, 33, 33}},
    {"PCF8591: two differential inputs give signed differences",
     [](SimulatedBoard& b, LineMaster& m) {
         setInputs(b, 0, {100, 30, 5, 60});
         // 0x34 selects two differential inputs with auto-increment. The first gives 100 - 30 =
         // 70, the second 5 - 60 = -55, which is 0xC9 in two's complement, and then the first
         // comes round again.
         m.write(0x90, {0x34});
         return m.read(0x91, 4);
     },
     {0x80, 70, 0xC9, 70}},
    {"PCF8591: the byte after the control byte goes to the D/A register; bit 6 enables the output",
     [](SimulatedBoard& b, LineMaster& m) {
         m.write(0x92, {0x40, 0x99});
         // Taken before the second control byte, since that write changes the enable state that is
         // being compared.
         const Bytes enabled{b.analogOutput(1), b.analogOutputEnabled(1)};
         // Bit 6 is now clear, so the output is disabled, but no data byte follows and the D/A
         // register keeps 0x99.
         m.write(0x92, {0x04});
         return Bytes{enabled[0], enabled[1], b.analogOutput(1), b.analogOutputEnabled(1)};
     },
     {0x99, 1, 0x99, 0}},
};

TEST(Datasheet, ExpandersAndConvertersBehaveAsTheirDatasheetsSay) {
    for (const DatasheetCase& c : kCases) {
        SCOPED_TRACE(c.behaviour);
        SimulatedBoard board;
        LineMaster master(board);
        EXPECT_EQ(c.run(board, master), c.expected);
        EXPECT_TRUE(board.busFaults().empty());
    }
}

}  // namespace
}  // namespace velmora::hardware
