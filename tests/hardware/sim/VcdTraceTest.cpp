#include "hardware/sim/SimulatedBoard.h"
#include "tests/hardware/sim/LineMaster.h"

#include <gtest/gtest.h>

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

std::string tracePath(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-" + name + ".vcd")).string();
}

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
        EXPECT_STREQ(e.what(), ("cannot write trace " + path + ": No such file or directory").c_str());
    }
}

}  // namespace
}  // namespace velmora::hardware
