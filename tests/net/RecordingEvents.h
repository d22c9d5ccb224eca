/*
 * Appends an entry to one vector for each socket event a transport raises, and lets tests query
 * that vector by kind or request id. The optional hooks run inside the event, after the entry is
 * stored, so a hook that calls back into the socket already finds its own event recorded. Nothing
 * is removed here; a test that wants a fresh record clears the vector itself.
 */
#pragma once

#include "console/SocketControl.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::testing {

// Every socket event, in order of arrival.
struct Event {
    enum class Kind { ConnectionRequest, DataArrival, Close, Error };
    Kind kind;
    // An Error stores its Number here, and a Close leaves it at 0.
    int32_t value = 0;  // requestID or bytesTotal
};

class RecordingEvents : public console::SocketEvents {
public:
    void Winsock1_ConnectionRequest(int32_t requestID) override {
        events.push_back({Event::Kind::ConnectionRequest, requestID});
        if (onRequest) {
            onRequest(requestID);
        }
    }
    void Winsock1_DataArrival(int32_t bytesTotal) override { events.push_back({Event::Kind::DataArrival, bytesTotal}); }
    void Winsock1_Close() override {
        events.push_back({Event::Kind::Close});
        if (onEnd) {
            onEnd();
        }
    }
    void Winsock1_Error(const console::SocketError& error) override {
        events.push_back({Event::Kind::Error, error.Number});
        if (onEnd) {
            onEnd();
        }
    }

    int count(Event::Kind kind) const {
        int n = 0;
        for (const Event& event : events) {
            n += event.kind == kind ? 1 : 0;
        }
        return n;
    }
    // A connection may end as a Close or as an Error; one of each gives 2, so a doubled report
    // shows up.
    int ends() const { return count(Event::Kind::Close) + count(Event::Kind::Error); }
    std::vector<int32_t> requests() const {
        std::vector<int32_t> ids;
        for (const Event& event : events) {
            if (event.kind == Event::Kind::ConnectionRequest) {
                ids.push_back(event.value);
            }
        }
        return ids;
    }

    std::vector<Event> events;
    std::function<void(int32_t)> onRequest;
    // After a close or an error, as the console restarts.
    std::function<void()> onEnd;
};

}  // namespace velmora::testing
