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
    void set(console::SocketEvents* events) {
        if (events == nullptr) {
            throw std::invalid_argument(std::string(owner_) + "::setEvents: no handler given");
        }
        events_ = events;
    }
    // Throws std::logic_error while none is set, naming what was asked first.
    void requireSet(const char* operation) const {
        if (events_ == nullptr) {
            throw std::logic_error(std::string(owner_) + "::" + operation + ": setEvents first");
        }
    }
    console::SocketEvents& operator()() const {
        if (events_ == nullptr) {
            throw std::logic_error(std::string(owner_) + ": no event handler set");
        }
        return *events_;
    }

private:
    const char* owner_;
    console::SocketEvents* events_ = nullptr;
};

}  // namespace velmora::net
