#include "hardware/Hardware.h"
#include "hardware/port/PpdevPort.h"
#include "hardware/sim/SimulatedBoard.h"
#include "tests/support/PpdevStandIn.h"

#include <sys/ioctl.h>

#include <linux/ppdev.h>  // after ioctl.h, whose _IO macros it uses

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using testing::PpdevStandIn;

// The device's system calls reach the stand-in, unless told to fail.
class StandInCalls : public PpdevCalls {
public:
    explicit StandInCalls(PpdevStandIn& standIn) : standIn_(standIn) {}

    int open(const std::string& path) override {
        opened.push_back(path);
        // A failure comes back as a negative error number, so it cannot be confused with a
        // descriptor.
        return openError != 0 ? -openError : static_cast<int>(standIn_.open());
    }
    int ioctl(int fd, unsigned long request, unsigned char* value) override {
        // Recorded before the check for a failure, so the list also holds requests that were made
        // to fail.
        requests.push_back(request);
        if (const auto failure = failing.find(request); failure != failing.end()) {
            return failure->second;
        }
        return standIn_.ioctl(static_cast<uint64_t>(fd), request, value);
    }
    void close(int fd) override {
        closed.push_back(fd);
        standIn_.close(static_cast<uint64_t>(fd));
    }
    Access access(const std::string&) override { return deviceAccess; }

    int openError = 0;
    // The group that owns the device, whether the user is in it, and whether this runs as a
    // service. The advice after a refused open depends on these.
    Access deviceAccess{"lp", false, false};
    // Maps a request to the error number it shall fail with; a request not listed goes through.
    std::map<unsigned long, int> failing;
    std::vector<std::string> opened;
    std::vector<unsigned long> requests;
    std::vector<int> closed;

private:
    PpdevStandIn& standIn_;
};

class PpdevPortTest : public ::testing::Test {
protected:
    // Each of the three is built on the one before it, so their order must stay.
    SimulatedBoard board;
    PpdevStandIn standIn{board};
    StandInCalls calls{standIn};
};

TEST_F(PpdevPortTest, OpensClaimsExclusivelyAndReleasesAndClosesWhenDestroyed) {
    {
        PpdevPort port("/dev/parport0", 0x378, calls);
        EXPECT_EQ(calls.opened, std::vector<std::string>{"/dev/parport0"});
        // PPEXCL has to come before PPCLAIM: it only marks the descriptor, and the claim is where
        // exclusive use is asked for.
        EXPECT_EQ(calls.requests, (std::vector<unsigned long>{PPEXCL, PPCLAIM}));
        EXPECT_TRUE(calls.closed.empty());
    }
    // Leaving the block destroys the port, which adds the release and closes the one descriptor.
    EXPECT_EQ(calls.requests, (std::vector<unsigned long>{PPEXCL, PPCLAIM, PPRELEASE}));
    EXPECT_EQ(calls.closed.size(), 1u);
}

// Goes the whole way from the hardware code through the requests to the board's devices. The
// start-up makes the same 48 transactions as it does on an I2C adapter.
TEST_F(PpdevPortTest, TheStartUpThroughTheDeviceReachesEveryBoardDeviceAndSwitchesARelay) {
    PpdevPort port("/dev/parport0", 0x378, calls);
    Hardware hardware(port, 0ns);
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    EXPECT_EQ(board.transactions().size(), 48u);
    EXPECT_TRUE(board.busFaults().empty());
    EXPECT_TRUE(hardware.unansweredDevices().empty());
    hardware.relays().Channel_On(2);
    // Channel 2 is bit 1 of expander 0: state 2, latched as 255 - 2 = 0xFD.
    EXPECT_EQ(board.expanderLatch(0), 0xFD);
    EXPECT_TRUE(board.relayOn(2));
}

TEST_F(PpdevPortTest, TheThreeRegistersMapToTheirRequestsAndNoOtherPortIsTouched) {
    PpdevPort port("/dev/parport0", 0x378, calls);
    // Drops the two requests of the constructor, so that only register accesses are compared.
    calls.requests.clear();
    port.Out32(0x378, 0x1A5);  // the low byte goes to the register
    EXPECT_EQ(port.Inp32(0x378), 0xA5);
    port.Out32(0x37A, 0x0C);
    EXPECT_EQ(port.Inp32(0x37A), 0x0C);
    EXPECT_EQ(port.Inp32(0x379), 0x7F) << "SDA released by the SCL-low write";
    port.Out32(0x379, 0);  // read-only: nothing to send
    // Six of the calls above touch a register but only five requests are listed, because the write
    // to the status register sends none.
    EXPECT_EQ(calls.requests, (std::vector<unsigned long>{PPWDATA, PPRDATA, PPWCONTROL, PPRCONTROL, PPRSTATUS}));

    calls.requests.clear();
    // 0x377 and 0x37B lie just outside the three registers from 0x378 to 0x37A. 0x3BE and 0x27A
    // are control registers at the other customary parallel-port bases, which this port must not
    // reach either.
    for (int16_t other : {0x377, 0x37B, 0x3BE, 0x27A, 0}) {
        EXPECT_THROW(port.Out32(other, 4), std::out_of_range) << other;
        EXPECT_THROW(port.Inp32(other), std::out_of_range) << other;
    }
    EXPECT_TRUE(calls.requests.empty());
}

TEST_F(PpdevPortTest, EachOpenOrClaimFailureIsOneLineNamingTheDeviceTheReasonAndWhatToDo) {
    // A failing request of 0 means that none fails. Cases that leave out the access use the
    // default, a user who is not in group lp.
    const struct {
        int openError;
        unsigned long failingRequest;
        int requestError;
        std::string line;
        PpdevCalls::Access access{"lp", false, false};
    } cases[] = {
        {ENOENT, 0, 0,
         "cannot open /dev/parport0: No such file or directory; load the parport_pc and ppdev modules, "
         "or name the device with --bus ppdev:DEVICE"},
        {EACCES, 0, 0, "cannot open /dev/parport0: Permission denied; add the user to group lp (and log in again)"},
        {EACCES,
         0,
         0,
         "cannot open /dev/parport0: Permission denied; add the user to group dialout (and log in again)",
         {"dialout", false, true}},
        // In the group already: the device rules of the service it runs as decide.
        {EPERM,
         0,
         0,
         "cannot open /dev/parport0: Operation not permitted; the user is in group lp already: the service's "
         "device rules refuse it (DeviceAllow= in its unit; velmora@.service allows only its own device, "
         "velmora@parportN /dev/parportN)",
         {"lp", true, true}},
        {EACCES,
         0,
         0,
         "cannot open /dev/parport0: Permission denied; the user is in group lp already: check the device's "
         "mode (ls -l /dev/parport0) and the device rules of any container or service this runs in",
         {"lp", true, false}},
        {0, PPEXCL, ENOTTY,
         "cannot claim /dev/parport0 (PPEXCL): Inappropriate ioctl for device; it is not a parallel-port "
         "device: name one with --bus ppdev:DEVICE"},
        {0, PPCLAIM, EINVAL,
         "cannot claim /dev/parport0 (PPCLAIM): Invalid argument; it is not a parallel-port device: "
         "name one with --bus ppdev:DEVICE"},
        {0, PPCLAIM, EBUSY,
         "cannot claim /dev/parport0 (PPCLAIM): Device or resource busy; the port is in use: unload the "
         "lp module or stop the other program"},
        {0, PPCLAIM, ENXIO,
         "cannot claim /dev/parport0 (PPCLAIM): No such device or address; the port is in use: unload "
         "the lp module or stop the other program"},
    };
    for (const auto& c : cases) {
        calls.openError = c.openError;
        calls.deviceAccess = c.access;
        // All cases share one set of calls, so a failure or a closed descriptor left from the case
        // before would spoil the next.
        calls.failing.clear();
        calls.closed.clear();
        if (c.failingRequest != 0) {
            calls.failing[c.failingRequest] = c.requestError;
        }
        try {
            PpdevPort port("/dev/parport0", 0x378, calls);
            ADD_FAILURE() << "opened despite " << c.line;
        } catch (const PortOpenError& error) {
            EXPECT_EQ(std::string(error.what()), c.line);
        }
        // A failed claim comes after a successful open, so exactly one descriptor has to be
        // closed. After a failed open there is none, and a close would be wrong.
        EXPECT_EQ(calls.closed.size(), c.openError == 0 ? 1u : 0u) << "what was opened is closed: " << c.line;
    }
    // None of the failed starts may have put anything on the bus.
    EXPECT_EQ(board.transactionsSeen(), 0u);
}

TEST_F(PpdevPortTest, ASecondExclusiveClaimOfTheSameDeviceIsRefusedAsInUse) {
    PpdevPort first("/dev/parport0", 0x378, calls);
    try {
        PpdevPort second("/dev/parport0", 0x378, calls);
        ADD_FAILURE() << "claimed twice";
    } catch (const PortOpenError& error) {
        EXPECT_NE(std::string(error.what()).find("the port is in use"), std::string::npos) << error.what();
    }
    first.Out32(0x37A, 4);  // the first keeps the port
}

TEST_F(PpdevPortTest, ARequestFailingAfterTheStartGoesToTheHandlerAndIsThrownWhenItReturns) {
    PpdevPort port("/dev/parport0", 0x378, calls);
    // Set after the constructor has finished, so the port is claimed and fails only when it is
    // used.
    calls.failing[PPWCONTROL] = ENODEV;
    const std::string line = "lost the parallel port /dev/parport0: PPWCONTROL failed: No such device";
    EXPECT_THROW(
        {
            try {
                port.Out32(0x37A, 4);
            } catch (const PortLostError& error) {
                EXPECT_EQ(std::string(error.what()), line);
                // Thrown on so that EXPECT_THROW still sees the exception after its text has been
                // checked.
                throw;
            }
        },
        PortLostError);

    std::vector<std::string> told;
    port.setFailureHandler([&](const std::string& text) { told.push_back(text); });
    calls.failing[PPRSTATUS] = EIO;
    // The handler returns here, and the read must throw all the same: it has no level to give
    // back.
    EXPECT_THROW(port.Inp32(0x379), PortLostError) << "never carries on as if it had worked";
    EXPECT_EQ(told,
              std::vector<std::string>{"lost the parallel port /dev/parport0: PPRSTATUS failed: Input/output error"});
}

TEST(PpdevStandIn, RefusesRegistersBeforeTheClaimAndASecondExclusiveUserAsTheKernelDoes) {
    SimulatedBoard board;
    PpdevStandIn device(board);
    unsigned char value = 4;
    const uint64_t a = device.open();
    const uint64_t b = device.open();
    // Opening alone gives no access to the registers; the same write succeeds below once the
    // descriptor has claimed the port.
    EXPECT_EQ(device.ioctl(a, PPWCONTROL, &value), EINVAL);
    EXPECT_EQ(device.ioctl(a, PPRELEASE, nullptr), EINVAL);
    EXPECT_EQ(device.ioctl(a, PPEXCL, nullptr), 0);
    EXPECT_EQ(device.ioctl(a, PPCLAIM, nullptr), 0);
    EXPECT_EQ(device.ioctl(a, PPCLAIM, nullptr), EINVAL) << "already claimed";
    EXPECT_EQ(device.ioctl(a, PPWCONTROL, &value), 0);
    // Asking for exclusive use succeeds although the port is taken, since nothing is decided until
    // the claim that follows.
    EXPECT_EQ(device.ioctl(b, PPEXCL, nullptr), 0);
    EXPECT_EQ(device.ioctl(b, PPCLAIM, nullptr), ENXIO);
    EXPECT_EQ(device.ioctl(a, 0x5401 /* TCGETS */, &value), ENOTTY);
    // Closes without a PPRELEASE, as happens when a program dies, and the claim has to go with the
    // descriptor.
    device.close(a);
    EXPECT_EQ(device.ioctl(b, PPCLAIM, nullptr), 0) << "closing released it";
}

}  // namespace
}  // namespace velmora::hardware
