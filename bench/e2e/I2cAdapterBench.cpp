// A Linux I2C adapter's bus (I2cDevBus on the kernel's calls) against the
// floor of the bare system calls on the same file: transactions per second
// through the FUSE stand-in adapter, and the start-up's time on it. Needs
// root (the mount). Prints figures; judges nothing.
//
//   i2c_adapter_bench [TRANSACTIONS]

#include "hardware/Hardware.h"
#include "hardware/port/I2cDevBus.h"
#include "hardware/port/I2cDevCalls.h"
#include "tests/e2e/StandInMount.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// Odd, so that the median is a true middle value.
constexpr int kRounds = 15;

// The middle of the sorted values, index 7 of 15; for an even count it would be the upper of the
// two middle ones. Needs at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One transaction as the bus makes it: an I2C_SLAVE and a read or write.
struct Transfer {
    int address = 0;  // 7-bit
    bool read = false;
    // For a write the bytes sent; for a read only the size counts, as the number of bytes to ask
    // for.
    std::vector<uint8_t> bytes;
};

// The kernel's calls, noting every transfer on the way.
class RecordingCalls : public hardware::I2cDevCalls {
public:
    int open(const std::string& path) override { return system_.open(path); }
    int functionality(int fd, unsigned long& functions) override { return system_.functionality(fd, functions); }
    // Kept because write and read get no address of their own: each transfer is noted under the
    // address set last. This holds as long as one bus uses the object at a time.
    int setAddress(int fd, int address) override {
        address_ = address;
        return system_.setAddress(fd, address);
    }
    int write(int fd, const uint8_t* bytes, std::size_t count) override {
        // Noted before the call is made, so a transfer that fails is in the list too.
        transfers.push_back({address_, false, {bytes, bytes + count}});
        return system_.write(fd, bytes, count);
    }
    int read(int fd, uint8_t* bytes, std::size_t count) override {
        // The contents are zeros, not what the device answered; a replay needs just the length.
        transfers.push_back({address_, true, std::vector<uint8_t>(count)});
        return system_.read(fd, bytes, count);
    }
    void close(int fd) override { system_.close(fd); }
    hardware::DeviceAccess access(const std::string& path) override { return system_.access(path); }

    std::vector<Transfer> transfers;

private:
    hardware::SystemI2cDevCalls system_;
    int address_ = 0;
};

// The floor: the same transfers as bare system calls, nothing around them.
double bareMicros(int fd, const std::vector<Transfer>& transfers) {
    // Takes the result of every read, so no read in the list may ask for more than 16 bytes.
    std::array<uint8_t, 16> buffer{};
    const auto start = Clock::now();
    for (const Transfer& t : transfers) {
        ::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(t.address));
        // Results are dropped, as checking them would add to the floor.
        if (t.read) {
            (void)!::read(fd, buffer.data(), t.bytes.size());
        } else {
            (void)!::write(fd, t.bytes.data(), t.bytes.size());
        }
    }
    return Micros(Clock::now() - start).count();
}

int run(int transactions) {
    if (const std::string why = standInUnavailable(); !why.empty()) {
        std::fprintf(stderr, "i2c_adapter_bench: %s\n", why.c_str());
        return 1;
    }
    // Declared before the bus, so that it is destroyed after it and the device file outlasts its
    // user.
    StandInMount standIn(I2C_STANDIN, "i2c-1");
    if (const auto mounted = standIn.mount(); mounted.outcome != StandInMount::Outcome::Mounted) {
        std::fprintf(stderr, "i2c_adapter_bench: the stand-in did not mount: %s\n", mounted.why.c_str());
        return 1;
    }
    const std::string& device = standIn.device();
    hardware::SystemI2cDevCalls calls;
    hardware::I2cDevBus bus(device, calls);
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(device.c_str());
        return 1;
    }

    // An expander written and read, in turns: what a toggle does.
    std::vector<Transfer> mix;
    for (int i = 0; i < transactions; ++i) {
        // Even turns write, odd turns read one byte. The value written changes from one write to
        // the next, from 0xFF down to 0xF9: turn 0 writes 0xFF, turn 2 0xFD, turn 8 0xFE.
        mix.push_back(i % 2 == 0 ? Transfer{0x38, false, {static_cast<uint8_t>(0xFF - i % 7)}}
                                 : Transfer{0x38, true, std::vector<uint8_t>(1)});
    }
    std::vector<double> bare, throughBus;
    // Each round measures both sides one after the other, so a slow spell of the machine falls on
    // both and not on one series alone.
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(bareMicros(fd, mix));
        std::array<int16_t, 1> byte{};
        const auto start = Clock::now();
        for (const Transfer& t : mix) {
            if (t.read) {
                // 0x70 is 0x38 shifted left by one bit: the bus takes the address in that form,
                // the bare transfers in the 7-bit one.
                bus.read(0x70, byte);
            } else {
                byte[0] = t.bytes[0];
                bus.write(0x70, byte);
            }
        }
        throughBus.push_back(Micros(Clock::now() - start).count());
    }
    // From the time of a round to that of one transaction. 1e6 divided by it gives the rate: 20 us
    // would be 50000 per second.
    const double bareUs = median(bare) / transactions;
    const double busUs = median(throughBus) / transactions;
    std::printf(
        "I2C adapter through the FUSE stand-in, %d transactions (write and read of one expander), "
        "median of %d rounds\n",
        transactions, kRounds);
    std::printf("  bare syscalls:    %.2f us each, %.0f transactions/s\n", bareUs, 1e6 / bareUs);
    std::printf("  I2cDevBus:        %.2f us each, %.0f transactions/s\n", busUs, 1e6 / busUs);
    std::printf("  bus / bare:       %.3f   (goal <= 1.2)\n", busUs / bareUs);

    // The start-up: Hw_Setup and Port_ResetAll, its transfers replayed bare
    // as the floor.
    RecordingCalls recording;
    {
        // Runs the start-up once just to collect its transfers. The bus goes at the end of the
        // block, the list stays in `recording` for the replays.
        hardware::I2cDevBus recorded(device, recording);
        hardware::Hardware hardware(recorded);
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
    }
    std::vector<double> startUps, startUpFloors;
    for (int round = 0; round < kRounds; ++round) {
        // A new Hardware each round, so that every start-up begins from the same object state; it
        // is built before the clock starts.
        hardware::Hardware hardware(bus);
        const auto start = Clock::now();
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        startUps.push_back(Micros(Clock::now() - start).count());
        // Replays the same transfers in the same order, right after the start-up they are compared
        // with.
        startUpFloors.push_back(bareMicros(fd, recording.transfers));
    }
    const double startUpMs = median(startUps) / 1000;
    const double floorMs = median(startUpFloors) / 1000;
    std::printf("start-up (Hw_Setup + Port_ResetAll), %zu transactions\n", recording.transfers.size());
    std::printf("  floor (bare):     %.3f ms\n", floorMs);
    std::printf("  I2cDevBus:        %.3f ms median of %d\n", startUpMs, kRounds);
    std::printf("  start-up / floor: %.3f   (goal <= 1.2)\n", startUpMs / floorMs);
    // 20.02 ms is 3965 x 5.05 us = 20023 us. A result below 1 means that the start-up is quicker
    // here than that floor.
    std::printf("  / parallel port:  %.3f of its 20.0 ms floor (3965 x 5.05 us)\n", startUpMs / 20.02);
    ::close(fd);
    return 0;
}

}  // namespace
}  // namespace velmora::e2e

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so such an argument ends in the usage message too.
    // At least 2 are needed for the mix to hold both a write and a read.
    const int transactions = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (transactions < 2) {
        std::fprintf(stderr, "usage: i2c_adapter_bench [TRANSACTIONS, 2 or more]\n");
        return 2;
    }
    return velmora::e2e::run(transactions);
}
