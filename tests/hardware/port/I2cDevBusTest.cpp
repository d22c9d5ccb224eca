#include "hardware/Hardware.h"
#include "hardware/port/I2cDevBus.h"
#include "hardware/sim/SimulatedBoard.h"
#include "tests/support/I2cDevStandIn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace velmora::hardware {
namespace {

using testing::I2cDevStandIn;
using Transfer = I2cDevStandIn::Transfer;

// What the bit-banged bus put on the board's lines, in the adapter's terms:
// 7-bit address, the bytes sent (or read, when answered), answered.
std::vector<Transfer> onTheLines(const SimulatedBoard& board) {
    std::vector<Transfer> transfers;
    for (const auto& t : board.transactions()) {
        // The shift drops the direction bit, which isRead() carries separately: 0x72 and 0x73 both
        // become 0x39.
        Transfer transfer{t.address.value >> 1, t.isRead(), {}, t.address.acknowledged};
        for (const BusByte& byte : t.bytes) {
            // A write is answered only if the device acknowledged the address and each byte. In a
            // read the data bytes are acknowledged by the receiver, so a missing acknowledge there
            // says nothing about the device.
            transfer.answered = transfer.answered && (t.isRead() || byte.acknowledged);
        }
        // A read nobody answered has no data to compare, so its bytes are left out. A write keeps
        // its bytes either way, since they were meant to be sent.
        if (!t.isRead() || transfer.answered) {
            for (const BusByte& byte : t.bytes) transfer.bytes.push_back(byte.value);
        }
        transfers.push_back(transfer);
    }
    return transfers;
}

// The same work on the parallel port's bus and on an adapter's, each with a
// board of its own.
struct BothBuses {
    // Each bus has its own board, so one run cannot affect the other. A board has to be declared
    // before what is built on it, as the initialisers run in this order.
    SimulatedBoard lines;
    Hardware parallelPort{lines, std::chrono::nanoseconds{0}};
    SimulatedBoard devices;
    I2cDevStandIn standIn{devices};
    I2cDevBus adapter{"/dev/i2c-1", standIn};
    Hardware onAdapter{adapter};

    // The work is called twice, so it must not change anything it captures, or the two buses would
    // be given different work.
    void run(const std::function<void(Hardware&)>& work) {
        work(parallelPort);
        work(onAdapter);
    }
    // Empties the two logs that are compared, so the start-up traffic of an arrangement is not
    // counted in its case.
    void clear() {
        lines.clearLog();
        standIn.transfers.clear();
    }
};

TEST(BothBuses, GiveTheSameTransactionsInTheSameOrderAndLeaveTheSameState) {
    struct Case {
        const char* name;
        std::function<void(BothBuses&)> arrange;
        std::function<void(Hardware&)> work;
        std::size_t transactions;
    };
    const auto startUp = [](Hardware& h) {
        h.Hw_Setup();
        h.relays().Port_ResetAll();
    };
    const auto none = [](BothBuses&) {};
    // Brings both sides to the same state after start-up and gives both boards the same analog
    // input, so that a converter read has a value other than zero to agree on. The logs are
    // cleared last.
    const auto started = [&](BothBuses& b) {
        b.run(startUp);
        b.devices.setAnalogInput(2, 1, 77);
        b.lines.setAnalogInput(2, 1, 77);
        b.clear();
    };
    const Case cases[] = {
        {"StartUp", none, startUp, 48},
        {"StartUpWithASilentExpanderAndDac",
         [](BothBuses& b) {
             // The case still expects 48 transactions, as many as with all devices answering: a
             // silent device does not cut the start-up short on either bus.
             for (SimulatedBoard* board : {&b.lines, &b.devices}) {
                 board->setDeviceSilent(0x72, true);
                 board->setDeviceSilent(0x42, true);
             }
         },
         startUp, 48},
        {"Toggle", started,
         [](Hardware& h) {
             h.relays().Port_ReadAll();
             h.relays().Channel_On(3);
         },
         9},
        {"ReadAll", started, [](Hardware& h) { h.Hw_ReadAll(); }, 16},
        {"AnalogResets", started,
         [](Hardware& h) {
             h.converters().setDacValue(9, 40);
             h.converters().Dac_WriteAll();
             h.converters().Adc_SetOutput(3, 200);
             h.converters().Dac_Reset();
             h.converters().Adc_ResetOutputs();
         },
         13},
        {"AnalogReads", started, [](Hardware& h) { h.converters().Adc_ReadAll(); }, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, so no relay, table or silent device is carried over to the
        // next.
        BothBuses both;
        c.arrange(both);
        both.run(c.work);

        // The fixed count is needed beside the comparison below, which would also pass if neither
        // bus had sent anything.
        EXPECT_EQ(both.standIn.transfers.size(), c.transactions);
        EXPECT_EQ(both.standIn.transfers, onTheLines(both.lines));
        EXPECT_EQ(both.onAdapter.unansweredDevices(), both.parallelPort.unansweredDevices());
        for (int16_t channel = 1; channel <= RelayBank::kChannels; ++channel) {
            EXPECT_EQ(both.onAdapter.relays().ChannelState(channel), both.parallelPort.relays().ChannelState(channel));
        }
        for (int16_t reading = 1; reading <= 16; ++reading) {
            EXPECT_EQ(both.onAdapter.converters().AdcValue(reading), both.parallelPort.converters().AdcValue(reading));
        }
        // The loops above compare what the program has in its tables; this one compares what the
        // relays on the two boards really do.
        for (int channel = 1; channel <= SimulatedBoard::kChannels; ++channel) {
            EXPECT_EQ(both.devices.relayOn(channel), both.lines.relayOn(channel));
        }
        using Kind = HardwareChange::Kind;
        // Chips are counted from 1 within their kind. The 8 + 4 + 4 = 16 are as many as are named
        // unanswered when the whole adapter is gone.
        for (const auto& [kind, chips] :
             {std::pair{Kind::ExpanderAnswered, 8}, {Kind::DacAnswered, 4}, {Kind::ConverterAnswered, 4}}) {
            for (int chip = 1; chip <= chips; ++chip) {
                EXPECT_EQ(both.onAdapter.chipAnswered(kind, chip), both.parallelPort.chipAnswered(kind, chip));
            }
        }
    }
}

TEST(I2cDevBus, AnAdapterThatCannotBeUsedIsOneLineNamingItAndWhatToDoAndItsFileIsClosed) {
    struct Case {
        const char* name;
        std::function<void(I2cDevStandIn&)> arrange;
        std::string says;
    };
    const Case cases[] = {
        {"NoSuchDevice", [](I2cDevStandIn& s) { s.openError = ENOENT; },
         "cannot open /dev/i2c-1: No such file or directory; load the i2c-dev module (modprobe i2c-dev), on a "
         "Raspberry Pi turn I2C on"},
        {"NotInTheGroup", [](I2cDevStandIn& s) { s.openError = EACCES; },
         "cannot open /dev/i2c-1: Permission denied; add the user to group i2c (and log in again)"},
        {"OnlyRootsWithoutARule",
         [](I2cDevStandIn& s) {
             s.openError = EACCES;
             // The group that owns the device, whether the user is in it, and whether this runs as
             // a service. When the group is root, the advice is a udev rule instead of joining the
             // group.
             s.deviceAccess = {"root", false, false};
         },
         "cannot open /dev/i2c-1: Permission denied; only root may open it: install i2c-tools (its udev rule gives "
         "/dev/i2c-* to group i2c), then add the user to group i2c (and log in again)"},
        {"RefusedByTheService",
         [](I2cDevStandIn& s) {
             s.openError = EACCES;
             s.deviceAccess = {"i2c", true, true};
         },
         "the service's device rules refuse it (DeviceAllow= in its unit; velmora@.service allows only its own "
         "device, velmora@i2c-N /dev/i2c-N)"},
        {"NoAdapter", [](I2cDevStandIn& s) { s.functionalityError = ENOTTY; },
         "cannot use /dev/i2c-1: it is not an I2C adapter (Inappropriate ioctl for device); name one with --bus "
         "i2c:/dev/i2c-N"},
        {"SmbusOnly", [](I2cDevStandIn& s) { s.functions = 0x08000000; },
         "cannot use /dev/i2c-1: the adapter does only SMBus transfers, and the converters need plain I2C ones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBoard board;
        I2cDevStandIn standIn{board};
        c.arrange(standIn);
        try {
            I2cDevBus bus("/dev/i2c-1", standIn);
            // Reached only if the constructor did not throw; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << "opened";
        } catch (const PortOpenError& error) {
            // Searches for the text instead of comparing the whole line, as some cases give only
            // the end of the message.
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        // When the functionality query fails or shows too little, the file is already open. The
        // destructor of an object whose constructor throws does not run, so the constructor has to
        // see to the closing.
        EXPECT_EQ(standIn.openFiles(), 0);
    }
}

TEST(I2cDevBus, AnAdapterThatDoesNotAnswerFunctionalityIsUsed) {
    SimulatedBoard board;
    I2cDevStandIn standIn{board};
    // This error only means that the query is not supported, and the bus goes on without the
    // answer. ENOTTY from the same query is refused in the test above.
    standIn.functionalityError = EOPNOTSUPP;
    I2cDevBus bus("/dev/i2c-1", standIn);
    const int16_t on[] = {0xFE};
    EXPECT_TRUE(bus.write(0x70, on));
    EXPECT_TRUE(board.relayOn(1));
}

// Adapter drivers report a missing acknowledge with different error numbers. Each of these five
// has to end as an unanswered device, not as a lost adapter.
TEST(I2cDevBus, EveryWayAnAdapterSaysNotAcknowledgedIsADeviceThatDidNotAnswer) {
    for (const int error : {ENXIO, EREMOTEIO, EIO, ETIMEDOUT, EAGAIN}) {
        SimulatedBoard board;
        I2cDevStandIn standIn{board};
        standIn.nackError = error;
        board.setDeviceSilent(0x74, true);
        I2cDevBus bus("/dev/i2c-1", standIn);
        std::vector<std::string> notices;
        bus.setNotices([&](const std::string& line) { notices.push_back(line); });
        Hardware hardware{bus};
        hardware.Hw_Setup();
        EXPECT_EQ(hardware.unansweredDevices(),
                  std::vector<std::string>{"expander 0x74 (channels 17-24) did not answer: is the board connected "
                                           "and powered?"})
            << error;
        // A notice would mean that the adapter itself was taken for lost.
        EXPECT_TRUE(notices.empty());
    }
}

TEST(I2cDevBus, AnAdapterPulledWhileRunningIsToldOnceAndOpenedAgainAtAStartUpOnceBack) {
    SimulatedBoard board;
    I2cDevStandIn standIn{board};
    I2cDevBus bus("/dev/i2c-1", standIn);
    std::vector<std::string> notices;
    bus.setNotices([&](const std::string& line) { notices.push_back(line); });
    Hardware hardware{bus};
    hardware.Hw_Setup();

    // Transfers now fail on the open file, and opening the device again fails too, as when a USB
    // adapter has been unplugged.
    standIn.transferError = ENODEV;
    standIn.openError = ENOENT;
    hardware.Hw_Setup();
    // Every transfer of that start-up failed, but the loss is told once, not once per device.
    EXPECT_EQ(notices, std::vector<std::string>{"lost the I2C adapter /dev/i2c-1: No such device; nothing on its "
                                                "bus answers until it is back (a USB adapter: plug it in again)"});
    EXPECT_EQ(hardware.unansweredDevices().size(), 16u) << "every device is named, as on a dead bus";
    EXPECT_FALSE(hardware.relays().lastWriteAnswered());

    standIn.transferError = 0;
    standIn.openError = 0;
    // The new attempt to open the adapter comes with this start-up; clearing the errors alone
    // brings nothing back.
    hardware.Hw_Setup();
    EXPECT_EQ(notices.back(), "the I2C adapter /dev/i2c-1 is back");
    EXPECT_TRUE(hardware.unansweredDevices().empty());
    EXPECT_EQ(standIn.openFiles(), 1) << "the dead file is closed";
}

// Addresses are the even 8-bit write addresses. 0x71 has the read bit set, 0x100 does not fit in
// eight bits, and -2 is even but negative.
TEST(I2cDevBus, NoWriteAddressOrAByteOutOfRangeIsRefusedBeforeAnyCall) {
    SimulatedBoard board;
    I2cDevStandIn standIn{board};
    I2cDevBus bus("/dev/i2c-1", standIn);
    const int16_t fine[] = {0x00};
    const int16_t tooBig[] = {256};
    int16_t into[1] = {};
    EXPECT_THROW(bus.write(0x71, fine), std::out_of_range);
    EXPECT_THROW(bus.write(0x100, fine), std::out_of_range);
    EXPECT_THROW(bus.write(-2, fine), std::out_of_range);
    EXPECT_THROW(bus.write(0x70, tooBig), std::out_of_range);
    // Reading takes the write address as well, so the odd address 0x73 is refused here although it
    // is the one seen on the wire.
    EXPECT_THROW(bus.read(0x73, into), std::out_of_range);
    EXPECT_TRUE(standIn.transfers.empty());
}

}  // namespace
}  // namespace velmora::hardware
