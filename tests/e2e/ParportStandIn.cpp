// A stand-in for a Linux parallel-port device, for tests: a FUSE file system
// whose file `parport0` answers the ppdev requests on a simulated board,
// through the kernel's own ioctl path, and whose file `board` reads as what
// the board saw. Runs in the foreground until SIGTERM; SIGUSR1 makes every
// request fail from then on with ENODEV, as a device that was pulled.
//
//   parport_standin [--silent ADDRESS]... MOUNTPOINT

#include "hardware/sim/SimulatedBoard.h"
#include "tests/e2e/StandInMain.h"
#include "tests/support/PpdevStandIn.h"

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using velmora::hardware::SimulatedBoard;
using velmora::testing::PpdevStandIn;

// Answers FUSE callbacks from one StandIn object, which lives on main's stack and reaches each
// callback as FUSE's private data. Opening the device file takes a handle from the device model
// and keeps it in fi->fh; later ioctls and the release pass that handle back. Reading the text
// file renders the counters of the same board and device, so a test can see what its requests did.
// The pulled flag affects ioctls alone: opens and reads go on working after it is set.
constexpr const char* kDevice = "/parport0";
using velmora::testing::kBoardFile;

// Set by the signal handler and read in ioctlOf, hence a type a handler may write. Nothing sets it
// back to 0.
volatile std::sig_atomic_t pulled = 0;

struct StandIn {
    SimulatedBoard board;
    // Built from board, so it must stay declared after it: members are initialised in declaration
    // order.
    PpdevStandIn device{board};
};

// Works only while FUSE is running a callback, as the context belongs to the current request.
StandIn& standIn() { return *static_cast<StandIn*>(fuse_get_context()->private_data); }

char hexDigit(int value) { return "0123456789abcdef"[value & 0xF]; }
// The mask in hexDigit drops all but four bits, so 0x72 gives '7' from value >> 4 and '2' from the
// unshifted value.
std::string hexByte(int value) { return std::string("0x") + hexDigit(value >> 4) + hexDigit(value); }

// One "name value" line each.
std::string boardText() {
    const StandIn& s = standIn();
    std::string text;
    text += "transactions " + std::to_string(s.board.transactionsSeen()) + "\n";
    text += "timing-violations " + std::to_string(s.board.timingViolationCount()) + "\n";
    text += "bus-faults " + std::to_string(s.board.busFaults().size()) + "\n";
    text += "requests " + std::to_string(s.device.requests()) + "\n";
    text += "register-requests " + std::to_string(s.device.registerRequests()) + "\n";
    for (int i = 0; i < SimulatedBoard::kExpanders; ++i) {
        // Expander i answers at every second address from 0x70 on: i = 1 is 0x72.
        text += "latch " + hexByte(0x70 + 2 * i) + " " + hexByte(s.board.expanderLatch(i)) + "\n";
    }
    text += "addresses";
    for (const auto& transaction : s.board.transactions()) {
        text += " " + hexByte(transaction.address.value);
    }
    text += "\n";
    // front() and back() need at least one transaction; before that the span line is simply
    // absent.
    if (!s.board.transactions().empty()) {
        const auto span = s.board.transactions().back().stop - s.board.transactions().front().start;
        text += "span-ns " + std::to_string(span.count()) + "\n";
    }
    return text;
}

int getattrOf(const char* path, struct stat* st, fuse_file_info*) {
    return velmora::testing::standInAttributes(path, st, kDevice);
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    return velmora::testing::standInListing(path, buffer, fill, kDevice);
}

int openOf(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, kDevice) == 0) {
        fi->fh = standIn().device.open();
        // The device takes requests, not positions, so seeking is refused.
        fi->nonseekable = 1;
        return 0;
    }
    if (std::strcmp(path, kBoardFile) == 0) {
        fi->direct_io = 1;  // no size to know in advance
        return (fi->flags & O_ACCMODE) == O_RDONLY ? 0 : -EACCES;
    }
    return -ENOENT;
}

int releaseOf(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, kDevice) == 0) {
        standIn().device.close(fi->fh);
    }
    return 0;
}

int readOf(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (std::strcmp(path, kBoardFile) != 0) {
        return -EINVAL;
    }
    // The text is rendered afresh for each read call, and offset then picks the part of it to
    // return.
    return velmora::testing::readText(boardText(), buffer, size, offset);
}

int ioctlOf(const char* path, unsigned int cmd, void*, fuse_file_info* fi, unsigned int flags, void* data) {
    // The compat flag marks a 32-bit caller on a 64-bit kernel; such requests are turned down
    // here.
    if (std::strcmp(path, kDevice) != 0 || (flags & FUSE_IOCTL_COMPAT) != 0) {
        return -ENOTTY;
    }
    if (pulled) {
        return -ENODEV;
    }
    // The model's result is negated because FUSE expects errors as negative errno values.
    return -standIn().device.ioctl(fi->fh, cmd, static_cast<unsigned char*>(data));
}

}  // namespace

int main(int argc, char** argv) {
    velmora::testing::StandInArgs args;
    if (!velmora::testing::parseStandInArgs(argc, argv, "parport_standin", args)) {
        return 2;
    }
    std::signal(SIGUSR1, [](int) { pulled = 1; });

    StandIn state;
    // Done before serving starts, so the first transaction already finds these addresses silent.
    for (int address : args.silent) {
        state.board.setDeviceSilent(address, true);
    }
    fuse_operations operations{};
    operations.getattr = getattrOf;
    operations.readdir = readdirOf;
    operations.open = openOf;
    operations.release = releaseOf;
    operations.read = readOf;
    operations.ioctl = ioctlOf;
    return velmora::testing::serveStandIn(operations, &state, args, "parport_standin", argv[0]);
}
