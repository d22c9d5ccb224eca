#pragma once

#include "app/CommandLine.h"
#include "app/ServiceOptions.h"

#include <QHostAddress>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace velmora::app {

// The lines the start-up prints once the ports are open, or why one of them
// is not.

// One line: `what` names the port ("TCP port", "web port"), `option` the
// option that chooses it, `address` the one --listen gave; then what to do.
// The privilege hint goes with a refusal for privilege (`reason` is
// net::Acceptor::kNotPermitted) alone. Under the package's service
// (`service`) the options are changed in its file, not typed.
void reportListenFailure(std::ostream& log, const char* what, const char* option, uint16_t port,
                         const std::optional<QHostAddress>& address, const std::string& reason,
                         const std::optional<ServiceOptions>& service);

// Where the console listens, whom it serves beyond this computer, and where
// the web console is to be opened (here, and from the other computers by
// this machine's own addresses). `window`: whether remote access is ticked
// in a window rather than given on the command line.
void reportListening(std::ostream& log, const Options& options, bool window);

}  // namespace velmora::app
