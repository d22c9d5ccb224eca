#pragma once

#include "hardware/Hardware.h"

#include <QTimer>

#include <iosfwd>

namespace velmora::app {

// The relay limit's waiting switches (Hardware::switchDue), driven in one
// place for every way of commanding a relay (MQTT, the board view), so that
// between them no channel switches more than twice a second: after a command
// that waits, commandWaits() arms one timer for the next due switch. Each
// due switch is told as asked by whoever sent it. One whose expander did
// not answer is one line on `diagnostics`.
class DueSwitches {
public:
    // Both must outlive it.
    DueSwitches(hardware::Hardware& hardware, std::ostream& diagnostics);
    DueSwitches(const DueSwitches&) = delete;
    DueSwitches& operator=(const DueSwitches&) = delete;

    // A command may have come to wait: the timer is set for the next due switch.
    void commandWaits();
    bool waiting() const { return timer_.isActive(); }

private:
    void switchDue();

    hardware::Hardware& hardware_;
    std::ostream& diagnostics_;
    QTimer timer_;
};

}  // namespace velmora::app
