/*
 * Switching commands for relays are limited per channel, and these tests drive that limit through
 * Hardware on a simulated board with a clock they move by hand. A command switches at once, is
 * found to be already met, or waits, and switchDue later carries out what is waiting. A listener
 * records the changes with their source and the time on the test's clock. Start-up must be
 * finished before the listener is added, or its own changes would be recorded as well.
 */
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace velmora::hardware {
namespace {

using namespace std::chrono_literals;
using Clock = SwitchLimit::Clock;

// Every change told, with the time it was told at and who asked.
struct Recorder : HardwareListener {
    // Keeps a reference and not a copy, so a switch is stamped with the clock's value at the
    // moment it is told.
    explicit Recorder(const Clock::time_point& now) : now_(now) {}
    void hardwareChanged(const HardwareChange& change) override {
        if (change.aboutAChip()) return;
        if (change.kind == HardwareChange::Kind::Relay) switches[change.number].push_back(now_);
        changes.push_back(change);
    }
    std::map<int, std::vector<Clock::time_point>> switches;
    std::vector<HardwareChange> changes;

private:
    const Clock::time_point& now_;
};

class RelayLimitOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        hardware.setOwnership(Hardware::Ownership::ByExpander);
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        // Added after the reset, so the recorded lists begin with the test's own actions.
        hardware.addListener(recorder);
        // The lambda reads the member each time it is called, so moving now in a test moves the
        // clock inside hardware as well.
        hardware.setClock([&] { return now; });  // a switch takes no time
    }
    void TearDown() override { hardware.removeListener(recorder); }

    SimulatedBoard board;
    Hardware hardware{board, 0ns};
    Clock::time_point now = Clock::time_point{} + 10s;
    Recorder recorder{now};
};

TEST_F(RelayLimitOnBoard, HoldsInEverySlidingSecondThoughEachSwitchOfABatchTakesBusTime) {
    // Every look at the clock finds one expander write (3 ms) gone by.
    hardware.setClock([&] { return now += 3ms; });
    constexpr int kOwned = RelayBank::kChannels - Hardware::kFirstOwnedChannel + 1;
    int command = 0;
    // Ten commands a millisecond, spread over channels 17-64, for three seconds.
    for (int step = 0; step < 3000; ++step) {
        for (int i = 0; i < 10; ++i, ++command) {
            // Commands go round the 48 channels 17-64, and the wanted state flips after each full
            // round: commands 0-47 ask for on, 48-95 for off. A channel is thus asked to change
            // far more often than it may.
            const auto channel = static_cast<int16_t>(Hardware::kFirstOwnedChannel + command % kOwned);
            hardware.commandChannel(channel, (command / kOwned) % 2 == 0, now);
        }
        hardware.switchDue(now);
        now += 1ms;
    }
    ASSERT_EQ(recorder.switches.size(), static_cast<std::size_t>(kOwned));
    for (const auto& [channel, times] : recorder.switches) {
        // Without a minimum count, channels that hardly switched would pass the spacing check
        // below with nothing to compare.
        EXPECT_GE(times.size(), 3u) << channel;
        for (std::size_t i = 1; i < times.size(); ++i) {
            // Checking neighbouring switches is enough for any sliding window, since switches
            // further apart are separated by at least as much.
            EXPECT_GE(times[i] - times[i - 1], SwitchLimit::kSpacing) << "channel " << channel << ", switch " << i;
        }
    }
}

TEST_F(RelayLimitOnBoard, ACommandWaitsReplacesTheOneWaitingAndTheLastOneIsWhatTheChannelEndsIn) {
    EXPECT_EQ(hardware.commandChannel(20, true, now), Hardware::Command::Switched);
    // Channel 20 has just switched, so this one is held until half a second after that switch.
    EXPECT_EQ(hardware.commandChannel(20, false, now + 100ms), Hardware::Command::Waits);
    // Takes the place of the waiting off command but does not move the due time, which is still
    // counted from the switch at now.
    EXPECT_EQ(hardware.commandChannel(20, true, now + 200ms), Hardware::Command::Waits);
    EXPECT_EQ(hardware.commandChannel(21, true, now + 200ms), Hardware::Command::Switched) << "each on its own";
    // Channel 22 is off already, so there is nothing to write and nothing to wait for.
    EXPECT_EQ(hardware.commandChannel(22, false, now + 200ms), Hardware::Command::AlreadySo);
    EXPECT_EQ(hardware.nextDueSwitch(), now + 500ms);
    EXPECT_TRUE(hardware.switchDue(now + 499ms).empty());
    EXPECT_TRUE(hardware.switchDue(now + 500ms).empty()) << "the last command is what it is already: no write";
    EXPECT_TRUE(board.relayOn(20));
    // The waiting entry is gone even though no write was needed; otherwise a caller sleeping until
    // the next due time would wake for it again.
    EXPECT_EQ(hardware.nextDueSwitch(), std::nullopt);

    board.setDeviceSilent(0x76, true);
    // Channel 30 sits on the silent expander at 0x76 (channels 25-32). It has not switched before,
    // so the limit does not hold it back and the missing answer is what is reported.
    EXPECT_EQ(hardware.commandChannel(30, true, now + 1s), Hardware::Command::NotAnswered);
    EXPECT_FALSE(board.relayOn(30));
    EXPECT_THROW(hardware.commandChannel(16, true, now), std::out_of_range) << "the console's";
}

TEST_F(RelayLimitOnBoard, EveryChangeIsToldOnceWithWhoAskedForIt) {
    {
        const Hardware::Asking asking(hardware, ChangeSource::Mqtt);
        hardware.switchChannel(20, true);
        hardware.switchChannel(20, true);  // no change: nothing told
        hardware.setDacSetting(9, 40);
        hardware.setAnalogOutput(3, 200);
    }
    {
        const Hardware::Asking asking(hardware, ChangeSource::Page);
        hardware.switchChannel(64, true);
    }
    hardware.relays().Channel_On(2);  // the console, by default
    // Input 2 of converter 1 becomes number 1 * 4 + 2 + 1 = 7. The converter's other three inputs
    // keep their values and are not told.
    board.setAnalogInput(1, 2, 99);
    hardware.readInputs(2);
    using Kind = HardwareChange::Kind;
    EXPECT_EQ(recorder.changes, (std::vector<HardwareChange>{
                                    {Kind::Relay, 20, 1, ChangeSource::Mqtt},
                                    {Kind::DacSetting, 9, 40, ChangeSource::Mqtt},
                                    {Kind::AnalogOutput, 3, 200, ChangeSource::Mqtt},
                                    {Kind::Relay, 64, 1, ChangeSource::Page},
                                    {Kind::Relay, 2, 1, ChangeSource::Console},
                                    {Kind::AnalogInput, 7, 99, ChangeSource::Console},
                                }));
    recorder.changes.clear();
    hardware.Hw_Setup();
    hardware.relays().Port_ResetAll();
    // Relays 20 and 64 stay on under the split ownership, so only the console's relay 2 is
    // switched off.
    EXPECT_EQ(recorder.changes, (std::vector<HardwareChange>{{Kind::Relay, 2, 0, ChangeSource::StartUp}}))
        << "a later start-up leaves MQTT's devices be";
}

TEST_F(RelayLimitOnBoard, AWaitingSwitchIsToldAsAskedByWhoeverSentItsLastCommandWhoeverDrivesIt) {
    {
        const Hardware::Asking asking(hardware, ChangeSource::Mqtt);
        hardware.commandChannel(20, true, now);
        // Channel 21 also switches at once here, which uses up its allowance and makes the page's
        // command below wait.
        hardware.commandChannel(21, true, now);
        // The source in force now is stored with the waiting command, because this scope will have
        // ended by the time it is carried out.
        hardware.commandChannel(20, false, now + 100ms);  // waits
    }
    {
        const Hardware::Asking asking(hardware, ChangeSource::Page);
        hardware.commandChannel(21, false, now + 100ms);  // waits
    }
    recorder.changes.clear();
    // Both channels switched at now, so both are due at exactly 500 ms, and one call carries out
    // the two commands with their different sources.
    hardware.switchDue(now + 500ms);  // as the console, by default
    using Kind = HardwareChange::Kind;
    EXPECT_EQ(recorder.changes, (std::vector<HardwareChange>{
                                    {Kind::Relay, 20, 0, ChangeSource::Mqtt},
                                    {Kind::Relay, 21, 0, ChangeSource::Page},
                                }));
}

}  // namespace
}  // namespace velmora::hardware
