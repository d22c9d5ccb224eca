/*
 * Checks the VCD trace of the bus lines, both as the board writes it and straight from the writer.
 * Small helpers read a trace file back and turn it into a list of timed level changes, which the
 * tests count and order. The exact text is held against a fixed expected output, made from a
 * pseudo-random but repeatable series of line changes. Other tests cover when the data reaches the
 * disk and what happens if the file cannot be opened or written.
 */
#include "hardware/sim/SimulatedBoard.h"
#include "hardware/sim/VcdWriter.h"
#include "tests/hardware/sim/LineMaster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::hardware {
namespace {

using testing::LineMaster;

// The process id keeps test runs that go on at the same time out of each other's files.
std::string tracePath(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-" + name + ".vcd")).string();
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Change {
    long long time;
    char wire;  // '!' scl, '"' sda
    bool level;
};

// The value changes after the header, with their times.
std::vector<Change> changesOf(const std::string& vcd) {
    std::vector<Change> changes;
    std::istringstream in(vcd.substr(vcd.find("$enddefinitions $end")));
    std::string line;
    long long time = -1;
    while (std::getline(in, line)) {
        if (line.size() >= 2 && line[0] == '#') {
            time = std::stoll(line.substr(1));
        } else if (line.size() == 2 && (line[0] == '0' || line[0] == '1')) {
            changes.push_back({time, line[1], line[0] == '1'});
        }
    }
    return changes;
}

// Rising edges of SCL after the initial levels.
int sclRisesIn(const std::vector<Change>& changes) {
    int rises = 0;
    // Starts high like the idle bus, so the initial 1! is not taken for a rising edge.
    bool scl = true;
    for (const Change& c : changes) {
        if (c.wire == '!') {
            rises += c.level && !scl;
            scl = c.level;
        }
    }
    return rises;
}

TEST(VcdTrace, HeaderDeclaresSclAndSdaAsOneBitWiresInNanoseconds) {
    const std::string path = tracePath("header");
    {
        SimulatedBoard board;
        board.traceTo(path);
        // Read while the board is still alive, so the header and initial levels must reach the
        // disk without waiting for a STOP.
        const std::string vcd = readFile(path);
        EXPECT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos);
        EXPECT_NE(vcd.find("$var wire 1 ! scl $end"), std::string::npos);
        EXPECT_NE(vcd.find("$var wire 1 \" sda $end"), std::string::npos);
        const auto changes = changesOf(vcd);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_TRUE(changes[0].level && changes[1].level) << "both lines start high";
    }
    std::remove(path.c_str());
}

TEST(VcdTrace, IsFlushedAtEveryStopAndHoldsEveryLineChangeInTimeOrder) {
    const std::string path = tracePath("flush");
    SimulatedBoard board;
    LineMaster master(board);
    board.traceTo(path);
    master.write(0x70, {0xA5});

    // The board still exists here, so what the file holds was put there by the flush at the STOP
    // and not by a destructor.
    const auto changes = changesOf(readFile(path));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().wire, '"');
    EXPECT_TRUE(changes.back().level) << "the STOP's rising SDA is on disk already";
    for (size_t i = 1; i < changes.size(); ++i) {
        EXPECT_LE(changes[i - 1].time, changes[i].time);
    }
    EXPECT_EQ(sclRisesIn(changes), 2 * 9 + 1) << "two bytes of nine clocks, and the STOP's";
    std::remove(path.c_str());
}

TEST(VcdTrace, IsFlushedWhenTheBoardGoesAwayInTheMiddleOfATransaction) {
    const std::string path = tracePath("destroy");
    {
        SimulatedBoard board;
        LineMaster master(board);
        board.traceTo(path);
        master.start();
        // No STOP follows, which leaves the board's destruction as the one thing that can complete
        // the file. The nine rises are eight address bits and the acknowledge.
        master.send(0x70);
    }
    EXPECT_EQ(sclRisesIn(changesOf(readFile(path))), 9);
    std::remove(path.c_str());
}

TEST(VcdTrace, AFileThatCannotBeOpenedIsReportedWithItsNameAndReason) {
    SimulatedBoard board;
    const std::string path = "/nonexistent-velmora-dir/trace.vcd";
    try {
        board.traceTo(path);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The whole message is compared, with the system's own text for a missing directory at its
        // end.
        EXPECT_STREQ(e.what(), ("cannot write trace " + path + ": No such file or directory").c_str());
    }
}

// Line changes as a bus makes them and some it never does: one line at a
// time, equal times, time standing still, long stretches of clock without a
// STOP (more than a ring holds), jumps of hours.
template <class Sink>
void feedSequence(int count, Sink&& onLines) {
    // A fixed seed and unsigned arithmetic, which wraps without error, give the same series on
    // each run. The expected text, size and hash below depend on it, so a change to these
    // constants, the step table or the choice of line makes them all invalid.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    long long time = 1000;
    bool scl = true;
    bool sda = true;
    constexpr long long kSteps[] = {0, 1, 2500, 5050, 4700, 1'000'000};
    for (int i = 0; i < count; ++i) {
        const auto r = next();
        // A remainder of 0 out of 97 jumps ahead by an hour; otherwise one of six steps is taken,
        // among them 0 for two changes at the same time.
        time += (r % 97 == 0) ? 3'600'000'000'000ll : kSteps[r % 6];
        // True for i from 5000 to 9999, then 15000 to 19999 and so on. The short run of 12 never
        // gets there; the run of 30000 has three such stretches.
        const bool stretch = (i / 5000) % 2 == 1;  // clock only: no START, no STOP
        if (stretch || (r >> 8) % 2 == 0) {
            scl = !scl;
        } else {
            sda = !sda;
        }
        onLines(std::chrono::nanoseconds{time}, scl, sda);
    }
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    // Bytes are taken as unsigned, so one above 127 would not be sign-extended before the xor.
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

std::string traceOfSequence(const std::string& path, int count) {
    {
        // Starts at the same time and with the same levels as feedSequence, and ends with this
        // block so that the file is complete when it is read.
        VcdWriter writer(path, std::chrono::nanoseconds{1000}, true, true);
        feedSequence(count, [&](std::chrono::nanoseconds time, bool scl, bool sda) { writer.onLines(time, scl, sda); });
    }
    const std::string vcd = readFile(path);
    std::remove(path.c_str());
    return vcd;
}

// The texts below are what the writer wrote before it kept a ring, a
// formatted write per line change, for the same line changes.
TEST(VcdTrace, IsByteForByteTheTraceOfAFormattedWritePerLineChange) {
    EXPECT_EQ(traceOfSequence(tracePath("short"), 12),
              "$timescale 1 ns $end\n"
              "$scope module i2c $end\n"
              "$var wire 1 ! scl $end\n"
              "$var wire 1 \" sda $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#1000\n"
              "$dumpvars\n"
              "1!\n"
              "1\"\n"
              "$end\n"
              "#5700\n"
              "0\"\n"
              "#10400\n"
              "0!\n"
              "#10401\n"
              "1!\n"
              "#10402\n"
              "1\"\n"
              "#10403\n"
              "#15102\n"
              "0\"\n"
              "#1015102\n"
              "0!\n"
              "1!\n"
              "#1019802\n"
              "1\"\n"
              "#1019803\n"
              "#1022302\n"
              "0\"\n"
              "#1022303\n"
              "1\"\n"
              "#1022304\n"
              "#2022303\n"
              "0\"\n"
              "1\"\n"
              "#2022304\n");
    const std::string vcd = traceOfSequence(tracePath("long"), 30000);
    // Size and hash stand in for a text too long to spell out here.
    EXPECT_EQ(vcd.size(), 543177u);
    EXPECT_EQ(fnv1a(vcd), 0x6319f3113fc1bc55ull) << "30000 line changes, some stretches longer than the ring";
}

TEST(VcdTrace, AFileThatTakesNoMoreIsSaidOnceAndTheBoardRunsOn) {
    // Writing to this device fails as if the disk were full, while opening it works, so the error
    // comes after traceTo has returned.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to write into";
    }
    SimulatedBoard board;
    LineMaster master(board);
    std::vector<std::string> notices;
    board.traceTo("/dev/full", [&](const std::string& line) { notices.push_back(line); });
    // Three STOPs give the failure three chances to be reported, yet one notice is expected.
    for (int i = 0; i < 3; ++i) {
        master.write(0x70, {0xA5});
    }
    ASSERT_EQ(notices.size(), 1u);
    // Compares just the start of the message, because the time that follows depends on the run.
    EXPECT_EQ(notices[0].rfind("cannot write trace /dev/full: No space left on device; the trace ends at ", 0), 0u)
        << notices[0];
    EXPECT_NE(notices[0].find("restart with --trace"), std::string::npos) << "says what to do";
    EXPECT_EQ(board.expanderLatch(0), 0xA5) << "the bus went on";
    EXPECT_EQ(board.transactionsSeen(), 3u);
}

}  // namespace
}  // namespace velmora::hardware
