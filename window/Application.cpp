#include "window/Application.h"

#include "hardware/Hardware.h"
#include "hardware/port/SimulatedBoard.h"
#include "window/CommandLine.h"
#include "window/ConsoleHost.h"
#include "window/Form1.h"
#include "window/TerminationSignals.h"

#include <QApplication>
#include <QCoreApplication>

#include <iostream>
#include <memory>
#include <stdexcept>

namespace velmora::window {

namespace {

constexpr int kBadUsage = 2;
constexpr int kFirstUnprivilegedPort = 1024;

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void reportListenFailure(uint16_t port, const std::string& reason)
{
    std::cerr << "cannot listen on TCP port " << port << ": " << reason << '\n';
    if (port < kFirstUnprivilegedPort) {
        std::cerr << "ports below 1024 need root or CAP_NET_BIND_SERVICE; "
                     "or choose another port with --port N\n";
    } else {
        std::cerr << "is another server on it? choose another port with --port N\n";
    }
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

    const bool headless = options.headless || !displayAvailable();
    if (!options.headless && headless) {
        std::cerr << "no display: running headless\n";
    }

    TerminationSignals terminationSignals;
    std::unique_ptr<QCoreApplication> application =
        headless ? std::make_unique<QCoreApplication>(argc, argv)
                 : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("velmora");
    QCoreApplication::setApplicationVersion(VELMORA_VERSION);
    terminationSignals.quitApplicationOnSignal();

    hardware::SimulatedBoard board;
    if (options.traceFile) {
        try {
            board.traceTo(*options.traceFile);
        } catch (const std::runtime_error& error) {
            std::cerr << "velmora: --trace: " << error.what() << '\n';
            return kBadUsage;
        }
    }
    hardware::Hardware hardware(board);

    ConsoleHost host(hardware, options.port, std::cerr);
    host.console().setAllowRemote(options.allowRemote);
    if (!host.console().listening()) {
        reportListenFailure(options.port, host.console().listenError());
        return kBadUsage;
    }
    std::cerr << "listening on TCP port " << options.port << '\n';

    std::unique_ptr<Form1> window;
    if (!headless) {
        window = std::make_unique<Form1>(host.console());
        window->show();
    }
    return application->exec();
}

}  // namespace velmora::window
