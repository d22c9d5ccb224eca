// Each chip's answer at its last transaction, told as it changes.

#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using Kind = HardwareChange::Kind;

struct ChipRecorder : HardwareListener {
    void hardwareChanged(const HardwareChange& change) override {
        // Start-up and switching also tell relay and other device changes. Dropping them here lets
        // the tests compare whole lists of chip answers.
        if (change.aboutAChip()) answers.push_back(change);
    }
    std::vector<HardwareChange> answers;
};

class ChipAnswersOnBoard : public ::testing::Test {
protected:
    ChipAnswersOnBoard() { hardware.addListener(recorder); }
    // The recorder is declared last and so destroyed first. Removing it in the destructor body,
    // while all members still exist, keeps hardware from holding a dangling listener.
    ~ChipAnswersOnBoard() override { hardware.removeListener(recorder); }

    void startUp() {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
    }

    SimulatedBoard board;
    Hardware hardware{board, 0ns};
    ChipRecorder recorder;
};

TEST_F(ChipAnswersOnBoard, AStartUpTellsEachChipOnceInTheOrderItIsFirstAddressed) {
    EXPECT_EQ(hardware.chipAnswered(Kind::ExpanderAnswered, 1), std::nullopt) << "nothing is known before";
    // Write addresses go up in steps of two from 0x70, so expander 3 is 0x70 + 2 * 2 = 0x74.
    board.setDeviceSilent(0x74, true);  // expander 3
    startUp();

    // Eight expanders, four DACs and four converters make sixteen; the silent one is told as well,
    // with value 0.
    ASSERT_EQ(recorder.answers.size(), 16u);
    for (const HardwareChange& answer : recorder.answers) {
        const bool silent = answer.kind == Kind::ExpanderAnswered && answer.number == 3;
        EXPECT_EQ(answer.value, silent ? 0 : 1) << static_cast<int>(answer.kind) << " " << answer.number;
        EXPECT_EQ(answer.source, ChangeSource::StartUp);
    }
    EXPECT_EQ(recorder.answers.front(), (HardwareChange{Kind::ExpanderAnswered, 1, 1, ChangeSource::StartUp}));
    // The result is an optional, so comparing with false tells "did not answer" apart from "not
    // known yet", which is nullopt.
    EXPECT_EQ(hardware.chipAnswered(Kind::ExpanderAnswered, 3), false);
    EXPECT_EQ(hardware.chipAnswered(Kind::DacAnswered, 4), true);
    EXPECT_EQ(hardware.chipAnswered(Kind::ConverterAnswered, 2), true);

    // Expander 3 is still silent in the second start-up, so a repeated failure is covered here
    // along with the repeated successes.
    recorder.answers.clear();
    startUp();
    EXPECT_TRUE(recorder.answers.empty()) << "an answer that stays the same is told once";
}

TEST_F(ChipAnswersOnBoard, AChipThatStopsAnsweringIsToldOnceAndAgainWhenItIsBack) {
    // Under console ownership switchChannel throws, so the second owner's rights are needed before
    // channel 25 can be switched.
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    startUp();
    recorder.answers.clear();

    board.setDeviceSilent(0x76, true);  // expander 4: channels 25-32
    {
        // The source applies for the lifetime of this object. Once the scope closes it is the
        // console again, which is why the recovery below carries another source than the failure.
        Hardware::Asking asking(hardware, ChangeSource::Mqtt);
        EXPECT_FALSE(hardware.switchChannel(25, true));
        // A second failure in a row changes nothing about the known answer, so it adds no entry.
        EXPECT_FALSE(hardware.switchChannel(26, true));
    }
    board.setDeviceSilent(0x76, false);
    EXPECT_TRUE(hardware.switchChannel(25, true));

    EXPECT_EQ(recorder.answers, (std::vector<HardwareChange>{
                                    {Kind::ExpanderAnswered, 4, 0, ChangeSource::Mqtt},
                                    {Kind::ExpanderAnswered, 4, 1, ChangeSource::Console},
                                }));
}

TEST_F(ChipAnswersOnBoard, AskingForNoChipIsRefused) {
    EXPECT_THROW(hardware.chipAnswered(Kind::ExpanderAnswered, 9), std::out_of_range);
    EXPECT_THROW(hardware.chipAnswered(Kind::DacAnswered, 0), std::out_of_range);
    // Relay is a valid kind of change but names no chip, so even number 1 is refused.
    EXPECT_THROW(hardware.chipAnswered(Kind::Relay, 1), std::out_of_range);
}

}  // namespace
}  // namespace velmora::hardware
