/*
 * Settles which state directory is used and what was saved there, replays that onto the hardware,
 * and ties the state writer to a Qt timer. planPowerOn() comes first and touches only the disk;
 * its result supplies the state for restorePowerOn() and the directory for PowerOnHost, which
 * writes later changes. A directory that cannot be used throws, while a missing or refused state
 * file and a chip that does not answer are only reported.
 */
#include "app/PowerOn.h"

#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::app {

namespace {

using Clock = PowerOnWriter::Clock;

const char* const kStartOff = "channels 17-64, the DACs and the analog outputs start off and 0";

// --state-dir, else the first of the service's state directories.
std::optional<std::filesystem::path> stateDirectory(const Options& options, const char* variable) {
    if (options.stateDir) {
        return std::filesystem::path(*options.stateDir);
    }
    // A variable that is set but empty counts as unset; an empty path would otherwise name a file
    // in the working directory.
    if (variable == nullptr || *variable == '\0') {
        return std::nullopt;
    }
    const std::string directories(variable);
    // The variable may hold several directories with colons between them: "/a:/b" gives "/a", and
    // without a colon find() returns npos, so the whole text is taken.
    return std::filesystem::path(directories.substr(0, directories.find(':')));
}

// "20, 33" from the numbers.
std::string listed(const std::vector<int>& numbers) {
    std::string text;
    for (const int number : numbers) {
        text += (text.empty() ? "" : ", ") + std::to_string(number);
    }
    return text;
}

// Removes the file that an earlier run with restore left.
void forgetOldState(const std::filesystem::path& directory, std::ostream& diagnostics) {
    const std::filesystem::path file = powerOnStateFile(directory);
    // Unlinking without looking first leaves no gap between a check and the removal; a file that
    // was never there (ENOENT) is the normal case and says nothing.
    if (::unlink(file.c_str()) == 0) {
        diagnostics << "power-on: removed the state file " << file.string()
                    << ": with --power-on off it is not kept, and a later --power-on restore must not bring back "
                       "an older state\n"
                    << std::flush;
    } else if (errno != ENOENT) {
        diagnostics << "power-on: cannot remove the old state file " << file.string() << ": "
                    << std::generic_category().message(errno)
                    << "; a later --power-on restore would bring back an older state: remove it by hand\n"
                    << std::flush;
    }
}

}  // namespace

PowerOnPlan planPowerOn(const Options& options, const char* stateDirectoryVariable, std::ostream& diagnostics) {
    const std::optional<std::filesystem::path> directory = stateDirectory(options, stateDirectoryVariable);
    if (options.powerOn == PowerOn::Off) {
        if (directory) {
            forgetOldState(*directory, diagnostics);
        }
        return {};
    }
    if (!directory) {
        throw PowerOnSetupError(
            "--power-on restore: no state directory to keep the state in: give --state-dir DIR, or run it as the "
            "service, whose StateDirectory= gives one ($STATE_DIRECTORY)");
    }
    const std::string named = options.stateDir ? "--state-dir " + directory->string()
                                               : "the state directory " + directory->string() + " ($STATE_DIRECTORY)";
    // Tried before anything starts, so that a directory that cannot be written stops the run here
    // instead of failing at the first change.
    if (const std::string why = checkWritable(*directory); !why.empty()) {
        throw PowerOnSetupError(named + ": cannot write there: " + why +
                                "; give a directory that exists and that this user may write");
    }
    const std::filesystem::path file = powerOnStateFile(*directory);
    ReadPowerOnState read = readPowerOnState(file);
    if (read.missing) {
        diagnostics << "power-on: there is no state file " << file.string() << " yet: " << kStartOff << '\n'
                    << std::flush;
    } else if (!read.state) {
        diagnostics << "power-on: cannot take the state file " << file.string() << ": " << read.problem << "; "
                    << kStartOff << '\n'
                    << std::flush;
    }
    // A file that was missing or refused still gives the directory, with no saved state, so that
    // later writes can replace it.
    return {directory, read.state};
}

void restorePowerOn(hardware::Hardware& hardware, const PowerOnState& saved, const std::filesystem::path& file,
                    std::ostream& diagnostics) {
    const hardware::Hardware::Asking asking(hardware, hardware::ChangeSource::StartUp);
    std::vector<int> on;
    std::vector<int> notAnswered;
    const auto now = hardware::SwitchLimit::Clock::now();
    for (int i = 0; i < PowerOnState::kChannels; ++i) {
        if (!saved.relays[static_cast<std::size_t>(i)]) {
            continue;  // off since the start-up
        }
        // Index 0 is channel 17 and index 47 is channel 64.
        const auto channel = static_cast<int16_t>(PowerOnState::kFirstChannel + i);
        using Command = hardware::Hardware::Command;
        const Command done = hardware.commandChannel(channel, true, now);
        (done == Command::NotAnswered ? notAnswered : on).push_back(channel);
    }
    int levels = 0;
    std::vector<std::string> unanswered;
    for (int setting = 1; setting <= PowerOnState::kDacSettings; ++setting) {
        // Settings count from 1 and the array from 0, so setting 5 is dac[4]; a 0 is skipped
        // because the start-up left it there already.
        const int16_t value = saved.dac[static_cast<std::size_t>(setting - 1)];
        if (value != 0) {
            if (hardware.setDacSetting(static_cast<int16_t>(setting), value)) {
                ++levels;
            } else {
                unanswered.push_back("DAC setting " + std::to_string(setting));
            }
        }
    }
    for (int output = 1; output <= PowerOnState::kOutputs; ++output) {
        const int16_t value = saved.outputs[static_cast<std::size_t>(output - 1)];
        if (value != 0) {
            if (hardware.setAnalogOutput(static_cast<int16_t>(output), value)) {
                ++levels;
            } else {
                unanswered.push_back("analog output " + std::to_string(output));
            }
        }
    }
    diagnostics << "power-on: restored from " << file.string() << ": relays "
                << (on.empty() ? std::string("none") : listed(on)) << " on, " << levels
                << " DAC settings and analog outputs above 0\n";
    if (!notAnswered.empty() || !unanswered.empty()) {
        std::string what = notAnswered.empty() ? "" : "relays " + listed(notAnswered);
        for (const std::string& level : unanswered) {
            what += (what.empty() ? "" : ", ") + level;
        }
        diagnostics << "power-on: " << hardware::didNotAnswer(what, "they stay off and 0") << '\n';
    }
    diagnostics << std::flush;
}

// The schedule function starts due_, so due_ is declared before writer_: it is built earlier and
// destroyed later than the writer that uses it.
PowerOnHost::PowerOnHost(const hardware::Hardware& hardware, const std::filesystem::path& directory,
                         std::optional<PowerOnState> onDisk, std::ostream& diagnostics)
    : writer_(
          hardware, directory, std::move(onDisk), diagnostics,
          [this](Clock::time_point due) {
              // Rounded up, since a timer set a fraction of a millisecond short could find the
              // spacing not over and have to be set again: 999.2 ms waits 1000. A time already
              // past gives a negative wait, which becomes 0 and fires from the event loop as soon
              // as it can.
              const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
              due_.start(std::max(wait, std::chrono::milliseconds(0)));
          },
          [] { return Clock::now(); }) {
    // One timeout for each request; the writer asks again itself when it has more to do.
    due_.setSingleShot(true);
    QObject::connect(&due_, &QTimer::timeout, [this] { writer_.writeDue(Clock::now()); });
}

// Runs while both members are still alive: a flush that fails schedules another try, which starts
// due_, but the timer is destroyed before it can fire.
PowerOnHost::~PowerOnHost() { writer_.flush(Clock::now()); }

}  // namespace velmora::app
