#pragma once

#include "hardware/Hardware.h"
#include "hardware/PortAccess.h"
#include "hardware/port/I2cDevBus.h"
#include "hardware/port/I2cDevCalls.h"
#include "hardware/port/PortError.h"
#include "hardware/port/PpdevCalls.h"
#include "hardware/port/RawIo.h"
#include "app/CommandLine.h"
#include "web/AnalogView.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora::app {

// The way to the bus that the command line chose, with what it needs kept
// alive beside it, and what the board view can show of the board.
struct OpenPorts {
    std::unique_ptr<hardware::PpdevCalls> ppdevCalls;
    std::unique_ptr<hardware::RawIo> rawIo;
    std::unique_ptr<hardware::I2cDevCalls> i2cDevCalls;
    // The analog side for the board view, read from `ports` while they are
    // open; empty where the board cannot be read back (a real one).
    web::AnalogReader analog;
    // The I/O ports of the parallel port's bus; none on an I2C adapter.
    std::unique_ptr<hardware::PortAccess> ports;
    // A Linux I2C adapter's bus; only with --bus i2c.
    std::unique_ptr<hardware::I2cDevBus> adapter;  // last: goes first
};

// Opens the simulated board (and its trace), the parallel-port device or the
// raw I/O ports at the start-up's base, or the I2C adapter's device. A port
// lost later is told to `onLost`; what the adapter says of itself (lost, back)
// to `notice`, and it carries on. Throws hardware::PortOpenError with one line
// when it cannot.
OpenPorts openPorts(const Options& options, hardware::PortFailureHandler onLost,
                    std::function<void(const std::string& line)> notice);

// The chip drivers on what was opened: the adapter's bus, or the bit-banged
// one on the ports. `open` must outlive it.
hardware::Hardware hardwareOn(OpenPorts& open);

}  // namespace velmora::app
