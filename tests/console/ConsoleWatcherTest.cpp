#include "tests/console/ConsoleFixture.h"

#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// Records what it was told together with what the console showed then.
class RecordingWatcher : public console::ConsoleWatcher {
public:
    explicit RecordingWatcher(const console::Console& console) : console_(console) {}
    void connectionChanged() override {
        events.push_back("connection " + (console_.peer().empty() ? "none" : console_.peer()));
    }
    void relaysChanged() override { events.push_back("relays"); }
    std::vector<std::string> events;

private:
    const console::Console& console_;
};

using ConsoleWatcherTest = ConsoleTest;
using Events = std::vector<std::string>;

TEST_F(ConsoleWatcherTest, IsToldOfEveryStartUpAcceptToggleAndRestartWithThePeerAsItIsThen) {
    RecordingWatcher watcher(console);
    console.addWatcher(watcher);
    console.Form_Load();
    socket.request(1, "127.0.0.1");
    enter();
    socket.receive(kDown);  // moving the marker changes neither
    socket.peerCloses();
    EXPECT_EQ(watcher.events,
              (Events{"connection none", "relays", "connection 127.0.0.1", "relays", "connection none", "relays"}));
}

TEST_F(ConsoleWatcherTest, AToldToggleFindsTheRelayAlreadySwitchedOnTheBoard) {
    struct BoardReader : console::ConsoleWatcher {
        const hardware::SimulatedBoard& board;
        explicit BoardReader(const hardware::SimulatedBoard& b) : board(b) {}
        void connectionChanged() override {}
        void relaysChanged() override { seen.push_back(board.relayOn(1)); }
        std::vector<bool> seen;
    } reader(board);
    startAndConnect();
    console.addWatcher(reader);
    enter();
    EXPECT_EQ(reader.seen, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace velmora::testing
