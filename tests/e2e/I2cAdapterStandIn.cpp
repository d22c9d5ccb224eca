// A stand-in for a Linux I2C adapter's device (i2c-dev), for tests: a FUSE
// file system whose file `i2c-1` answers I2C_SLAVE, read and write with the
// simulated board's devices at transaction level, through the kernel's own
// ioctl, read and write paths, and whose file `board` reads as what the board
// saw. Runs in the foreground until SIGTERM. SIGUSR1 pulls the adapter, as a
// USB adapter pulled out: every request and every open fails with ENODEV from
// then on. SIGUSR2 plugs it in again: new opens work, files opened before stay
// dead, as they do on a real adapter.
//
//   i2c_standin [--silent ADDRESS]... MOUNTPOINT

#include "hardware/sim/SimulatedBoard.h"
#include "tests/e2e/StandInMain.h"
#include "tests/support/I2cDevStandIn.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using velmora::hardware::SimulatedBoard;
using velmora::testing::I2cDevStandIn;

constexpr const char* kDevice = "/i2c-1";
using velmora::testing::kBoardFile;
// The transfers the board file lists, the most recent; more are counted only.
constexpr std::size_t kTransfersKept = 4096;
// As the kernel's i2c-dev: a longer transfer is cut to this.
constexpr std::size_t kLongestTransfer = 8192;

volatile std::sig_atomic_t plugged = 1;

struct StandIn {
    SimulatedBoard board;
    I2cDevStandIn device{board};
    std::set<uint64_t> open;
    std::set<uint64_t> dead;  // opened before a pull
    bool pulled = false;
    uint64_t requests = 0;
    uint64_t transfersForgotten = 0;
    uint64_t unanswered = 0;
};

StandIn& standIn() { return *static_cast<StandIn*>(fuse_get_context()->private_data); }

// What the signals asked for, at the next request: the handler only sets a flag.
void followThePlug(StandIn& s) {
    const bool pulled = plugged == 0;
    if (pulled == s.pulled) {
        return;
    }
    s.pulled = pulled;
    if (pulled) {
        s.dead.insert(s.open.begin(), s.open.end());
    }
    s.device.openError = pulled ? ENODEV : 0;
    s.device.transferError = pulled ? ENODEV : 0;
}

char hexDigit(int value) { return "0123456789abcdef"[value & 0xF]; }
std::string hexByte(int value) { return std::string("0x") + hexDigit(value >> 4) + hexDigit(value); }

// One "name value" line each; addresses are write addresses, OR 1 for a read.
std::string boardText() {
    StandIn& s = standIn();
    followThePlug(s);
    const auto& transfers = s.device.transfers;
    std::string text;
    text += "transfers " + std::to_string(s.transfersForgotten + transfers.size()) + "\n";
    text += "unanswered " + std::to_string(s.unanswered) + "\n";
    text += "requests " + std::to_string(s.requests) + "\n";
    text += std::string("pulled ") + (s.pulled ? "yes" : "no") + "\n";
    for (int i = 0; i < SimulatedBoard::kExpanders; ++i) {
        text += "latch " + hexByte(0x70 + 2 * i) + " " + hexByte(s.board.expanderLatch(i)) + "\n";
    }
    text += "relays-on";
    for (int channel = 1; channel <= SimulatedBoard::kChannels; ++channel) {
        if (s.board.relayOn(channel)) {
            text += " " + std::to_string(channel);
        }
    }
    text += "\naddresses";
    for (const auto& transfer : transfers) {
        text += " " + hexByte(transfer.address << 1 | (transfer.read ? 1 : 0));
    }
    text += "\n";
    return text;
}

// 0 when the file's requests may reach the device, or minus the errno value.
int reachable(uint64_t handle) {
    StandIn& s = standIn();
    followThePlug(s);
    ++s.requests;
    return s.pulled || s.dead.contains(handle) ? -ENODEV : 0;
}

// The transfer's errno value as FUSE answers: the count, or minus it.
int transferred(int error, std::size_t count) {
    StandIn& s = standIn();
    if (error == s.device.nackError) {
        ++s.unanswered;
    }
    if (s.device.transfers.size() > kTransfersKept) {
        const auto half = static_cast<std::ptrdiff_t>(kTransfersKept / 2);
        s.device.transfers.erase(s.device.transfers.begin(), s.device.transfers.begin() + half);
        s.transfersForgotten += kTransfersKept / 2;
    }
    return error == 0 ? static_cast<int>(count) : -error;
}

int getattrOf(const char* path, struct stat* st, fuse_file_info*) {
    return velmora::testing::standInAttributes(path, st, kDevice);
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    return velmora::testing::standInListing(path, buffer, fill, kDevice);
}

int openOf(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, kDevice) == 0) {
        StandIn& s = standIn();
        followThePlug(s);
        const int fd = s.device.open(path);
        if (fd < 0) {
            return fd;
        }
        fi->fh = static_cast<uint64_t>(fd);
        s.open.insert(fi->fh);
        // Each read() and write() reaches us whole, as one transfer, never
        // through the page cache.
        fi->direct_io = 1;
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
        StandIn& s = standIn();
        s.device.close(static_cast<int>(fi->fh));
        s.open.erase(fi->fh);
        s.dead.erase(fi->fh);
    }
    return 0;
}

int readOf(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (std::strcmp(path, kDevice) == 0) {
        if (const int error = reachable(fi->fh); error != 0) {
            return error;
        }
        const std::size_t count = std::min(size, kLongestTransfer);
        return transferred(standIn().device.read(static_cast<int>(fi->fh), reinterpret_cast<uint8_t*>(buffer), count),
                           count);
    }
    if (std::strcmp(path, kBoardFile) != 0) {
        return -EINVAL;
    }
    return velmora::testing::readText(boardText(), buffer, size, offset);
}

int writeOf(const char* path, const char* buffer, size_t size, off_t, fuse_file_info* fi) {
    if (std::strcmp(path, kDevice) != 0) {
        return -EACCES;
    }
    if (const int error = reachable(fi->fh); error != 0) {
        return error;
    }
    const std::size_t count = std::min(size, kLongestTransfer);
    return transferred(
        standIn().device.write(static_cast<int>(fi->fh), reinterpret_cast<const uint8_t*>(buffer), count), count);
}

int ioctlOf(const char* path, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned int flags, void*) {
    if (std::strcmp(path, kDevice) != 0 || (flags & FUSE_IOCTL_COMPAT) != 0) {
        return -ENOTTY;
    }
    if (const int error = reachable(fi->fh); error != 0) {
        return error;
    }
    switch (cmd) {
    case I2C_SLAVE: {
        // No size in the request number: the kernel hands us the argument
        // itself, the 7-bit address.
        const auto address = reinterpret_cast<uintptr_t>(arg);
        return -standIn().device.setAddress(static_cast<int>(fi->fh), address > 0x7F ? -1 : static_cast<int>(address));
    }
    case I2C_FUNCS:
        // The mask would be written through the argument, and with no size
        // in the request number FUSE has no way to copy it out. Not
        // supported, then: I2cDevBus goes on without the mask, as it does
        // on an adapter that does not say.
        return -EOPNOTSUPP;
    default: return -ENOTTY;
    }
}

}  // namespace

int main(int argc, char** argv) {
    velmora::testing::StandInArgs args;
    if (!velmora::testing::parseStandInArgs(argc, argv, "i2c_standin", args)) {
        return 2;
    }
    std::signal(SIGUSR1, [](int) { plugged = 0; });
    std::signal(SIGUSR2, [](int) { plugged = 1; });

    StandIn state;
    for (int address : args.silent) {
        state.board.setDeviceSilent(address, true);
    }
    fuse_operations operations{};
    operations.getattr = getattrOf;
    operations.readdir = readdirOf;
    operations.open = openOf;
    operations.release = releaseOf;
    operations.read = readOf;
    operations.write = writeOf;
    operations.ioctl = ioctlOf;
    return velmora::testing::serveStandIn(operations, &state, args, "i2c_standin", argv[0]);
}
