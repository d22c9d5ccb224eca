/*
 * Runs the program from command line to event loop. The order matters: arguments are settled
 * before any Qt application object exists, the window module decides which kind of application is
 * created, and the I/O ports and the listening console are up before the window is shown. Without
 * a usable window the same console runs headless. Failures at start-up return an exit status
 * instead of entering the loop.
 */
#include "window/Application.h"

#include "hardware/Hardware.h"
#include "window/CommandLine.h"
#include "window/ConsoleHost.h"
#include "window/OpenPorts.h"
#include "window/TerminationSignals.h"
#include "window/WindowModule.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace velmora::window {

namespace {

constexpr int kBadUsage = 2;
constexpr int kPortLost = 1;
constexpr int kFirstUnprivilegedPort = 1024;

bool displayAvailable()
{
    // QT_QPA_PLATFORM alone is enough, since it can name a platform that needs no display server,
    // such as offscreen.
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

// The window module beside the executable, or why it cannot be had.
const WindowModule* loadWindowModule(std::string& failure)
{
    // With an error_code, read_symlink reports failure here instead of throwing out of run().
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        failure = "cannot find the executable: " + error.message();
        return nullptr;
    }
    // Never unloaded: the application object and the window run its code.
    const std::filesystem::path module = executable.parent_path() / VELMORA_WINDOW_MODULE;
    QLibrary library(QString::fromStdString(module.string()));
    // resolve() loads the library on first use and gives null both when loading fails and when the
    // symbol is absent; errorString() tells which.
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
    // Help, version and usage errors leave here, before a display, a port or a socket is touched.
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
        // The preset reason stands when there is no display; loadWindowModule replaces it when the
        // module itself is the trouble.
        std::string failure = "no display";
        window = displayAvailable() ? loadWindowModule(failure) : nullptr;
        if (window == nullptr) {
            std::cerr << "velmora: " << failure << "; running headless\n";
        }
    }
    // Qt keeps references to argc and argv, so they must outlive the application; as parameters of
    // run() they do.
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
            // _Exit ends the process on the spot with status 1, running no destructors and no exit
            // handlers.
            std::_Exit(kPortLost);
        });
    } catch (const hardware::PortOpenError& error) {
        std::cerr << "velmora: " << error.what() << '\n';
        return kBadUsage;
    }
    // Locals are destroyed in reverse order: the form before the host whose console it shows, the
    // host before the hardware it drives, and the hardware before the ports it was built on. Keep
    // these declarations in this order.
    hardware::Hardware hardware(*ports.ports);

    ConsoleHost host(hardware, options.port, std::cerr);
    // The host already listens by now, but the event loop has not started, so the setting is in
    // place before any socket event is delivered.
    host.console().setAllowRemote(options.allowRemote);
    if (!host.console().listening()) {
        reportListenFailure(options.port, host.console().listenError());
        return kBadUsage;
    }
    std::cerr << "listening on TCP port " << options.port << '\n';

    std::unique_ptr<QObject> form1;
    if (window != nullptr) {
        form1.reset(window->showForm1(host.console()));
    }
    return application->exec();
}

}  // namespace velmora::window
