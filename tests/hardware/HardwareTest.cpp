/*
 * Checks the start-up of the whole board: which transactions it makes, in which order, and what
 * the relay and converter tables hold afterwards. Each test builds its own Hardware on a recording
 * port, runs Hw_Setup and often Port_ResetAll after it, and then looks at the raw port accesses,
 * the decoded transactions or the tables. The exact counts of writes and reads pin the sequence
 * down, so a change in any bus primitive that the start-up uses shows here too.
 */
#include "hardware/Hardware.h"

#include "tests/support/RecordingPort.h"
#include "tests/support/TransactionDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using testing::decodeTransactions;
using testing::PortAccessRecord;
using testing::RecordingPort;
using testing::Transaction;
using Bytes = std::vector<int16_t>;

// A write with its bytes, or a read of `readCount` bytes.
struct Expected {
    int16_t address;
    Bytes written;
    std::size_t readCount = 0;
};

// A read count of 0 is what marks a write for expectTraffic, so a read has to be expected with at
// least one byte.
Expected write(int16_t address, Bytes bytes) { return {address, std::move(bytes), 0}; }
Expected read(int16_t address, std::size_t count) { return {address, {}, count}; }

void expectTraffic(const std::vector<Transaction>& actual, const std::vector<Expected>& expected) {
    // Stops here on a different count, because the loop indexes both lists by the same number. The
    // assertion leaves just this helper, and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("transaction " + std::to_string(i));
        EXPECT_EQ(actual[i].address, expected[i].address);
        if (expected[i].readCount > 0) {
            EXPECT_TRUE(actual[i].isRead());
            // For a read the number of bytes is compared and not their values, which depend on the
            // state of the port and not on the start-up.
            EXPECT_EQ(actual[i].bytes.size(), expected[i].readCount);
        } else {
            EXPECT_FALSE(actual[i].isRead());
            EXPECT_EQ(actual[i].bytes, expected[i].written);
        }
    }
}

class HardwareTest : public ::testing::Test {
protected:
    RecordingPort port;
    Hardware hardware{port, 0ns};
};

TEST_F(HardwareTest, StartUpIsFortyTransactionsInOrderThenEightWritesForTheReset) {
    std::vector<Expected> expected;
    // Eight expanders at 0x70 to 0x7E: each is written with 255 and read back at the odd address
    // above before the next one has its turn.
    for (int16_t i = 0; i < 8; ++i) {
        expected.push_back(write(static_cast<int16_t>(0x70 + 2 * i), {255}));
        expected.push_back(read(static_cast<int16_t>(0x71 + 2 * i), 1));
    }
    for (int16_t c = 0; c < 4; ++c) {
        expected.push_back(write(static_cast<int16_t>(0x40 + 2 * c), Bytes(9, 0)));
    }
    for (int16_t c = 0; c < 4; ++c) {
        expected.push_back(write(static_cast<int16_t>(0x90 + 2 * c), {64, 0}));
    }
    // The expanders are read a second time, now in one run and after the converters have been
    // zeroed.
    for (int16_t i = 0; i < 8; ++i) {
        expected.push_back(read(static_cast<int16_t>(0x71 + 2 * i), 1));
    }
    for (int16_t c = 0; c < 4; ++c) {
        expected.push_back(write(static_cast<int16_t>(0x90 + 2 * c), {68}));
        expected.push_back(read(static_cast<int16_t>(0x91 + 2 * c), 5));
    }
    // 16 for the expanders, 4 DACs, 4 outputs, 8 reads, and 8 for the analog inputs. This guards
    // the list built above, not the hardware code.
    ASSERT_EQ(expected.size(), 40u);

    hardware.Hw_Setup();
    expectTraffic(decodeTransactions(port.accesses()), expected);

    // Drops the start-up, so that the reset's eight writes are compared alone.
    port.clearRecord();
    hardware.relays().Port_ResetAll();
    std::vector<Expected> reset;
    for (int16_t i = 0; i < 8; ++i) {
        reset.push_back(write(static_cast<int16_t>(0x70 + 2 * i), {255}));
    }
    expectTraffic(decodeTransactions(port.accesses()), reset);
}

TEST_F(HardwareTest, TheFirstPortAccessIsTheIdleStateOnTheControlRegisterOf0x378) {
    hardware.Hw_Setup();
    ASSERT_FALSE(port.accesses().empty());
    // 4 leaves both lines released. The 6 after it pulls SDA low while SCL is still high, which is
    // an I2C start condition.
    EXPECT_EQ(port.accesses()[0], (PortAccessRecord{PortAccessRecord::Kind::Write, 0x37A, 4}));
    EXPECT_EQ(port.accesses()[1], (PortAccessRecord{PortAccessRecord::Kind::Write, 0x37A, 6}))
        << "the first transaction follows the idle write directly";
    for (const auto& a : port.accesses()) {
        // The status register may be read but not written, and no other port may be touched.
        ASSERT_TRUE(a.port == 0x37A || (a.kind == PortAccessRecord::Kind::Read && a.port == 0x379)) << a;
    }
}

TEST_F(HardwareTest, SetupFillsTheAddressTablesSelectsLpt1AndSetsDelayCountOne) {
    hardware.Hw_Setup();
    for (int16_t i = 0; i < 8; ++i) {
        EXPECT_EQ(hardware.relays().PortAddr(i), 0x70 + 2 * i);
    }
    for (int16_t c = 0; c < 4; ++c) {
        EXPECT_EQ(hardware.converters().DacAddr(c), 0x40 + 2 * c);
        EXPECT_EQ(hardware.converters().AdcAddr(c), 0x90 + 2 * c);
    }
    EXPECT_EQ(hardware.bus().StatusPort(), 0x379);
    EXPECT_EQ(hardware.bus().ControlPort(), 0x37A);
    EXPECT_EQ(hardware.bus().DelayCount(), 1);
}

TEST_F(HardwareTest, MasksAreFullAfterSetupAndClearAfterTheResetWithEveryChannelOff) {
    // Inputs count as "on" when low, so each expander's byte of zeros is stored as the state 255.
    port.setStatusDefault(RecordingPort::kSdaLow);  // every pin reads low: all "on"
    hardware.Hw_Setup();
    for (int16_t i = 0; i < 8; ++i) {
        EXPECT_EQ(hardware.relays().PortInputMask(i), 255);
        EXPECT_EQ(hardware.relays().PortState(i), 255) << "what was read";
    }
    // The pins still read low here, yet the states become 0: they come from the reset itself and
    // not from another read.
    hardware.relays().Port_ResetAll();
    for (int16_t i = 0; i < 8; ++i) {
        EXPECT_EQ(hardware.relays().PortInputMask(i), 0);
        EXPECT_EQ(hardware.relays().PortState(i), 0);
    }
    // Channels run from 1 to 64, eight on each expander. Entry 0 can be read as well and stays
    // off.
    for (int16_t n = 0; n <= 64; ++n) {
        EXPECT_EQ(hardware.relays().ChannelState(n), 0) << n;
    }
}

TEST_F(HardwareTest, SetupReadsTheSixteenAnalogInputsLastAndZeroesSettingsAndOutputs) {
    hardware.Hw_Setup();  // SDA high throughout: every byte read is 255
    auto& converters = hardware.converters();
    for (int16_t r = 1; r <= 16; ++r) {
        EXPECT_EQ(converters.AdcValue(r), 255) << r;
    }
    EXPECT_EQ(converters.AdcValue(0), 0);
    for (int16_t j = 0; j <= 32; ++j) {
        EXPECT_EQ(converters.DacValue(j), 0);
    }
    for (int16_t n = 0; n <= 4; ++n) {
        EXPECT_EQ(converters.AnalogOut(n), 0);
    }
}

TEST_F(HardwareTest, StartUpAndResetAre3965ControlWrites) {
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    // One idle write; 48 transactions of 2 writes for the start and 3 for the stop (240); 112
    // bytes sent with 24 for the bits and 3 for the ninth clock (3024); 36 bytes received at 16
    // each (576); then 4 for each of the 16 that the master acknowledges and 3 for each of the 20
    // that end a read (124). Together 3965.
    EXPECT_EQ(port.writesTo(0x37A).size(), 3965u);
}

TEST_F(HardwareTest, ASecondSetupRepeatsTheSameTrafficExactly) {
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    // Leaves a relay switched on, so the second start-up begins from a used state and must still
    // give the same accesses, read values included.
    hardware.relays().Channel_On(3);
    const auto first = port.accesses();
    port.clearRecord();

    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    hardware.relays().Channel_On(3);

    EXPECT_EQ(port.accesses(), first);
}

TEST_F(HardwareTest, TheStartUpNamesEachDeviceThatDidNotAnswerOnceWithWhatItIs) {
    const std::string hint = " did not answer: is the board connected and powered?";
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    EXPECT_TRUE(hardware.unansweredDevices().empty());

    // Silenced out of order on purpose: the list expected below is sorted by kind and then by
    // address, whatever the order here.
    for (int16_t address : {0x7E, 0x42, 0x90, 0x70}) {
        port.setSilent(address, true);
    }
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    // The numbers follow from the position in the address table: 0x7E is expander 7, whose
    // channels start at 7 * 8 + 1 = 57, and 0x42 is DAC 1 with settings from 9. A device that
    // fails in several transactions appears once.
    EXPECT_EQ(hardware.unansweredDevices(), (std::vector<std::string>{
                                                "expander 0x70 (channels 1-8)" + hint,
                                                "expander 0x7e (channels 57-64)" + hint,
                                                "DAC 0x42 (settings 9-16)" + hint,
                                                "A/D converter 0x90 (inputs 1-4, output 1)" + hint,
                                            }));

    port.setSilent(0x70, false);
    // Setup alone has to start the list afresh. Otherwise expander 0x70 would still be named from
    // the earlier run.
    hardware.Hw_Setup();
    EXPECT_EQ(hardware.unansweredDevices().size(), 3u) << "a device that answers again is not named";
}

TEST_F(HardwareTest, EveryByteSentHasItsAcknowledgeReadOnceAndNothingElseChanges) {
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    // 40 + 8 transactions: 48 addresses, plus the data bytes written (8 x 1
    // + 4 x 9 + 4 x 2 + 4 x 1 + 8 x 1); the received bits are read as before.
    const std::size_t sentBytes = 48 + 8 + 36 + 8 + 4 + 8;
    // Two rounds of eight one-byte expander reads and five bytes from each of four converters: 36
    // bytes, 288 bits. With the 112 acknowledges that makes 400 status reads.
    const std::size_t receivedBits = 8 * (8 + 8 + 4 * 5);
    EXPECT_EQ(port.readsFrom(0x379).size(), sentBytes + receivedBits);
    // The same total as in the test of the writes: reading an acknowledge falls inside the ninth
    // clock and adds no write.
    EXPECT_EQ(port.writesTo(0x37A).size(), 3965u);
}

}  // namespace
}  // namespace velmora::hardware
