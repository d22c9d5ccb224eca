#pragma once

#include "console/SocketControl.h"

#include <stdexcept>
#include <string>

namespace velmora::net {

// Where a socket control's events go: set once before Listen. `owner` names
// the control in the messages of the caller's errors.
class EventSink {
public:
    explicit EventSink(const char* owner) : owner_(owner) {}

    // Null throws std::invalid_argument.
    void set(console::SocketEvents* events)
    {
        if (events == nullptr) {
            throw std::invalid_argument(std::string(owner_) + "::setEvents: no handler given");
        }
        events_ = events;
    }
    // Throws std::logic_error while none is set, naming what was asked first.
    void requireSet(const char* operation) const
    {
        if (events_ == nullptr) {
            throw std::logic_error(std::string(owner_) + "::" + operation + ": setEvents first");
        }
    }
    console::SocketEvents& operator()() const
    {
        if (events_ == nullptr) {
            throw std::logic_error(std::string(owner_) + ": no event handler set");
        }
        return *events_;
    }

private:
    const char* owner_;
    console::SocketEvents* events_ = nullptr;
};

// The pending request `requestID` in a control's table of them; one that is
// not there throws std::invalid_argument.
template <class Requests>
const typename Requests::mapped_type& pendingRequest(const Requests& requests, int32_t requestID,
                                                     const char* owner)
{
    const auto found = requests.find(requestID);
    if (found == requests.end()) {
        throw std::invalid_argument(std::string(owner) + ": no pending request " +
                                    std::to_string(requestID));
    }
    return found->second;
}

}  // namespace velmora::net
