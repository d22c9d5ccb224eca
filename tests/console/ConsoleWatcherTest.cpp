/*
 * Checks what the console tells its watchers and the hardware tells its listeners, and in which
 * order. The recording classes turn each callback into a line of text, asking the console for its
 * state during the callback, so a line shows what a watcher would find at that moment. The tests
 * then compare the whole list, which catches missing, extra and misplaced notices alike.
 */
#include "tests/console/ConsoleFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using hardware::ChangeSource;
using hardware::HardwareChange;
using Kind = HardwareChange::Kind;

// Records whom the console serves each time it is told, and what the
// hardware tells, in one list.
class RecordingWatcher : public console::ConsoleWatcher, public hardware::HardwareListener {
public:
    explicit RecordingWatcher(const console::Console& console) : console_(console) {}
    void connectionChanged() override {
        events.push_back("connection " + (console_.peer().empty() ? "none" : console_.peer()));
    }
    void hardwareChanged(const HardwareChange& change) override {
        // Notices about a chip are dropped, so the lists compared below hold relay changes only.
        if (change.aboutAChip()) return;
        const char* source = change.source == ChangeSource::StartUp ? "start-up" : "console";
        events.push_back("relay " + std::to_string(change.number) + " " + std::to_string(change.value) + " by " +
                         source);
    }
    std::vector<std::string> events;

private:
    const console::Console& console_;
};

using ConsoleWatcherTest = ConsoleTest;
using Events = std::vector<std::string>;

TEST_F(ConsoleWatcherTest, IsToldOfEveryStartUpAndAcceptAndTheHardwareOfEveryRelayThatSwitchedAndWhoAsked) {
    RecordingWatcher watcher(console);
    console.addWatcher(watcher);
    hardware.addListener(watcher);
    // Form_Load is called here, after the watcher is added, so that the notice of the first
    // start-up is recorded too.
    console.Form_Load();
    socket.request(1, "127.0.0.1");
    enter();
    socket.receive(kDown);  // moving the marker changes neither
    socket.peerCloses();
    // Closing restarts the console: relay 1, left on by the Enter, is switched off by the start-up
    // before the watcher hears that there is no peer.
    EXPECT_EQ(watcher.events, (Events{"connection none", "connection 127.0.0.1", "relay 1 1 by console",
                                      "relay 1 0 by start-up", "connection none"}));
    // The hardware outlives this local watcher, so the watcher is taken off the list before it
    // goes.
    hardware.removeListener(watcher);
}

TEST_F(ConsoleWatcherTest, AToldToggleFindsTheRelayAlreadySwitchedOnTheBoard) {
    struct BoardReader : hardware::HardwareListener {
        const hardware::SimulatedBoard& board;
        explicit BoardReader(const hardware::SimulatedBoard& b) : board(b) {}
        // Reads the board inside the callback. A notice sent before the relay had switched would
        // record false.
        void hardwareChanged(const HardwareChange&) override { seen.push_back(board.relayOn(1)); }
        std::vector<bool> seen;
    } reader(board);
    startAndConnect();
    hardware.addListener(reader);
    enter();
    EXPECT_EQ(reader.seen, (std::vector<bool>{true}));
    hardware.removeListener(reader);
}

// Records how each connection ended, and each screen change as the marker's
// row and the screen shown.
class EndAndScreenWatcher : public console::ConsoleWatcher {
public:
    explicit EndAndScreenWatcher(const console::Console& console) : console_(console) {}
    void connectionChanged() override {}
    void connectionEnded(const std::string& peer, const std::string& how) override {
        // The peer is empty once the console has restarted, which tells an end reported before the
        // restart from one reported after it.
        events.push_back(peer + " " + how + (console_.peer().empty() ? " after" : " before") + " the restart");
    }
    void screenChanged() override {
        // The value of screen() is the index, so these names must stay in the order of its
        // enumerators.
        const char* screens[] = {"base", "standby", "warning"};
        events.push_back("row " + std::to_string(console_.CursorRow()) + " " +
                         screens[static_cast<int>(console_.screen())] + (console_.KickPending() ? " kicked" : ""));
    }
    std::vector<std::string> events;

private:
    const console::Console& console_;
};

TEST_F(ConsoleWatcherTest, IsToldHowEachConnectionEndedBeforeTheRestart) {
    struct Case {
        const char* name;
        std::function<void(ConsoleRig&)> end;
        std::string how;
    };
    const std::vector<Case> cases = {
        {"close", [](ConsoleRig& rig) { rig.socket.peerCloses(); }, "left"},
        {"error", [](ConsoleRig& rig) { rig.socket.fail(); }, "was lost: connection aborted"},
        {"kick",
         [](ConsoleRig& rig) {
             // With the warnings used up, the next flood leads to the kick, and the Timer2 call
             // then ends the connection.
             rig.useUpWarnings();
             rig.floodOnceAndDismiss();
             rig.console.Timer2_Timer();
         },
         "was kicked: too many floods"},
        {"idle",
         [](ConsoleRig& rig) {
             rig.console.setIdleTimeout(std::chrono::seconds(1));
             // Nothing sleeps here: the one-second timeout has to run out within these three
             // polls.
             for (int poll = 0; poll < 3; ++poll) rig.console.Timer2_Timer();
         },
         "timed out: no data for 1 s"},
    };
    for (const Case& c : cases) {
        // Each case gets its own rig, so used-up warnings or a changed idle timeout do not reach
        // the next one.
        ConsoleRig rig;
        EndAndScreenWatcher watcher(rig.console);
        rig.startAndConnect();
        rig.console.addWatcher(watcher);
        c.end(rig);
        // Some of these ends also change the screen on the way. Those lines start with "row" and
        // are dropped, which leaves the lines about the end.
        std::erase_if(watcher.events, [](const std::string& event) { return event.starts_with("row"); });
        EXPECT_EQ(watcher.events, (Events{"127.0.0.1 " + c.how + " before the restart"})) << c.name;
        EXPECT_EQ(rig.console.peer(), "") << c.name;
    }
}

TEST_F(ConsoleWatcherTest, IsToldOfEveryChunkThatMovedTheMarkerOrChangedTheScreenAndOfNoOther) {
    EndAndScreenWatcher watcher(console);
    startAndConnect();
    console.addWatcher(watcher);
    socket.receive(kUp);  // at the top already: nothing changes
    // Two keys in one chunk move the marker from row 5 to row 7 but give a single notice, with the
    // final row.
    socket.receive(kDown + kDown);
    socket.receive(kEsc);
    // The x does nothing on the standby screen and is not told; the return after it brings back
    // the base screen.
    socket.receive("x");
    socket.receive("\r");
    // The first two presses only switch the relay, which is no screen change. The third is the
    // flood that brings up the warning, so it alone adds a line.
    enter();
    enter();
    enter();
    EXPECT_EQ(watcher.events, (Events{"row 7 base", "row 7 standby", "row 7 base", "row 7 warning"}));
}

}  // namespace
}  // namespace velmora::testing
