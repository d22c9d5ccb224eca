/*
 * Turns hardware changes into state file writes spaced at least kSpacing apart, flush() aside. A
 * change only sets pending_ and asks for a timer; the write, when it comes, reads the hardware's
 * tables afresh, so changes made in between go with it. writeDue() and flush() share write(),
 * which skips a state the file already holds and, after a failure, sets pending_ again and asks
 * for another try.
 */
#include "app/PowerOnWriter.h"

#include <ostream>
#include <utility>

namespace velmora::app {

PowerOnWriter::PowerOnWriter(const hardware::Hardware& hardware, std::filesystem::path directory,
                             std::optional<PowerOnState> onDisk, std::ostream& diagnostics,
                             std::function<void(Clock::time_point due)> schedule,
                             std::function<Clock::time_point()> clock)
    : hardware_(hardware),
      directory_(std::move(directory)),
      onDisk_(std::move(onDisk)),
      diagnostics_(diagnostics),
      schedule_(std::move(schedule)),
      clock_(std::move(clock)) {
    hardware_.addListener(*this);
}

PowerOnWriter::~PowerOnWriter() { hardware_.removeListener(*this); }

void PowerOnWriter::hardwareChanged(const hardware::HardwareChange& change) {
    using Kind = hardware::HardwareChange::Kind;
    const bool owned = change.kind == Kind::DacSetting || change.kind == Kind::AnalogOutput ||
                       (change.kind == Kind::Relay && change.number >= PowerOnState::kFirstChannel);
    if (!owned || pending_) {
        return;  // the console's channels and the inputs are not kept; a write is on its way already
    }
    pending_ = true;
    const Clock::time_point now = clock_();
    // A change 0.3 s after the last write is due 0.7 s later; one after 5 s, or the first ever, is
    // due at once.
    schedule_(lastWrite_ ? std::max(now, *lastWrite_ + kSpacing) : now);
}

void PowerOnWriter::writeDue(Clock::time_point now) {
    if (!pending_) {
        return;
    }
    if (lastWrite_ && now < *lastWrite_ + kSpacing) {
        schedule_(*lastWrite_ + kSpacing);
        return;
    }
    write(now);
}

void PowerOnWriter::flush(Clock::time_point now) {
    if (pending_) {
        write(now);
    }
}

void PowerOnWriter::write(Clock::time_point now) {
    pending_ = false;
    const PowerOnState state = PowerOnState::of(hardware_);
    // With no known file contents onDisk_ is empty and equals no state, so the first write goes
    // through.
    if (state == onDisk_) {
        return;  // changed and changed back: the file holds it
    }
    // Set before the attempt, so that failed tries keep the spacing as well.
    lastWrite_ = now;
    const std::string failure = writePowerOnState(directory_, state);
    if (failure.empty()) {
        onDisk_ = state;
        // Says the recovery once, and only after a reported failure.
        if (std::exchange(failing_, false)) {
            diagnostics_ << "power-on: the state file " << powerOnStateFile(directory_).string()
                         << " is written again\n"
                         << std::flush;
        }
        return;
    }
    if (!std::exchange(failing_, true)) {
        diagnostics_ << "power-on: cannot keep the state of channels 17-64, the DACs and the analog outputs: "
                     << failure << "; trying again every second (a restart would find an older state)\n"
                     << std::flush;
    }
    pending_ = true;
    schedule_(now + kSpacing);
}

}  // namespace velmora::app
