/*
 * Drives a real I2cBus against a recording port and checks that the decoder rebuilds what the bus
 * calls put on the lines. A test issues START, the bytes with their ninth clocks, and STOP as
 * separate calls, so leaving one out or repeating one makes the malformed traffic that must be
 * refused. Bytes to be received are queued on the port before the bus reads them.
 */
#include "tests/support/TransactionDecoder.h"

#include "hardware/I2cBus.h"
#include "tests/support/RecordingPort.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmora::testing {
namespace {

using hardware::I2cBus;
using namespace std::chrono_literals;

class TransactionDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests use the decoder's default ports, 0x37A and 0x379, so the bus has to be on the
        // port with those registers.
        bus.I2C_SelectPort(1);
        bus.I2C_Idle();
    }
    RecordingPort port;
    I2cBus bus{port, 0ns};
};

TEST_F(TransactionDecoderTest, DecodesAWriteWithItsAddressAndBytesAndNoMasterAcknowledge) {
    bus.I2C_Start();
    for (int16_t b : {0x70, 0xA5, 0x00, 0xFF}) {
        bus.I2C_SendByte(b);
        // I2C_SendByte gives eight clocks; this adds the ninth, without which the STOP would fall
        // inside a byte.
        bus.I2C_Clock();
    }
    bus.I2C_Stop();

    const auto transactions = decodeTransactions(port.accesses());
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].address, 0x70);
    EXPECT_FALSE(transactions[0].isRead());
    EXPECT_EQ(transactions[0].bytes, (std::vector<int16_t>{0xA5, 0x00, 0xFF}));
    // The fake port answers a status read in this clock with SDA low, so false also shows that
    // I2C_Clock makes no such read.
    EXPECT_EQ(transactions[0].sdaLowOnNinth, (std::vector<bool>{false, false, false}));
}

TEST_F(TransactionDecoderTest, DecodesReadBytesFromStatusReadsAndTheMasterAcknowledges) {
    port.queueByte(0x3C);
    port.queueByte(0x81);
    bus.I2C_Start();
    bus.I2C_SendByte(0x91);
    bus.I2C_Clock();
    bus.I2C_ReceiveByte();
    // I2C_Ack holds SDA low in the ninth clock and I2C_Clock leaves it high, which gives the true
    // and false expected below.
    bus.I2C_Ack();
    bus.I2C_ReceiveByte();
    bus.I2C_Clock();
    bus.I2C_Stop();

    const auto transactions = decodeTransactions(port.accesses());
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_TRUE(transactions[0].isRead());
    EXPECT_EQ(transactions[0].bytes, (std::vector<int16_t>{0x3C, 0x81}));
    EXPECT_EQ(transactions[0].sdaLowOnNinth, (std::vector<bool>{true, false}));
}

TEST_F(TransactionDecoderTest, SplitsBackToBackTransactionsAtEachStopAndStart) {
    for (int16_t address : {0x70, 0x72}) {
        bus.I2C_Start();
        bus.I2C_SendByte(address);
        bus.I2C_Clock();
        bus.I2C_SendByte(static_cast<int16_t>(address + 1));
        bus.I2C_Clock();
        bus.I2C_Stop();
    }
    const std::vector<Transaction> expected = {
        {0x70, {0x71}, {false}},
        {0x72, {0x73}, {false}},
    };
    EXPECT_EQ(decodeTransactions(port.accesses()), expected);
}

TEST_F(TransactionDecoderTest, RefusesARepeatedStartAndAStopInsideAByte) {
    bus.I2C_Start();
    bus.I2C_SendByte(0x70);
    bus.I2C_Clock();
    // Brings SCL high with SDA released, so that the next fall of SDA is a START and not a data
    // change.
    port.Out32(0x37A, I2cBus::kBothReleased);
    bus.I2C_Start();  // SDA falls while SCL is high, inside the transaction
    bus.I2C_Stop();
    // The message is checked because the decoder's other refusals throw the same type.
    try {
        decodeTransactions(port.accesses());
        ADD_FAILURE() << "a repeated START decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("repeated START"), std::string::npos) << e.what();
    }

    // A fresh port is needed: the first record would already throw at its repeated START.
    RecordingPort cut;
    I2cBus cutBus{cut, 0ns};
    cutBus.I2C_SelectPort(1);
    cutBus.I2C_Start();
    cutBus.I2C_SendByte(0x70);
    cutBus.I2C_Stop();  // no ninth clock
    EXPECT_THROW(decodeTransactions(cut.accesses()), std::runtime_error);
}

TEST_F(TransactionDecoderTest, RefusesATransactionLeftOpen) {
    bus.I2C_Start();
    bus.I2C_SendByte(0x70);
    bus.I2C_Clock();
    // No edge is wrong here; the decoder notices only when the record ends with the transaction
    // open.
    EXPECT_THROW(decodeTransactions(port.accesses()), std::runtime_error);
}

}  // namespace
}  // namespace velmora::testing
