#pragma once

#include "hardware/Hardware.h"
#include "web/BoardCommand.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora::web {

// What the board view's controls do: channels 17-64, the DAC settings and
// the analog outputs, while they are not the console's (the hardware's
// Ownership::ByExpander, which --mqtt sets), each asked as the page
// (ChangeSource::Page). A relay goes through the hardware's relay limit, as
// MQTT's commands do: a command that must wait is left to whoever drives
// the waiting switches (Hardware::switchDue), told by `commandWaits`.
class BoardControls {
public:
    using Clock = std::function<hardware::SwitchLimit::Clock::time_point()>;

    // The hardware must outlive it.
    BoardControls(
        hardware::Hardware& hardware, std::function<void()> commandWaits,
        Clock clock = [] { return hardware::SwitchLimit::Clock::now(); });

    // Whether the page may act now: the console owns every device otherwise.
    bool available() const;
    // Nothing when done or waiting for the limit; else why not, for the
    // viewer: not available, or the device did not answer (nothing changed).
    std::optional<std::string> apply(const BoardCommand& command);

private:
    hardware::Hardware& hardware_;
    std::function<void()> commandWaits_;
    Clock clock_;
};

}  // namespace velmora::web
