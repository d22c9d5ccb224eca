#include "app/Application.h"

#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/MqttSetup.h"
#include "app/OpenPorts.h"
#include "app/ServiceNotifier.h"
#include "app/TerminationSignals.h"
#include "app/window/WindowModule.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>

namespace velmora::app {

namespace {

constexpr int kBadUsage = 2;
constexpr int kPortLost = 1;
constexpr int kFirstUnprivilegedPort = 1024;

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// `what` names the port ("TCP port", "web port"), `option` the option that
// chooses it.
void reportListenFailure(const char* what, const char* option, uint16_t port,
                         const std::string& reason)
{
    std::cerr << "cannot listen on " << what << ' ' << port << ": " << reason << '\n';
    if (port < kFirstUnprivilegedPort) {
        std::cerr << "ports below 1024 need root or CAP_NET_BIND_SERVICE; "
                     "or choose another port with "
                  << option << '\n';
    } else {
        std::cerr << "is another server on it? choose another port with " << option << '\n';
    }
}

// The simulated board's analog side, for the board view.
web::AnalogView analogView(const hardware::SimulatedBoard& board)
{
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

// The window module: beside the executable in the build tree, in the private
// library directory once installed; or why it cannot be had.
const WindowModule* loadWindowModule(std::string& failure)
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        failure = "cannot find the executable: " + error.message();
        return nullptr;
    }
    // Never unloaded: the application object and the window run its code.
    const std::filesystem::path directory = executable.parent_path();
    std::filesystem::path module = directory / VELMORA_WINDOW_MODULE;
    if (!std::filesystem::exists(module, error)) {
        module = (directory / VELMORA_MODULE_DIR_FROM_PROGRAM / VELMORA_WINDOW_MODULE)
                     .lexically_normal();
    }
    QLibrary library(QString::fromStdString(module.string()));
    const auto entry = reinterpret_cast<WindowModuleEntry>(library.resolve(kWindowModuleEntry));
    if (entry == nullptr) {
        failure = library.errorString().toStdString();
        return nullptr;
    }
    return entry();
}

}  // namespace

int run(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::cout << commandLine.text << std::flush;
        return commandLine.exitStatus();
    case CommandLine::Action::Fail:
        std::cerr << commandLine.text << '\n';
        return commandLine.exitStatus();
    case CommandLine::Action::Run:
        break;
    }
    const Options& options = commandLine.options;

    TerminationSignals terminationSignals;

    const WindowModule* window = nullptr;
    if (!options.headless) {
        std::string failure = "no display";
        window = displayAvailable() ? loadWindowModule(failure) : nullptr;
        if (window == nullptr) {
            std::cerr << "velmora: " << failure << "; running headless\n";
        }
    }
    std::unique_ptr<QCoreApplication> application(
        window != nullptr ? window->createApplication(argc, argv)
                          : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName("velmora");
    QCoreApplication::setApplicationVersion(VELMORA_VERSION);
    terminationSignals.quitApplicationOnSignal();

    OpenPorts ports;
    try {
        ports = openPorts(options, [](const std::string& line) {
            // A service manager restarts us; the kernel lets go of the port.
            std::cerr << "velmora: " << line << std::endl;
            std::_Exit(kPortLost);
        });
    } catch (const hardware::PortOpenError& error) {
        std::cerr << "velmora: " << error.what() << '\n';
        return kBadUsage;
    }
    hardware::Hardware hardware(*ports.ports);

    std::optional<WebSetup> web;
    if (options.webPort) {
        web = WebSetup{*options.webPort, {}};
        // Only the simulated board can tell its analog side.
        if (const auto* board = dynamic_cast<const hardware::SimulatedBoard*>(ports.ports.get())) {
            web->analog = [board] { return analogView(*board); };
        }
    }
    // Declared first, so that it outlives the console it watches.
    ServiceNotifier serviceNotifier(options.port, std::cerr);
    // Likewise before the host: it watches the console too.
    std::unique_ptr<mqtt::Bridge> mqtt;
    ConsoleHost host(hardware, options.port, std::cerr, std::move(web));
    host.policy().setAllowRemote(options.allowRemote);
    host.policy().setAllowedNetworks(options.allowFrom);
    host.telnet().setOfferTelnet(options.telnet);
    host.console().setIdleTimeout(options.idleTimeout);
    if (!host.console().listening()) {
        reportListenFailure("TCP port", "--port N", options.port, host.console().listenError());
        return kBadUsage;
    }
    if (!host.webListenError().empty()) {
        reportListenFailure("web port", "--web PORT", *options.webPort, host.webListenError());
        return kBadUsage;
    }
    if (options.mqtt) {
        try {
            mqtt = startMqtt(options, hardware, host, serviceNotifier, std::cerr);
        } catch (const MqttSetupError& error) {
            std::cerr << "velmora: " << error.what() << '\n';
            return kBadUsage;
        }
    }
    std::cerr << "listening on TCP port " << options.port << '\n';
    if (!options.allowFrom.empty()) {
        std::cerr << "also serving peers in ";
        const char* separator = "";
        for (const net::Network& network : options.allowFrom) {
            std::cerr << std::exchange(separator, ", ") << net::networkText(network);
        }
        std::cerr << '\n';
    }
    if (options.webPort) {
        std::cerr << "web console: open http://localhost:" << *options.webPort << "/\n";
    }
    serviceNotifier.watch(host.console());

    std::unique_ptr<QObject> form1;
    if (window != nullptr) {
        form1.reset(window->showForm1(host.console(), host.policy()));
    }
    return application->exec();
}

}  // namespace velmora::app
