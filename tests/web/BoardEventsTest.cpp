/*
 * Follows what happens on the board into a history, a log and the listeners. Changes of the
 * hardware, clients coming and going, and news of the broker all become events with a source. The
 * history is read newest first and the log oldest first, so the same run appears in opposite
 * orders in the two. The tests drive a whole console on a simulated board, which makes the events
 * arrive as the program would cause them.
 */
#include "web/BoardEvents.h"

#include "tests/console/ConsoleFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::web {
namespace {

using namespace std::chrono_literals;
using hardware::ChangeSource;
using hardware::Hardware;

// Puts the source before the text, so that one comparison of strings checks text, source and order
// together.
std::vector<std::string> texts(const BoardHistory& history) {
    std::vector<std::string> all;
    for (const BoardEvent& event : history.newestFirst()) {
        all.push_back(std::string(sourceName(event.source)) + ": " + event.text);
    }
    return all;
}

// Splits at line ends, so an event that logged two lines, or none, changes the size of the list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

TEST(BoardHistory, KeepsTheLastTwoHundredNewestFirst) {
    BoardHistory history;
    // With 250 added and 200 kept, the first 50 are gone: the front is event 250 and the back is
    // event 51.
    for (int i = 1; i <= 250; ++i) {
        history.add(
            {std::chrono::system_clock::time_point{} + i * 1ms, "event " + std::to_string(i), EventSource::Page});
    }
    ASSERT_EQ(history.newestFirst().size(), BoardHistory::kMostEvents);
    EXPECT_EQ(history.newestFirst().front().text, "event 250");
    EXPECT_EQ(history.newestFirst().back().text, "event 51");
}

class BoardEventsTest : public ::testing::Test, protected testing::ConsoleRig {
protected:
    // A clock that moves one second at every event.
    std::chrono::system_clock::time_point now{std::chrono::sys_days{std::chrono::January / 1 / 2027}};
    std::ostringstream log;
    // The clock moves on whenever it is asked, so no two events share a time and their order can
    // be checked by it.
    BoardEvents events{hardware, &log, [this] { return now += 1s; }};
};

// Goes through the sources in turn and then compares the whole history and the whole log, so an
// event too many fails as surely as a missing one.
TEST_F(BoardEventsTest, EveryChangeClientAndBrokerIsOneEventWithWhereItCameFromAndOneLogLine) {
    // Connects the events to the console's clients. Changes of the hardware arrive without this
    // call, as the next test shows.
    events.watch(console);
    start();
    socket.request(1, "127.0.0.1");
    enter();
    hardware.setOwnership(Hardware::Ownership::ByExpander);
    {
        // While this object lives, changes are put down to MQTT. The braces end its life before
        // the page's turn, so the sources do not mix.
        const Hardware::Asking asking(hardware, ChangeSource::Mqtt);
        hardware.switchChannel(20, true);
    }
    {
        const Hardware::Asking asking(hardware, ChangeSource::Page);
        hardware.setDacSetting(9, 40);
        hardware.setAnalogOutput(2, 100);
    }
    board.setAnalogInput(1, 2, 99);
    // The input was just set to 99, so there is something new to read, and still neither list
    // below mentions it.
    hardware.readInputs(1);  // a reading is no event
    events.brokerChanged(true, "mqtt://127.0.0.1:1883", "MQTT connected to 127.0.0.1:1883");
    // The same news again on purpose: both lists hold the connection once.
    events.brokerChanged(true, "mqtt://127.0.0.1:1883", "MQTT connected to 127.0.0.1:1883");
    // The client's leaving makes the console start over, which turns relay 1 off with the source
    // "start-up". Relay 20 is not the console's any more and gets no such event.
    socket.peerCloses();
    events.brokerChanged(false, "mqtt://127.0.0.1:1883", "MQTT broker 127.0.0.1:1883 not connected: gone");

    EXPECT_EQ(texts(events.history()), (std::vector<std::string>{
                                           "broker: broker mqtt://127.0.0.1:1883 lost: MQTT broker 127.0.0.1:1883 "
                                           "not connected: gone",
                                           "start-up: relay 1 OFF",
                                           "client: client 127.0.0.1 left",
                                           "broker: broker mqtt://127.0.0.1:1883 connected",
                                           "page: analog output 2 set to 100",
                                           "page: DAC setting 9 set to 40",
                                           "mqtt: relay 20 ON",
                                           "console: relay 1 ON",
                                           "client: client 127.0.0.1 connected",
                                       }));
    // Changes of devices end with their source in brackets; client and broker lines already say
    // whose they are.
    EXPECT_EQ(lines(log.str()), (std::vector<std::string>{
                                    "client 127.0.0.1 connected",
                                    "relay 1 ON (console)",
                                    "relay 20 ON (mqtt)",
                                    "DAC setting 9 set to 40 (page)",
                                    "analog output 2 set to 100 (page)",
                                    "broker mqtt://127.0.0.1:1883 connected",
                                    "client 127.0.0.1 left",
                                    "relay 1 OFF (start-up)",
                                    "broker mqtt://127.0.0.1:1883 lost: MQTT broker 127.0.0.1:1883 not connected: gone",
                                }));
    const auto& newest = events.history().newestFirst();
    EXPECT_GT(newest.front().time, newest.back().time);
}

TEST_F(BoardEventsTest, AChipIsNewsWhenItDoesNotAnswerAndWhenItStopsOrAnswersAgainNotAtItsFirstAnswer) {
    board.setDeviceSilent(0x74, true);
    start();
    // The other chips answered for the first time in this start, and none of them is in the list.
    EXPECT_EQ(texts(events.history()),
              (std::vector<std::string>{"bus: expander 0x74 (channels 17-24) did not answer"}));
    board.setDeviceSilent(0x74, false);
    // Nothing is known of a chip until it is spoken to; this read reaches the expander and finds
    // that it answers again.
    hardware.relays().Port_ReadAll();
    board.setDeviceSilent(0x40, true);
    // The DAC answered in the first start, so its silence now reads "stopped answering" and not
    // "did not answer".
    start();
    EXPECT_EQ(texts(events.history()), (std::vector<std::string>{
                                           "bus: DAC 0x40 stopped answering",
                                           "bus: expander 0x74 (channels 17-24) answers again",
                                           "bus: expander 0x74 (channels 17-24) did not answer",
                                       }));
}

TEST_F(BoardEventsTest, EachListenerIsToldEachEventAfterTheHistoryHoldsIt) {
    struct Listener : BoardEventListener {
        const BoardEvents& events;
        explicit Listener(const BoardEvents& e) : events(e) {}
        void boardEvent(const BoardEvent& event) override {
            // Looks at the history from inside the call. If the listeners were told before the
            // event was stored, the front would be an older event and the text would end in " not
            // held".
            told.push_back(event.text + (events.history().newestFirst().front() == event ? " held" : " not held"));
        }
        std::vector<std::string> told;
    } listener(events);
    events.addListener(listener);
    events.watch(console);
    startAndConnect();
    enter();
    // Also needed because `listener` is a local object, destroyed at the end of the test while
    // `events` lives on.
    events.removeListener(listener);
    // Pressed after the removal; the two entries expected below show that nothing more was told.
    enter();
    EXPECT_EQ(listener.told, (std::vector<std::string>{"client 127.0.0.1 connected held", "relay 1 ON held"}));
}

}  // namespace
}  // namespace velmora::web
