#pragma once

#include <optional>
#include <string>

namespace velmora::app {

// Where the options of the package's service are set, for a message that
// tells an administrator what to change: under the service the command line
// is VELMORA_OPTS in the unit's file, not something typed.
struct ServiceOptions {
    // As systemctl takes it: "velmora", "velmora@parport1".
    std::string unit;
    // "/etc/default/velmora", "/etc/default/velmora-parport1".
    std::string file;
};

// For the unit named `unitName` ("velmora.service", "velmora@i2c-1.service");
// nothing for any other unit, whose options are not ours to name.
std::optional<ServiceOptions> serviceOptionsOf(const std::string& unitName);

// For the unit whose runtime directory (RuntimeDirectory=, as systemd gives
// it in RUNTIME_DIRECTORY) is `directory`: /run/velmora is velmora.service's,
// /run/velmora-INSTANCE velmora@INSTANCE's; nothing for any other.
std::optional<ServiceOptions> serviceOptionsOfRuntimeDirectory(const std::string& directory);

// This process's: nothing unless a service manager started it
// (INVOCATION_ID) as one of the package's units, known by the unit of its
// control group or else by its runtime directory (a container's systemd may
// show it no control group of its own). A shell that inherited INVOCATION_ID
// runs in another unit and has no such directory, so it gets nothing.
std::optional<ServiceOptions> ownServiceOptions();

}  // namespace velmora::app
