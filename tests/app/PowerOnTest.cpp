/*
 * Follows the saved state through a run of the program: planning where it is kept and what was
 * saved, restoring it to the hardware, and writing later changes back. A simulated board stands
 * under the real hardware class, so a switch or setting can be checked on the board, in the
 * listeners and on disk. The writer tests use a clock that moves only when they move it, and call
 * the writer themselves at the times it asked for. Messages go to a string stream, where both
 * their wording and their number are checked.
 */
#include "app/PowerOn.h"
#include "app/PowerOnWriter.h"
#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "tests/app/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = PowerOnWriter::Clock;

std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The hardware after the process start-up, MQTT's devices handed over as
// the bridge does.
struct Board {
    // The relays are reset while the hardware is still in its first state, and ownership changes
    // last, so each test begins with the relays off and MQTT's devices handed over.
    Board() {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        hardware.setOwnership(hardware::Hardware::Ownership::ByExpander);
    }
    // Must stay above the hardware, which is constructed with a reference to it and is destroyed
    // before it.
    hardware::SimulatedBoard sim;
    hardware::Hardware hardware{sim, std::chrono::nanoseconds(0)};
};

// A writer on a clock the test sets, noting when it asks to be called.
class PowerOnWriting : public ::testing::Test {
protected:
    // Gives no value both for a missing file and for one that cannot be parsed; tests that care
    // which it is look at the path itself.
    std::optional<PowerOnState> onDisk() const { return readPowerOnState(powerOnStateFile(directory)).state; }
    // Builds the expected state from labels, with 0 meaning "leave this out". For example,
    // with(20, 5, 43) turns channel 20 on and sets dac[4] to 43, and the rest stays off and 0.
    PowerOnState with(int relay, int dacSetting = 0, int16_t level = 0) const {
        PowerOnState state;
        if (relay != 0) {
            state.relays[static_cast<std::size_t>(relay - PowerOnState::kFirstChannel)] = true;
        }
        if (dacSetting != 0) {
            state.dac[static_cast<std::size_t>(dacSetting - 1)] = level;
        }
        return state;
    }

    testing::TempDir dir;
    // Starts as the temporary directory, so it has to be declared after it. A test may point it
    // elsewhere and call makeWriter() again.
    std::filesystem::path directory = dir.path();
    Board board;
    Clock::time_point now = Clock::time_point() + 1h;
    std::vector<Clock::time_point> asked;
    std::ostringstream said;
    // Declared after the board, the list and the stream it works with, so it is destroyed before
    // them. It is optional because it is built in SetUp() and may be replaced within a test.
    std::optional<PowerOnWriter> writer;
    // emplace destroys the current writer before it builds the next, so there are never two on the
    // board. The held state is what the writer is told the file already contains; no value means
    // nothing is known. The first callback just notes the time asked for, so nothing is written
    // until a test calls writeDue() or flush().
    void makeWriter(std::optional<PowerOnState> held = std::nullopt) {
        writer.emplace(
            board.hardware, directory, held, said, [this](Clock::time_point due) { asked.push_back(due); },
            [this] { return now; });
    }
    void SetUp() override { makeWriter(); }
};

TEST_F(PowerOnWriting, AChangeOfMqttsDevicesIsWrittenWhenItsTimerComesNotInTheNotification) {
    board.hardware.switchChannel(20, true);
    EXPECT_FALSE(std::filesystem::exists(powerOnStateFile(directory)));
    // With no earlier write to keep a distance from, the first change is due at once, yet it still
    // waits for the timer call.
    ASSERT_EQ(asked, std::vector<Clock::time_point>{now});
    writer->writeDue(now);
    EXPECT_EQ(onDisk(), with(20));
    EXPECT_FALSE(writer->pending());
    EXPECT_EQ(said.str(), "");
}

TEST_F(PowerOnWriting, AtMostOneWriteASecondAndTheLastStateAlwaysWritten) {
    // With the first write at t, the two changes at t + 100 ms share one request for t + 1 s. The
    // call at t + 500 ms comes too early and must leave the file alone. At t + 1 s the file gets
    // 43; the value 42 in between is never written.
    const Clock::time_point first = now;
    board.hardware.switchChannel(20, true);
    writer->writeDue(now);
    now += 100ms;
    board.hardware.setDacSetting(5, 42);
    board.hardware.setDacSetting(5, 43);
    ASSERT_EQ(asked.size(), 2u) << "one schedule for the two changes";
    EXPECT_EQ(asked.back(), first + 1s);
    now += 400ms;
    writer->writeDue(now);  // a timer that came early
    EXPECT_EQ(onDisk(), with(20));
    EXPECT_EQ(asked.back(), first + 1s);
    now = first + 1s;
    writer->writeDue(now);
    EXPECT_EQ(onDisk(), with(20, 5, 43));
    EXPECT_FALSE(writer->pending());
}

TEST_F(PowerOnWriting, TheConsolesChannelsAndTheAnalogInputsAreNotKept) {
    // Channel 3 lies outside 17-64, the channels that are saved, and inputs are measured rather
    // than set, so neither may cause a write.
    board.hardware.relays().Channel_On(3);
    board.sim.setAnalogInput(0, 1, 99);
    board.hardware.readInputs(1);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(writer->pending());
}

TEST_F(PowerOnWriting, EveryOtherKindOfChangeAndEveryAskerIsKept) {
    struct Case {
        const char* name;
        std::function<void(hardware::Hardware&)> change;
    };
    const std::vector<Case> cases = {
        {"a relay from MQTT", [](hardware::Hardware& h) { h.switchChannel(64, true); }},
        {"a relay from the page",
         [](hardware::Hardware& h) {
             // The asker counts for as long as this object lives, so the switch has to happen
             // before the lambda returns.
             const hardware::Hardware::Asking asking(h, hardware::ChangeSource::Page);
             h.switchChannel(17, true);
         }},
        {"a DAC setting", [](hardware::Hardware& h) { h.setDacSetting(32, 1); }},
        {"an analog output", [](hardware::Hardware& h) { h.setAnalogOutput(4, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(board.hardware);
        EXPECT_TRUE(writer->pending());
        // A full second passes in each round, since the limit of one write a second would
        // otherwise hold back the next case.
        now += 1s;
        writer->writeDue(now);
        // The changes add up from case to case on one board, so the file is compared with the
        // whole present state and not with the single change.
        EXPECT_EQ(onDisk(), PowerOnState::of(board.hardware));
    }
}

TEST_F(PowerOnWriting, AtTheEndWhatChangedIsWrittenAtOnce) {
    board.hardware.switchChannel(20, true);
    writer->writeDue(now);
    now += 10ms;
    board.hardware.setAnalogOutput(2, 200);
    // Just 10 ms after the last write, writeDue() would hold this change back until the second is
    // over; flush() does not wait, because at the end no timer would come again.
    writer->flush(now);
    PowerOnState expected = with(20);
    expected.outputs[1] = 200;
    EXPECT_EQ(onDisk(), expected);
}

TEST_F(PowerOnWriting, AStateTheFileHoldsIsNotWrittenAgain) {
    // The new writer is told that the file holds the all-off state. On and off again leads back to
    // that same state, so there is nothing to write and no file appears.
    makeWriter(PowerOnState{});
    board.hardware.switchChannel(20, true);
    board.hardware.switchChannel(20, false);
    writer->writeDue(now);
    EXPECT_FALSE(std::filesystem::exists(powerOnStateFile(directory)));
}

TEST_F(PowerOnWriting, AWriteThatFailsIsSaidOnceTriedAgainEverySecondAndItsRecoverySaid) {
    // Set before makeWriter(), which hands the directory to the new writer. It does not exist yet,
    // so the first writes fail.
    directory = dir.path() / "not-yet";
    makeWriter();
    board.hardware.switchChannel(20, true);
    writer->writeDue(now);
    EXPECT_TRUE(writer->pending());
    EXPECT_EQ(asked.back(), now + 1s);
    now += 1s;
    writer->writeDue(now);
    // Two attempts have failed by now, a second apart, but the trouble is reported once and not
    // with each attempt.
    EXPECT_EQ(countLines(said.str()), 1u) << said.str();
    EXPECT_NE(said.str().find("power-on: cannot keep the state of channels 17-64, the DACs and the analog outputs: "
                              "cannot make a file in " +
                              directory.string() + ": No such file or directory"),
              std::string::npos)
        << said.str();
    // Once the directory exists, the next attempt succeeds without a new change: the state that
    // could not be written was still pending.
    std::filesystem::create_directory(directory);
    now += 1s;
    writer->writeDue(now);
    EXPECT_EQ(onDisk(), with(20));
    EXPECT_NE(said.str().find("power-on: the state file " + powerOnStateFile(directory).string() + " is written again"),
              std::string::npos)
        << said.str();
}

// Every change the hardware tells, in order.
struct Heard : hardware::HardwareListener {
    void hardwareChanged(const hardware::HardwareChange& change) override { changes.push_back(change); }
    std::vector<hardware::HardwareChange> changes;
};

TEST(PowerOnRestore, TheSavedStateComesBackOnTheBoardAndEveryListenerHearsItAsAnyChange) {
    Board board;
    Heard heard;
    board.hardware.addListener(heard);
    PowerOnState saved;
    saved.relays[20 - 17] = true;
    saved.dac[5 - 1] = 42;
    saved.outputs[2 - 1] = 200;
    std::ostringstream said;
    restorePowerOn(board.hardware, saved, "/state/power-on-state", said);

    EXPECT_TRUE(board.sim.relayOn(20));
    // The simulated board counts DAC outputs and analog outputs from 0, so setting 5 is output 4
    // and analog output 2 is output 1; relays go by their channel number.
    EXPECT_EQ(board.sim.dacOutput(0, 4), 42);
    EXPECT_EQ(board.sim.analogOutput(1), 200);
    EXPECT_EQ(PowerOnState::of(board.hardware), saved);
    using Kind = hardware::HardwareChange::Kind;
    const auto source = hardware::ChangeSource::StartUp;
    // Three values were saved as on or above 0, and exactly three changes are heard: relays first,
    // then DAC settings, then analog outputs. What is off or 0 already causes no notification.
    EXPECT_EQ(heard.changes, (std::vector<hardware::HardwareChange>{{Kind::Relay, 20, 1, source},
                                                                    {Kind::DacSetting, 5, 42, source},
                                                                    {Kind::AnalogOutput, 2, 200, source}}));
    // The 2 counts both kinds together: one DAC setting at 42 and one analog output at 200.
    EXPECT_EQ(
        said.str(),
        "power-on: restored from /state/power-on-state: relays 20 on, 2 DAC settings and analog outputs above 0\n");
    // The relay limit counted the restore's switch as any other.
    EXPECT_EQ(board.hardware.commandChannel(20, false, hardware::SwitchLimit::Clock::now()),
              hardware::Hardware::Command::Waits);
    // Taken off while both objects still exist; the listener is destroyed before the board, which
    // would otherwise be left with a reference to it.
    board.hardware.removeListener(heard);
}

TEST(PowerOnRestore, WhatDoesNotAnswerStaysOffAndIsSaidInOneLine) {
    Board board;
    // With these two addresses silent, relay 20 and DAC setting 5 cannot be restored, while relay
    // 33 still can. One failing device must not stop the rest of the restore.
    board.sim.setDeviceSilent(0x74, true);
    board.sim.setDeviceSilent(0x40, true);
    PowerOnState saved;
    saved.relays[20 - 17] = true;
    saved.relays[33 - 17] = true;
    saved.dac[5 - 1] = 42;
    std::ostringstream said;
    restorePowerOn(board.hardware, saved, "/state/power-on-state", said);
    EXPECT_FALSE(board.sim.relayOn(20));
    EXPECT_TRUE(board.sim.relayOn(33));
    EXPECT_EQ(countLines(said.str()), 2u) << said.str();
    // The summary counts what was really set and not what was saved: relay 20 is absent and the
    // DAC setting is not counted.
    EXPECT_NE(said.str().find("relays 33 on, 0 DAC settings"), std::string::npos) << said.str();
    EXPECT_NE(said.str().find("power-on: relays 20, DAC setting 5 did not answer: they stay off and 0; is the board "
                              "connected and powered?\n"),
              std::string::npos)
        << said.str();
}

class PowerOnPlanning : public ::testing::Test {
protected:
    // Restore together with MQTT, the combination the command line accepts; each test then changes
    // what it needs.
    Options restore() const {
        Options options;
        options.mqtt = MqttOptions{};
        options.powerOn = PowerOn::Restore;
        return options;
    }
    std::string file() const { return powerOnStateFile(dir.path()).string(); }
    testing::TempDir dir;
    std::ostringstream said;
};

TEST_F(PowerOnPlanning, RestoreTakesTheStateDirectoryFromTheOptionElseTheServiceAndReadsTheFile) {
    // The initializer fills the first element only, so channel 17 is on and the others are off.
    ASSERT_EQ(writePowerOnState(dir.path(), PowerOnState{.relays = {true}}), "");
    Options byHand = restore();
    byHand.stateDir = dir.path().string();
    const PowerOnPlan given = planPowerOn(byHand, "/elsewhere", said);
    EXPECT_EQ(given.directory, dir.path());
    EXPECT_EQ(given.saved, PowerOnState{.relays = {true}});

    // The service may pass several directories separated by colons; the first one is taken.
    const std::string both = dir.path().string() + ":/var/lib/other";
    const PowerOnPlan service = planPowerOn(restore(), both.c_str(), said);
    EXPECT_EQ(service.directory, dir.path());
    EXPECT_TRUE(service.saved);
    EXPECT_EQ(said.str(), "");
}

TEST_F(PowerOnPlanning, RestoreWithoutAWritableStateDirectoryIsRefusedSayingWhatToDo) {
    try {
        planPowerOn(restore(), nullptr, said);
        // Reached only if no exception came, which would otherwise let the test pass without
        // checking a message.
        ADD_FAILURE() << "no state directory was taken";
    } catch (const PowerOnSetupError& error) {
        EXPECT_NE(std::string(error.what()).find("--power-on restore: no state directory"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("--state-dir DIR"), std::string::npos);
    }
    Options gone = restore();
    gone.stateDir = (dir.path() / "gone").string();
    try {
        planPowerOn(gone, nullptr, said);
        ADD_FAILURE() << "a directory that is not there was taken";
    } catch (const PowerOnSetupError& error) {
        EXPECT_EQ(std::string(error.what()), "--state-dir " + *gone.stateDir +
                                                 ": cannot write there: No such file or directory; give a directory "
                                                 "that exists and that this user may write");
    }
    // A directory from the service must be writable just as one from the option must.
    EXPECT_THROW(planPowerOn(restore(), (dir.path() / "gone").c_str(), said), PowerOnSetupError);
}

TEST_F(PowerOnPlanning, AMissingOrDamagedFileMeansAllOffWithOneLineNamingTheFileAndWhatWasWrong) {
    const PowerOnPlan missing = planPowerOn(restore(), dir.path().c_str(), said);
    // The directory is still planned when there is nothing to restore, so that later changes can
    // be saved there.
    EXPECT_TRUE(missing.directory);
    EXPECT_FALSE(missing.saved);
    EXPECT_EQ(said.str(), "power-on: there is no state file " + file() +
                              " yet: channels 17-64, the DACs and the analog outputs start off and 0\n");
    // Empties the stream, so that the comparison below sees the second plan's line alone.
    said.str("");
    std::ofstream(file()) << "velmora power-on state 1\nrelays 17-64 1\n";
    const PowerOnPlan damaged = planPowerOn(restore(), dir.path().c_str(), said);
    EXPECT_FALSE(damaged.saved);
    EXPECT_EQ(said.str(), "power-on: cannot take the state file " + file() +
                              ": it has 2 lines, not 5; channels 17-64, the DACs and the analog outputs start off "
                              "and 0\n");
}

// Without a file, off says nothing and plans no directory. With one, the file goes and a single
// line says so; otherwise a later restore would bring back a state from before the time spent in
// off.
TEST_F(PowerOnPlanning, OffKeepsNoStateAndRemovesOneLeftSoThatALaterRestoreFindsNothingOlder) {
    Options off = restore();
    off.powerOn = PowerOn::Off;
    EXPECT_FALSE(planPowerOn(off, dir.path().c_str(), said).directory);
    EXPECT_EQ(said.str(), "");
    ASSERT_EQ(writePowerOnState(dir.path(), PowerOnState{}), "");
    const PowerOnPlan plan = planPowerOn(off, dir.path().c_str(), said);
    EXPECT_FALSE(plan.directory);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(countLines(said.str()), 1u);
    EXPECT_NE(said.str().find("power-on: removed the state file " + file()), std::string::npos) << said.str();
}

}  // namespace
}  // namespace velmora::app
