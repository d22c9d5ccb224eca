#pragma once

// One of our FUSE stand-in devices (parport_standin, i2c_standin) mounted on
// a scratch directory for one test: its device file answers through the
// kernel's own paths, its file `board` reads as what the simulated board saw.

#include "tests/e2e/Harness.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::e2e {

// Why no stand-in can be mounted here (mounting needs root and /dev/fuse),
// or empty.
std::string standInUnavailable();

class StandInMount {
public:
    // `program` the stand-in, `file` the name of its device file.
    StandInMount(std::string program, std::string file);
    StandInMount(const StandInMount&) = delete;
    StandInMount& operator=(const StandInMount&) = delete;

    enum class Outcome { Mounted, CannotMountHere, TimedOut };
    struct Result {
        Outcome outcome;
        std::string why;  // the stand-in's stderr when it did not mount
    };
    // Starts the stand-in with `options` before the mount point and waits
    // until its device file is there.
    Result mount(const std::vector<std::string>& options = {});
    bool mounted() const { return process_.has_value(); }
    // SIGTERM: it unmounts and ends; its exit status as ServerProcess gives it.
    std::optional<int> unmount(std::chrono::milliseconds timeout);

    // Only while mounted.
    ServerProcess& process() { return *process_; }
    const std::string& device() const { return device_; }
    const std::filesystem::path& mountPoint() const { return mount_; }

    // The board file: name to the rest of its line.
    std::map<std::string, std::string> board() const;
    // The latch of the expander at `address` ("0x70"), as "0xfd"; empty when
    // the board file has none.
    std::string latch(const std::string& address) const;

private:
    std::string program_;
    ScratchDir scratch_;
    std::filesystem::path mount_;
    std::string device_;
    std::optional<ServerProcess> process_;
};

// The program and the libraries of this build it loads, copied into
// `directory` (made reachable for everyone), so that another user can run it
// even when the checkout is private (mode 0700, as a home directory is).
// The command that runs the copy, or empty with the reason in `failure`.
std::vector<std::string> programCopyIn(const std::filesystem::path& directory, std::string& failure);

// The start-up's 48 transactions, by write address (bit 0 set for a read),
// as "0x70 0x71 ...".
std::string startUpAddresses();

}  // namespace velmora::e2e
