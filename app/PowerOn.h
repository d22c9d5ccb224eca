#pragma once

#include "app/CommandLine.h"
#include "app/PowerOnState.h"
#include "app/PowerOnWriter.h"
#include "hardware/Hardware.h"

#include <QTimer>

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>

namespace velmora::app {

// A state directory that cannot be used, or none for --power-on restore: one
// line that says what to do.
class PowerOnSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What --power-on brings back, settled before anything starts.
struct PowerOnPlan {
    // Where the state is kept; only with restore.
    std::optional<std::filesystem::path> directory;
    // What the file holds; none (missing, damaged): everything off and 0.
    std::optional<PowerOnState> saved;
};

// With restore: the state directory (--state-dir, else the service's
// $STATE_DIRECTORY, given as `stateDirectoryVariable`, null when unset), which
// must be writable (else PowerOnSetupError), and the file read there; a file
// that is missing or cannot be taken is one line on `diagnostics`, naming it
// and what was wrong. With off, a state file left in a known state directory
// is removed (one line), so that a later restore never brings back a state
// older than this run.
PowerOnPlan planPowerOn(const Options& options, const char* stateDirectoryVariable, std::ostream& diagnostics);

// Brings `saved` back once, after the first start-up, through the second
// owner's operations, so that every listener (MQTT) hears it as any change;
// the relays through the relay limit, which counts each switch as MQTT's
// would be (the first switch of a channel never waits). One line says what
// came back, and what did not answer.
void restorePowerOn(hardware::Hardware& hardware, const PowerOnState& saved, const std::filesystem::path& file,
                    std::ostream& diagnostics);

// The writer on the event loop: its writes when due, and the last one at the
// end (destruction).
class PowerOnHost {
public:
    PowerOnHost(const hardware::Hardware& hardware, const std::filesystem::path& directory,
                std::optional<PowerOnState> onDisk, std::ostream& diagnostics);
    ~PowerOnHost();
    PowerOnHost(const PowerOnHost&) = delete;
    PowerOnHost& operator=(const PowerOnHost&) = delete;

private:
    QTimer due_;
    PowerOnWriter writer_;
};

}  // namespace velmora::app
