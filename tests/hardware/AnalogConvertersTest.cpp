/*
 * Checks the D/A and A/D converter code by the bus traffic it causes and by the tables it keeps.
 * Calls go through a real I2cBus onto a recording port, whose accesses are decoded back into
 * transactions with address, bytes and acknowledge bits. Received bytes are queued on the port
 * before the read that consumes them. Most cases compare both sides, since what is sent and what
 * is stored can differ: a negative setting goes out as 0 but stays negative in the table.
 */
#include "hardware/AnalogConverters.h"
#include "hardware/I2cBus.h"

#include "tests/support/RecordingPort.h"
#include "tests/support/TransactionDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using testing::RecordingPort;
using testing::takeTransactions;
using testing::Transaction;
using Bytes = std::vector<int16_t>;

// The members are built in declaration order, and each is handed the one before it, so the order
// port, bus, converters has to stay.
class AnalogConvertersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A bus without a selected port refuses its primitives, so this comes before the idle
        // state.
        bus.I2C_SelectPort(1);
        bus.I2C_Idle();
        for (int16_t c = 0; c < 4; ++c) {
            // Even addresses two apart, 0x40 to 0x46 and 0x90 to 0x96, since the low bit of an
            // address marks a read.
            converters.setDacAddr(c, static_cast<int16_t>(0x40 + 2 * c));
            converters.setAdcAddr(c, static_cast<int16_t>(0x90 + 2 * c));
        }
        // Drops the idle write, so that a test can demand an empty record as proof that a call
        // touched nothing.
        port.clearRecord();
    }

    // Hands over the traffic since the last call and uses it up. Some tests call it just to
    // discard their preparations.
    std::vector<Transaction> traffic() { return takeTransactions(port); }

    RecordingPort port;
    I2cBus bus{port, 0ns};
    AnalogConverters converters{bus};
};

TEST_F(AnalogConvertersTest, DacResetZeroesEverySettingAndWritesTheFourDacsInOrder) {
    // Gives the 32 settings distinct nonzero values, so that one the reset missed would show.
    for (int16_t j = 1; j <= 32; ++j) {
        converters.setDacValue(j, static_cast<int16_t>(j));
    }
    converters.Dac_Reset();

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(transactions[static_cast<std::size_t>(c)].address, 0x40 + 2 * c);
        // Nine zeros, by the count-and-value constructor: one leading byte, then the chip's eight
        // settings.
        EXPECT_EQ(transactions[static_cast<std::size_t>(c)].bytes, Bytes(9, 0));
    }
    for (int16_t j = 0; j <= 32; ++j) {
        EXPECT_EQ(converters.DacValue(j), 0) << j;
    }
}

TEST_F(AnalogConvertersTest, DacSettingsAboveTheLimitAreSentAsTheLimitAndStoredBack) {
    // Values on both sides of the limit of 63: 63 itself passes, 64 is the first to be cut, and
    // 32767 is the largest the type holds.
    const Bytes settings = {100, 63, 0, 64, 255, -5, 1, 32767};  // chip 1: settings 9..16
    for (int16_t k = 0; k < 8; ++k) {
        converters.setDacValue(static_cast<int16_t>(9 + k), settings[static_cast<std::size_t>(k)]);
    }
    converters.Dac_WriteChip(1);

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].address, 0x42);
    // A negative setting is not limited by the chip code; the bus sends it as 0.
    EXPECT_EQ(transactions[0].bytes, (Bytes{0, 63, 63, 0, 63, 63, 0, 1, 63}));
    // Differs from the bytes sent in one place: -5 went out as 0 but is kept as -5, while 100, 64,
    // 255 and 32767 are replaced by 63.
    const Bytes stored = {63, 63, 0, 63, 63, -5, 1, 63};
    for (int16_t k = 0; k < 8; ++k) {
        EXPECT_EQ(converters.DacValue(static_cast<int16_t>(9 + k)), stored[static_cast<std::size_t>(k)]);
    }
    // The settings next to chip 1's range, 8 and 17, belong to chips 0 and 2 and must stay
    // untouched.
    EXPECT_EQ(converters.DacValue(8), 0);
    EXPECT_EQ(converters.DacValue(17), 0);
}

TEST_F(AnalogConvertersTest, ResetOutputsSendsControl64AndZeroToEachConverterInOrder) {
    // Leaves a nonzero output behind, so that the zeros read at the end come from the reset, and
    // drops its traffic, so that just the reset's four writes are counted.
    converters.Adc_SetOutput(2, 99);
    traffic();
    converters.Adc_ResetOutputs();

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(transactions[static_cast<std::size_t>(c)].address, 0x90 + 2 * c);
        EXPECT_EQ(transactions[static_cast<std::size_t>(c)].bytes, (Bytes{64, 0}));
    }
    for (int16_t n = 0; n <= 4; ++n) {
        EXPECT_EQ(converters.AnalogOut(n), 0) << n;
    }
}

TEST_F(AnalogConvertersTest, SetOutputNumbersConvertersFromOne) {
    // Outputs count from 1 but the address table from 0: output 1 uses entry 0 at 0x90, output 4
    // uses entry 3 at 0x96.
    converters.Adc_SetOutput(1, 17);
    converters.Adc_SetOutput(4, 200);
    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 2u);
    // The converter acknowledges every byte it is sent.
    EXPECT_EQ(transactions[0], (Transaction{0x90, {64, 17}, {true, true}}));
    EXPECT_EQ(transactions[1], (Transaction{0x96, {64, 200}, {true, true}}));
    EXPECT_EQ(converters.AnalogOut(1), 17);
    EXPECT_EQ(converters.AnalogOut(4), 200);
    EXPECT_EQ(converters.AnalogOut(0), 0);
}

TEST_F(AnalogConvertersTest, ReadChipTwoWritesControl68ThenReadsFiveBytesDroppingTheFirst) {
    // The first byte has a value of its own, so that storing it by mistake would be seen in the
    // table.
    for (int16_t b : {0xEE, 11, 22, 33, 44}) {
        port.queueByte(b);
    }
    converters.Adc_ReadChip(2);

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 2u);
    // Chip numbers count from 0 here, unlike outputs: chip 2 is written at 0x94 and read at 0x95,
    // the same address with the read bit set.
    EXPECT_EQ(transactions[0], (Transaction{0x94, {68}, {true}}));
    EXPECT_EQ(transactions[1].address, 0x95);
    EXPECT_EQ(transactions[1].bytes, (Bytes{0xEE, 11, 22, 33, 44}));
    // The master acknowledges the first four bytes, not the last.
    EXPECT_EQ(transactions[1].sdaLowOnNinth, (std::vector<bool>{true, true, true, true, false}));
    // Chip 2 fills readings 4 * 2 + 1 to 4 * 2 + 4, so 9 to 12. Entry 0 belongs to no input.
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 22, 33, 44, 0, 0, 0, 0};
    for (int16_t r = 0; r <= 16; ++r) {
        EXPECT_EQ(converters.AdcValue(r), expected[static_cast<std::size_t>(r)]) << r;
    }
}

TEST_F(AnalogConvertersTest, ReadAllFillsTheSixteenReadingsAndNeverReadingZero) {
    for (int c = 0; c < 4; ++c) {
        port.queueByte(0xAA);
        for (int k = 0; k < 4; ++k) {
            // The queued value equals the number of the reading it should land in, chip 2 with k =
            // 1 giving 10, so a swapped chip or input is caught by the loop at the end.
            port.queueByte(static_cast<int16_t>(4 * c + k + 1));
        }
    }
    converters.Adc_ReadAll();

    const auto transactions = traffic();
    ASSERT_EQ(transactions.size(), 8u);
    // Each chip takes a pair of transactions, the control write at an even index and the read
    // right after it.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(transactions[static_cast<std::size_t>(2 * c)].address, 0x90 + 2 * c);
        EXPECT_EQ(transactions[static_cast<std::size_t>(2 * c + 1)].address, 0x91 + 2 * c);
    }
    EXPECT_EQ(converters.AdcValue(0), 0);
    for (int16_t r = 1; r <= 16; ++r) {
        EXPECT_EQ(converters.AdcValue(r), r);
    }
}

TEST_F(AnalogConvertersTest, OutOfRangeChipsAndConvertersAreRefusedWithoutTrafficOrTableChange) {
    // 70 is above the limit of 63. The table takes it as given, because limiting happens when the
    // chip is written, so finding 70 at the end shows that no refused call limited or replaced it.
    converters.setDacValue(1, 70);
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"Dac_WriteChip(4)", [&] { converters.Dac_WriteChip(4); }},
        {"Dac_WriteChip(-1)", [&] { converters.Dac_WriteChip(-1); }},
        {"Adc_ReadChip(4)", [&] { converters.Adc_ReadChip(4); }},
        {"Adc_ReadChip(-1)", [&] { converters.Adc_ReadChip(-1); }},
        {"Adc_SetOutput(0)", [&] { converters.Adc_SetOutput(0, 5); }},
        {"Adc_SetOutput(5)", [&] { converters.Adc_SetOutput(5, 5); }},
        {"setDacValue(0)", [&] { converters.setDacValue(0, 5); }},
        {"setDacValue(33)", [&] { converters.setDacValue(33, 5); }},
        {"setDacAddr(4)", [&] { converters.setDacAddr(4, 0x40); }},
        {"setAdcAddr(-1)", [&] { converters.setAdcAddr(-1, 0x90); }},
        {"AdcValue(17)", [&] { converters.AdcValue(17); }},
        {"AnalogOut(5)", [&] { converters.AnalogOut(5); }},
    };
    for (const auto& c : calls) {
        EXPECT_THROW(c.call(), std::out_of_range) << c.what;
        // The record was cleared in SetUp and is not cleared between calls, so the range check has
        // to come before the first port access.
        EXPECT_TRUE(port.accesses().empty()) << c.what;
    }
    EXPECT_EQ(converters.DacValue(1), 70);
    for (int16_t n = 0; n <= 4; ++n) {
        EXPECT_EQ(converters.AnalogOut(n), 0);
    }
    EXPECT_EQ(converters.DacAddr(3), 0x46);
    EXPECT_EQ(converters.AdcAddr(0), 0x90);
}

TEST_F(AnalogConvertersTest, AChipThatDoesNotAcknowledgeChangesNoTableThoughItsTrafficRunsInFull) {
    // Fills the three tables with known values while the chips still answer. Without that, an
    // unchanged table could not be told from one that was never filled.
    for (int16_t b : {0xEE, 11, 22, 33, 44}) {
        port.queueByte(b);
    }
    converters.Adc_ReadChip(1);
    converters.Adc_SetOutput(2, 90);
    converters.setDacValue(9, 100);  // chip 1, above the limit
    traffic();
    // Silence is set by the write address. The read of converter 1 at 0x93 falls under 0x92 as
    // well.
    port.setSilent(0x42, true);
    port.setSilent(0x92, true);

    converters.Dac_WriteChip(1);
    converters.Adc_SetOutput(2, 17);
    // Zeros differ from the stored 11 to 44, so a read that was stored in spite of the missing
    // acknowledge would be noticed.
    for (int16_t b : {0, 0, 0, 0, 0}) {
        port.queueByte(b);
    }
    converters.Adc_ReadChip(1);

    const auto transactions = traffic();
    // One write for the DAC, one for the output, and the control write and read for the inputs.
    ASSERT_EQ(transactions.size(), 4u);
    EXPECT_EQ(transactions[0].bytes, (Bytes{0, 63, 0, 0, 0, 0, 0, 0, 0})) << "sent limited all the same";
    EXPECT_EQ(transactions[1].bytes, (Bytes{64, 17}));
    EXPECT_EQ(converters.DacValue(9), 100) << "the chip got nothing";
    EXPECT_EQ(converters.AnalogOut(2), 90);
    // Chip 1 holds readings 5 to 8, still 11, 22, 33 and 44 from the first read.
    for (int16_t k = 0; k < 4; ++k) {
        EXPECT_EQ(converters.AdcValue(static_cast<int16_t>(5 + k)), 11 * (k + 1)) << "reading " << 5 + k;
    }
}

}  // namespace
}  // namespace velmora::hardware
