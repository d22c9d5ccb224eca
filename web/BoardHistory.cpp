#include "web/BoardHistory.h"

#include <utility>

namespace velmora::web {

const char* sourceName(EventSource source) {
    switch (source) {
    case EventSource::Console: return "console";
    case EventSource::Mqtt: return "mqtt";
    case EventSource::Page: return "page";
    case EventSource::StartUp: return "start-up";
    case EventSource::Client: return "client";
    case EventSource::Broker: return "broker";
    case EventSource::Bus: return "bus";
    }
    return "start-up";
}

void BoardHistory::add(BoardEvent event) {
    events_.push_front(std::move(event));
    if (events_.size() > kMostEvents) {
        events_.pop_back();
    }
}

}  // namespace velmora::web
