#pragma once

namespace velmora::console {

// Told what a person watching the console would see change: whom it serves.
// (What the relays do, the hardware tells: hardware::HardwareListener.)
// Called on the event thread, after the console's own work for the event is
// done; a watcher reads the console's state, it never acts through it.
class ConsoleWatcher {
public:
    virtual ~ConsoleWatcher() = default;
    // After every start-up (listening or not) and every accept.
    virtual void connectionChanged() = 0;
};

}  // namespace velmora::console
