#include "hardware/sim/BusWire.h"

#include <algorithm>

namespace velmora::hardware {

void BusWire::forget(LineObserver& observer) { std::erase(observers_, &observer); }

bool BusWire::resolvedSda() const {
    return masterSda_ && !stuckLow_ &&
           std::none_of(slaves_.begin(), slaves_.end(), [](const I2cSlave* s) { return s->pullsSdaLow(); });
}

void BusWire::change(std::chrono::nanoseconds time, bool scl, bool sda) {
    const bool sclChanged = scl != scl_;
    const bool condition = !sclChanged && scl && sda != sda_;
    scl_ = scl;
    sda_ = sda;
    for (I2cSlave* slave : slaves_) {
        if (condition) {
            sda ? slave->onStop() : slave->onStart();
        } else if (sclChanged && slave->engaged()) {
            scl ? slave->onSclRise(sda) : slave->onSclFall();
        }
    }
    for (LineObserver* observer : observers_) {
        observer->onLines(time, scl, sda);
    }
}

void BusWire::settleSda(std::chrono::nanoseconds time) {
    // A slave answers a START or STOP by letting go of SDA, which may change
    // the line once more; a few rounds always settle it.
    for (int round = 0; round < 4; ++round) {
        const bool sda = resolvedSda();
        if (sda == sda_) {
            return;
        }
        change(time, scl_, sda);
    }
}

void BusWire::drive(std::chrono::nanoseconds time, bool scl, bool sda) {
    masterScl_ = scl;
    masterSda_ = sda;
    if (scl != scl_ && scl) {
        settleSda(time);  // data set up before SCL rises
    }
    if (scl != scl_) {
        change(time, scl, sda_);
    }
    settleSda(time);
}

void BusWire::setSdaStuckLow(std::chrono::nanoseconds time, bool stuck) {
    stuckLow_ = stuck;
    settleSda(time);
}

}  // namespace velmora::hardware
