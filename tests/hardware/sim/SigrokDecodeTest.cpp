/*
 * Runs a simulated relay board through a start-up, a read of all ports and one relay switch while
 * its SCL and SDA levels go to a VCD file, then has sigrok-cli decode that file. The board's own
 * transaction log is turned into the text the decoder should print, and the two lists are compared
 * line by line. The board has to be gone before the decoder reads the file, and the test is
 * skipped where sigrok-cli is not found.
 */
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::hardware {
namespace {

// Splits PATH at the colons and skips empty entries; an unset PATH counts as an empty one, so the
// answer is false.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> outputLines(const std::string& command) {
    std::vector<std::string> lines;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        // sigrok-cli puts the decoder's name before an annotation, which annotationsOf does not. A
        // line without that prefix, such as an error message merged in by 2>&1, stays whole and so
        // shows up in the comparison.
        const std::string prefix = "i2c-1: ";
        lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return lines;
}

std::string hex2(int value) {
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << value;
    return text.str();
}

// The decoder's annotations for the board's own log.
std::vector<std::string> annotationsOf(const TransactionLog& log) {
    std::vector<std::string> lines;
    const auto ack = [&](bool acknowledged) { lines.push_back(acknowledged ? "ACK" : "NACK"); };
    for (const Transaction& t : log) {
        const std::string direction = t.isRead() ? "read" : "write";
        lines.push_back("Start");
        lines.push_back(t.isRead() ? "Read" : "Write");
        // The value still contains the read/write bit, 70 to write and 71 to read the first
        // expander; address_format=unshifted makes the decoder print the same form.
        lines.push_back("Address " + direction + ": " + hex2(t.address.value));
        ack(t.address.acknowledged);
        for (const BusByte& b : t.bytes) {
            lines.push_back("Data " + direction + ": " + hex2(b.value));
            ack(b.acknowledged);
        }
        // Written for every logged transaction, so the log must hold no repeated START.
        lines.push_back("Stop");
    }
    return lines;
}

TEST(SigrokDecode, TheI2cDecoderReadsTheTraceAsTheBoardLoggedIt) {
    if (!onPath("sigrok-cli")) {
        GTEST_SKIP() << "sigrok-cli is not on PATH (Debian package sigrok-cli): the trace is not decoded";
    }
    const std::string path =
        (std::filesystem::path(::testing::TempDir()) / ("sigrok-" + std::to_string(::getpid()) + ".vcd")).string();
    TransactionLog log;
    {
        // Destroyed at the end of this block, which puts the rest of the trace on disk before
        // sigrok-cli opens it.
        SimulatedBoard board;
        board.setAnalogInput(1, 2, 0x5C);
        // Channel 12 is pin 3 of the second expander, so that port reads 0xF7 once its latch is
        // 0xFF.
        board.holdPinLow(12, true);
        board.traceTo(path);
        Hardware hardware(board);
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        hardware.relays().Port_ReadAll();
        hardware.relays().Channel_On(11);
        log = board.transactions();
    }
    // Hw_Setup makes 40 transactions and Port_ResetAll 8, Port_ReadAll adds 8 and Channel_On one.
    ASSERT_EQ(log.size(), 48u + 8u + 1u);

    const auto decoded = outputLines("sigrok-cli -I vcd -i '" + path +
                                     "' -P i2c:scl=scl:sda=sda:address_format=unshifted -A i2c=addr-data 2>&1");
    const auto expected = annotationsOf(log);
    // The common part is compared first, so a failure names the first annotation that differs and
    // not just two unequal lengths.
    for (size_t i = 0; i < std::min(decoded.size(), expected.size()); ++i) {
        ASSERT_EQ(decoded[i], expected[i]) << "annotation " << i;
    }
    EXPECT_EQ(decoded.size(), expected.size());
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmora::hardware
