/*
 * Turns line levels into logged transactions and faults. Each call to onLines is compared with the
 * previous levels and becomes a START or STOP, a rising clock that carries a bit, or the fall that
 * ends a ninth clock. Bits gather in shift_, whole bytes in current_, and finish moves current_ to
 * the log.
 */
#include "hardware/sim/BusMonitor.h"
#include "hardware/Hex.h"

namespace velmora::hardware {

void BusMonitor::clear() {
    log_.clear();
    seen_ = 0;
    faults_.clear();
}

void BusMonitor::fault(std::chrono::nanoseconds time, BusFaultKind kind, std::string detail) {
    faults_.push_back({time, kind, std::move(detail)});
}

void BusMonitor::onLines(std::chrono::nanoseconds time, bool scl, bool sda) {
    const bool sclRose = scl && !scl_;
    const bool sclFell = !scl && scl_;
    // SCL must be high both before and after the change; an SDA change while SCL is low is
    // ordinary data setup.
    const bool sdaChangedWhileHigh = scl && scl_ && sda != sda_;
    scl_ = scl;
    sda_ = sda;
    if (sdaChangedWhileHigh) {
        onCondition(time, !sda);
    } else if (sclRose) {
        onSclRise(time, sda);
    } else if (sclFell && inAckClock_) {
        inAckClock_ = false;
        bits_ = 0;
        shift_ = 0;
    }
}

void BusMonitor::onSclRise(std::chrono::nanoseconds time, bool sda) {
    if (!inTransaction_) {
        return;
    }
    if (bits_ < 8) {
        shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
        ++bits_;
        return;
    }
    // The ninth clock.
    const BusByte byte{shift_, !sda};
    inAckClock_ = true;
    if (!haveAddress_) {
        haveAddress_ = true;
        current_.address = byte;
        if (!byte.acknowledged) {
            fault(time, BusFaultKind::NoDeviceAnswered, "no device answered address " + hex(byte.value));
        }
    } else {
        current_.bytes.push_back(byte);
    }
}

void BusMonitor::onCondition(std::chrono::nanoseconds time, bool start) {
    const char* what = start ? "START" : "STOP";
    if (inTransaction_) {
        if (inAckClock_) {
            // The byte was stored when its ninth clock rose, so the size is its number: 0 for the
            // address, 1 for the first data byte.
            fault(time, BusFaultKind::SdaChangedWhileSclHigh,
                  std::string(what) + " during the ninth clock of byte " + std::to_string(current_.bytes.size()));
        } else if (!haveAddress_) {
            fault(time, BusFaultKind::ByteCutShort,
                  "address byte cut short by " + std::string(what) + " after " + std::to_string(bits_) + " bits");
        } else if (bits_ > 1) {
            // One clock is the normal lead-in of a STOP or repeated START.
            fault(time, BusFaultKind::ByteCutShort,
                  "byte " + std::to_string(current_.bytes.size() + 1) + " cut short by " + what + " after " +
                      std::to_string(bits_ - 1) + " bits");
        }
        // Must come before the START branch replaces current_; a repeated START closes the earlier
        // transaction with endedByStop false.
        finish(time, !start);
    }
    if (start) {
        inTransaction_ = true;
        current_ = Transaction{};
        current_.start = time;
        haveAddress_ = false;
        inAckClock_ = false;
        bits_ = 0;
        shift_ = 0;
    }
}

void BusMonitor::finish(std::chrono::nanoseconds time, bool byStop) {
    inTransaction_ = false;
    inAckClock_ = false;
    if (haveAddress_) {
        current_.stop = time;
        current_.endedByStop = byStop;
        if (log_.size() == kTransactionLogCapacity) {
            log_.pop_front();
        }
        log_.push_back(std::move(current_));
        // Goes on counting when the full log drops its oldest entry.
        ++seen_;
    }
    current_ = Transaction{};
}

}  // namespace velmora::hardware
