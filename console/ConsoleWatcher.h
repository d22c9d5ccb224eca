#pragma once

#include <string>

namespace velmora::console {

// Told what a person watching the console would see change: whom it serves,
// how a client's connection ended, where its marker is and which screen it
// shows. (What the relays do, the hardware tells: hardware::HardwareListener.)
// Called on the event thread, after the console's own work for the event is
// done; a watcher reads the console's state, it never acts through it.
class ConsoleWatcher {
public:
    virtual ~ConsoleWatcher() = default;
    // After every start-up (listening or not) and every accept.
    virtual void connectionChanged() = 0;
    // The served client's connection ended, told before the start-up that
    // follows: its address and how ("left", "was kicked: too many floods",
    // "timed out: no data for 30 s", ...).
    virtual void connectionEnded(const std::string& /*peer*/, const std::string& /*how*/) {}
    // A chunk's keys moved the marker or changed the screen shown.
    virtual void screenChanged() {}
};

}  // namespace velmora::console
