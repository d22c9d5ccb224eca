/*
 * Drives the hardware's held-back relay switches from one single-shot timer. Each expiry makes the
 * switches now due, reports those whose expander gave no answer, and sets the timer again, so the
 * chain keeps going until nothing waits.
 */
#include "app/DueSwitches.h"

#include "hardware/Hex.h"

#include <algorithm>
#include <chrono>
#include <ostream>

namespace velmora::app {

using hardware::Hardware;
using hardware::RelayBank;

DueSwitches::DueSwitches(Hardware& hardware, std::ostream& diagnostics)
    : hardware_(hardware), diagnostics_(diagnostics) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { switchDue(); });
}

void DueSwitches::commandWaits() {
    const auto next = hardware_.nextDueSwitch();
    if (!next) {
        timer_.stop();
        return;
    }
    // Rounded up, since a timer that fired a fraction of a millisecond early could find nothing
    // due yet. A time already past becomes 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - hardware::SwitchLimit::Clock::now());
    timer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void DueSwitches::switchDue() {
    if (hardware_.ownership() == Hardware::Ownership::ByExpander) {
        for (const Hardware::DueSwitch& due : hardware_.switchDue(hardware::SwitchLimit::Clock::now())) {
            if (due.answered) {
                continue;
            }
            // Channels count from 1: without the subtraction an expander's last channel would be
            // put down to the next expander.
            const auto expander = static_cast<int16_t>((due.channel - 1) / RelayBank::kChannelsPerExpander);
            const bool on = hardware_.relays().ChannelState(due.channel) == 1;
            diagnostics_ << hardware::didNotAnswer(
                                "expander " + hardware::hexByte(hardware_.relays().PortAddr(expander)),
                                "relay " + std::to_string(due.channel) + " stays " + (on ? "ON" : "OFF"))
                         << '\n'
                         << std::flush;
        }
    }
    commandWaits();
}

}  // namespace velmora::app
