#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace velmora::web {

// Where a thing that happened on the board came from.
enum class EventSource {
    Console,  // the console's client switched a relay
    Mqtt,     // a command from the broker
    Page,     // the board view's controls
    StartUp,  // a start-up, at the program's start or at the end of a connection
    Client,   // a client of the console came or went
    Broker,   // the broker's connection
    Bus,      // a chip stopped or started answering
};

// The word the page and the log use: "console", "mqtt", "page", "start-up",
// "client", "broker", "bus".
const char* sourceName(EventSource source);

// One thing that happened: when, what ("relay 20 ON"), and from where.
struct BoardEvent {
    std::chrono::system_clock::time_point time;
    std::string text;
    EventSource source = EventSource::StartUp;
    bool operator==(const BoardEvent&) const = default;
};

// The board's last kMostEvents events, newest first; an older one goes as a
// new one comes.
class BoardHistory {
public:
    static constexpr std::size_t kMostEvents = 200;

    void add(BoardEvent event);
    const std::deque<BoardEvent>& newestFirst() const { return events_; }

private:
    std::deque<BoardEvent> events_;
};

}  // namespace velmora::web
