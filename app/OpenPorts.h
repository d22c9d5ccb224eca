#pragma once

#include "hardware/PortAccess.h"
#include "hardware/port/PortError.h"
#include "hardware/port/PpdevCalls.h"
#include "hardware/port/RawIo.h"
#include "app/CommandLine.h"
#include "web/AnalogView.h"

#include <memory>

namespace velmora::app {

// The way to the I/O ports that the command line chose, with what it needs
// kept alive beside it, and what the board view can show of the board.
struct OpenPorts {
    std::unique_ptr<hardware::PpdevCalls> ppdevCalls;
    std::unique_ptr<hardware::RawIo> rawIo;
    // The analog side for the board view, read from `ports` while they are
    // open; empty where the board cannot be read back (a real one).
    web::AnalogReader analog;
    std::unique_ptr<hardware::PortAccess> ports;   // last: goes first
};

// Opens the simulated board (and its trace), the parallel-port device or the
// raw I/O ports at the start-up's base. A port lost later is told to
// `onLost`. Throws hardware::PortOpenError with one line when it cannot.
OpenPorts openPorts(const Options& options, hardware::PortFailureHandler onLost);

}  // namespace velmora::app
