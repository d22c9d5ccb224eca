#include "app/OpenPorts.h"

#include "hardware/Hardware.h"
#include "hardware/port/PpdevPort.h"
#include "hardware/port/RawPort.h"
#include "hardware/sim/SimulatedBoard.h"

#include <stdexcept>
#include <utility>

namespace velmora::app {

OpenPorts openPorts(const Options& options, hardware::PortFailureHandler onLost)
{
    constexpr int16_t kBase = hardware::Hardware::kStartUpPortBase;
    OpenPorts open;
    switch (options.bus) {
    case Bus::Sim: {
        auto board = std::make_unique<hardware::SimulatedBoard>(kBase);
        if (options.traceFile) {
            try {
                board->traceTo(*options.traceFile);
            } catch (const std::runtime_error& error) {
                throw hardware::PortOpenError(std::string("--trace: ") + error.what());
            }
        }
        open.ports = std::move(board);
        break;
    }
    case Bus::Ppdev: {
        open.ppdevCalls = std::make_unique<hardware::SystemPpdevCalls>();
        auto device = std::make_unique<hardware::PpdevPort>(options.device, kBase, *open.ppdevCalls);
        device->setFailureHandler(std::move(onLost));
        open.ports = std::move(device);
        break;
    }
    case Bus::Raw:
        open.rawIo = std::make_unique<hardware::SystemRawIo>();
        open.ports = std::make_unique<hardware::RawPort>(kBase, *open.rawIo);
        break;
    }
    return open;
}

}  // namespace velmora::app
