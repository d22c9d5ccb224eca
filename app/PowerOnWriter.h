#pragma once

#include "app/PowerOnState.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareChange.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>

namespace velmora::app {

// Keeps the state file up with what MQTT owns: every change of channels
// 17-64, a DAC setting or an analog output, whoever asked for it, is written
// (writePowerOnState), at most once per kSpacing, the last state always: a
// change within the spacing of the last write is written when the spacing
// ends, with whatever came after it. A state the file holds already is not
// written again. Nothing is written from the hardware's notification itself:
// `schedule` is told when writeDue() has work, and the caller's timer calls
// it then, so that the changes of one command go in one write. A write that
// fails is said once, with its reason, and tried again after the spacing.
// Time is given, never read, so that tests choose it.
class PowerOnWriter : private hardware::HardwareListener {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kSpacing = std::chrono::seconds(1);

    // Listens to `hardware` until it goes; `onDisk` is what the file holds
    // now, if Velmora could take it. Everything must outlive the writer.
    PowerOnWriter(const hardware::Hardware& hardware, std::filesystem::path directory,
                  std::optional<PowerOnState> onDisk, std::ostream& diagnostics,
                  std::function<void(Clock::time_point due)> schedule, std::function<Clock::time_point()> clock);
    ~PowerOnWriter() override;
    PowerOnWriter(const PowerOnWriter&) = delete;
    PowerOnWriter& operator=(const PowerOnWriter&) = delete;

    // Writes what changed if the spacing has passed by `now`; otherwise
    // schedules itself again.
    void writeDue(Clock::time_point now);
    // Writes what changed at once, spacing or not: at the end.
    void flush(Clock::time_point now);
    // Whether a change waits to be written.
    bool pending() const { return pending_; }

private:
    void hardwareChanged(const hardware::HardwareChange& change) override;
    void write(Clock::time_point now);

    const hardware::Hardware& hardware_;
    std::filesystem::path directory_;
    std::optional<PowerOnState> onDisk_;
    std::ostream& diagnostics_;
    std::function<void(Clock::time_point)> schedule_;
    std::function<Clock::time_point()> clock_;
    std::optional<Clock::time_point> lastWrite_;
    bool pending_ = false;
    bool failing_ = false;
};

}  // namespace velmora::app
