#pragma once

namespace velmora::console {

// Told what a person watching the console would see change: whom it serves,
// and the relays. Called on the event thread, after the console's own work
// for the event is done; a watcher reads the console's state, it never acts
// through it.
class ConsoleWatcher {
public:
    virtual ~ConsoleWatcher() = default;
    // After every start-up (listening or not) and every accept.
    virtual void connectionChanged() = 0;
    // After every start-up and every toggle: the relay tables may differ.
    virtual void relaysChanged() = 0;
};

}  // namespace velmora::console
