#include "tests/console/ConsoleFixture.h"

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
    console.Form_Load();
    socket.request(1, "127.0.0.1");
    enter();
    socket.receive(kDown);  // moving the marker changes neither
    socket.peerCloses();
    EXPECT_EQ(watcher.events, (Events{"connection none", "connection 127.0.0.1", "relay 1 1 by console",
                                      "relay 1 0 by start-up", "connection none"}));
    hardware.removeListener(watcher);
}

TEST_F(ConsoleWatcherTest, AToldToggleFindsTheRelayAlreadySwitchedOnTheBoard) {
    struct BoardReader : hardware::HardwareListener {
        const hardware::SimulatedBoard& board;
        explicit BoardReader(const hardware::SimulatedBoard& b) : board(b) {}
        void hardwareChanged(const HardwareChange&) override { seen.push_back(board.relayOn(1)); }
        std::vector<bool> seen;
    } reader(board);
    startAndConnect();
    hardware.addListener(reader);
    enter();
    EXPECT_EQ(reader.seen, (std::vector<bool>{true}));
    hardware.removeListener(reader);
}

}  // namespace
}  // namespace velmora::testing
