/*
 * Applies commands to a simulated board through BoardControls and checks the answer, the board's
 * state and the changes a listener hears. apply() returns nothing when a command is accepted and
 * the refusal text otherwise. Time is a variable the tests move by hand, so the limit on relay
 * switching can be followed without sleeping. Commands count as accepted even when that limit
 * makes them wait, and switchDue() then carries out what is due.
 */
#include "web/BoardControls.h"

#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::web {
namespace {

using namespace std::chrono_literals;
using hardware::ChangeSource;
using hardware::Hardware;
using hardware::HardwareChange;
using Kind = BoardCommand::Kind;

struct Recorder : hardware::HardwareListener {
    void hardwareChanged(const HardwareChange& change) override {
        // News about chips is left out, so the lists compared below hold relay, DAC and analog
        // output changes alone.
        if (!change.aboutAChip()) changes.push_back(change);
    }
    std::vector<HardwareChange> changes;
};

class BoardControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        // Added after the reset, so relays switched off by the set-up are not in the record.
        hardware.addListener(recorder);
    }
    // `recorder` is declared after `hardware` and so is destroyed first; the hardware must not
    // keep a reference to it.
    void TearDown() override { hardware.removeListener(recorder); }

    hardware::SimulatedBoard board;
    Hardware hardware{board, 0ns};
    Recorder recorder;
    hardware::SwitchLimit::Clock::time_point now = hardware::SwitchLimit::Clock::time_point{} + 10s;
    int waits = 0;
    // Both callbacks use members declared above, which therefore exist before `controls` and
    // outlive it.
    BoardControls controls{hardware, [this] { ++waits; }, [this] { return now; }};
};

TEST_F(BoardControlsTest, WhileTheConsoleOwnsEveryDeviceEveryCommandIsRefusedAndNothingIsWritten) {
    EXPECT_FALSE(controls.available());
    // Comparing the count of bus transactions catches a write even if it left the board's state as
    // it was.
    const std::size_t before = board.transactionsSeen();
    for (const BoardCommand& command : {BoardCommand{Kind::Switch, 20, 1}, BoardCommand{Kind::DacSetting, 1, 5},
                                        BoardCommand{Kind::AnalogOutput, 1, 5}}) {
        const auto refusal = controls.apply(command);
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find("start velmora with --mqtt"), std::string::npos) << *refusal;
    }
    EXPECT_EQ(board.transactionsSeen(), before);
    EXPECT_TRUE(recorder.changes.empty());
}

TEST_F(BoardControlsTest, EachCommandActsAsThePageAndARelayKeepsToTheLimitAsMqttsDo) {
    // Gives up the console's hold on every device; without it the commands below would be refused
    // as in the test before.
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    EXPECT_TRUE(controls.available());
    EXPECT_EQ(controls.apply({Kind::Switch, 20, 1}), std::nullopt);
    EXPECT_EQ(controls.apply({Kind::DacSetting, 9, 40}), std::nullopt);
    EXPECT_EQ(controls.apply({Kind::AnalogOutput, 3, 200}), std::nullopt);
    EXPECT_TRUE(board.relayOn(20));
    EXPECT_EQ(waits, 0);
    // Only 100 ms after the first switch, so the three commands that follow are held back. They
    // are still accepted, and each calls the waiting callback once.
    now += 100ms;
    EXPECT_EQ(controls.apply({Kind::Switch, 20, 0}), std::nullopt);
    EXPECT_EQ(controls.apply({Kind::Switch, 20, 1}), std::nullopt);
    EXPECT_EQ(controls.apply({Kind::Switch, 20, 0}), std::nullopt);
    EXPECT_EQ(waits, 3) << "each told to whoever drives the waiting switches";
    EXPECT_TRUE(board.relayOn(20)) << "the limit holds it";
    // By now 600 ms have passed since relay 20 went on, and the held command may act.
    hardware.switchDue(now + 500ms);
    EXPECT_FALSE(board.relayOn(20)) << "the last command wins";
    using HKind = HardwareChange::Kind;
    // The commands off, on, off that waited leave a single change, to 0. The levels are recorded
    // before it because they took effect at once.
    EXPECT_EQ(recorder.changes, (std::vector<HardwareChange>{
                                    {HKind::Relay, 20, 1, ChangeSource::Page},
                                    {HKind::DacSetting, 9, 40, ChangeSource::Page},
                                    {HKind::AnalogOutput, 3, 200, ChangeSource::Page},
                                    {HKind::Relay, 20, 0, ChangeSource::Page},
                                }));
}

TEST_F(BoardControlsTest, ADeviceThatDoesNotAnswerIsTheRefusalAndLeavesWhatItHeld) {
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    // These are the chips behind the numbers used below: 0x74 has channels 17-24 and so relay 20,
    // 0x42 has DAC setting 9 and 0x96 has analog output 4.
    board.setDeviceSilent(0x74, true);
    board.setDeviceSilent(0x42, true);
    board.setDeviceSilent(0x96, true);
    const struct {
        BoardCommand command;
        std::string refusal;
    } cases[] = {
        {{Kind::Switch, 20, 1},
         "expander 0x74 did not answer: relay 20 stays OFF; is the board connected and powered?"},
        {{Kind::DacSetting, 9, 40}, "DAC 0x42 did not answer: setting 9 stays 0; is the board connected and powered?"},
        {{Kind::AnalogOutput, 4, 9},
         "A/D converter 0x96 did not answer: analog output 4 stays 0; is the board connected and powered?"},
    };
    for (const auto& c : cases) {
        // The refusal names the state still held, which is OFF or 0 because nothing was set
        // before.
        EXPECT_EQ(controls.apply(c.command), c.refusal);
    }
    EXPECT_TRUE(recorder.changes.empty());
}

}  // namespace
}  // namespace velmora::web
