#pragma once

#include "hardware/sim/I2cSlave.h"
#include "hardware/sim/LineObserver.h"

#include <chrono>
#include <vector>

namespace velmora::hardware {

// The two bus lines with their pull-ups. SCL is the master's level; SDA is the
// wired-AND of the master, of every slave that pulls it low, and of a stuck-low
// fault. Every change is split into single-line changes, in the order that
// keeps it a legal I2C change (when SCL falls with a new SDA, SCL first; when
// SCL rises, SDA first), and given to the slaves as edges (START and STOP to
// all, SCL edges to those taking part in a transfer), then to the observers.
class BusWire {
public:
    // Neither is owned; both must outlive the wire.
    void attach(I2cSlave& slave) { slaves_.push_back(&slave); }
    void observe(LineObserver& observer) { observers_.push_back(&observer); }
    void forget(LineObserver& observer);

    // The master's levels (true = released) at `time`.
    void drive(std::chrono::nanoseconds time, bool scl, bool sda);
    void setSdaStuckLow(std::chrono::nanoseconds time, bool stuck);
    // Brings SDA to the level of its drivers after one of them changed outside
    // a line edge (a slave silenced while it pulls SDA low).
    void settleSda(std::chrono::nanoseconds time);

    bool scl() const { return scl_; }
    bool sda() const { return sda_; }

private:
    bool resolvedSda() const;
    void change(std::chrono::nanoseconds time, bool scl, bool sda);

    std::vector<I2cSlave*> slaves_;
    std::vector<LineObserver*> observers_;
    bool masterScl_ = true;
    bool masterSda_ = true;
    bool stuckLow_ = false;
    bool scl_ = true;
    bool sda_ = true;
};

}  // namespace velmora::hardware
