/*
 * Turns the bus chosen on the command line into open port objects, and those into the chip
 * drivers. openPorts() fills only the members its bus needs and leaves the rest null; hardwareOn()
 * then tells an I2C adapter from I/O ports by which pointer is set. The OpenPorts value owns
 * everything, so it must stay alive as long as the drivers built on it.
 */
#include "app/OpenPorts.h"

#include "hardware/Hardware.h"
#include "hardware/port/PpdevPort.h"
#include "hardware/port/RawPort.h"
#include "hardware/sim/SimulatedBoard.h"

#include <stdexcept>
#include <utility>

namespace velmora::app {

namespace {

// The simulated board's analog side, as the board view shows it.
web::AnalogView analogView(const hardware::SimulatedBoard& board) {
    web::AnalogView view;
    for (int chip = 0; chip < web::AnalogView::kChips; ++chip) {
        for (int output = 0; output < web::AnalogView::kOutputsPerChip; ++output) {
            view.dacOutputs[chip][output] = board.dacOutput(chip, output);
        }
    }
    for (int converter = 0; converter < web::AnalogView::kConverters; ++converter) {
        view.analogOutputs[converter] = board.analogOutput(converter);
        view.analogOutputEnabled[converter] = board.analogOutputEnabled(converter);
    }
    return view;
}

}  // namespace

OpenPorts openPorts(const Options& options, hardware::PortFailureHandler onLost,
                    std::function<void(const std::string& line)> notice) {
    constexpr int16_t kBase = hardware::Hardware::kStartUpPortBase;
    OpenPorts open;
    switch (options.bus) {
    case Bus::Sim: {
        auto board = std::make_unique<hardware::SimulatedBoard>(kBase);
        if (options.traceFile) {
            try {
                board->traceTo(*options.traceFile, notice);
            } catch (const std::runtime_error& error) {
                // A trace that cannot be started leaves as the same exception type as a port that
                // cannot be opened, with the option named in front, so a caller catches one type.
                throw hardware::PortOpenError(std::string("--trace: ") + error.what());
            }
        }
        // Only the simulated board can tell its analog side.
        open.analog = [board = board.get()] { return analogView(*board); };
        // Moving the pointer leaves the board at its heap address, so the raw pointer in the
        // analog reader stays good, also when the whole struct is moved to the caller.
        open.ports = std::move(board);
        break;
    }
    case Bus::Ppdev: {
        open.ppdevCalls = std::make_unique<hardware::SystemPpdevCalls>();
        // The system calls are made before the port that is built on them; only this bus takes
        // `onLost`.
        auto device = std::make_unique<hardware::PpdevPort>(options.device, kBase, *open.ppdevCalls);
        device->setFailureHandler(std::move(onLost));
        open.ports = std::move(device);
        break;
    }
    case Bus::Raw:
        open.rawIo = std::make_unique<hardware::SystemRawIo>();
        open.ports = std::make_unique<hardware::RawPort>(kBase, *open.rawIo);
        break;
    case Bus::I2c:
        // An adapter that goes away is said and looked for again at every
        // start-up; the console keeps serving meanwhile.
        open.i2cDevCalls = std::make_unique<hardware::SystemI2cDevCalls>();
        open.adapter = std::make_unique<hardware::I2cDevBus>(options.device, *open.i2cDevCalls);
        open.adapter->setNotices(std::move(notice));
        break;
    }
    return open;
}

hardware::Hardware hardwareOn(OpenPorts& open) {
    if (open.adapter) {
        return hardware::Hardware(*open.adapter);
    }
    return hardware::Hardware(*open.ports);
}

}  // namespace velmora::app
