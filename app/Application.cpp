#include "app/Application.h"

#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/ModuleFile.h"
#include "app/MqttSetup.h"
#include "app/OpenPorts.h"
#include "app/ProgramLog.h"
#include "app/ServiceNotifier.h"
#include "app/TerminationSignals.h"
#include "app/window/WindowModule.h"
#include "net/LocalAddresses.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLibrary>
#include <QNetworkInterface>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

std::string text(const QHostAddress& address)
{
    return address.toString().toStdString();
}

// The address as a URL's host: IPv6 in brackets, its zone's % escaped.
std::string urlHost(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
        return text(address);
    }
    return "[" + address.toString().replace("%", "%25").toStdString() + "]";
}

// Whether a socket can bind the address here: all of 127.0.0.0/8, ::1, and
// the interfaces' own, up or not. A link-local address counts with any zone.
bool isThisMachines(const QHostAddress& address)
{
    QHostAddress unzoned = address;
    unzoned.setScopeId({});
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return address.isLoopback() || std::any_of(own.begin(), own.end(), [&unzoned](QHostAddress ownAddress) {
               ownAddress.setScopeId({});
               return ownAddress == unzoned;
           });
}

// This machine's addresses that --listen takes as written: a link-local one
// needs a zone, so none of those.
std::string listenChoices()
{
    std::string choices;
    const char* separator = "";
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() != QAbstractSocket::IPv6Protocol || !address.isLinkLocal()) {
            choices += std::exchange(separator, ", ") + text(address);
        }
    }
    return choices;
}

// One line: `what` names the port ("TCP port", "web port"), `option` the
// option that chooses it, `address` the one --listen gave.
void reportListenFailure(std::ostream& log, const char* what, const char* option, uint16_t port,
                         const std::optional<QHostAddress>& address, const std::string& reason)
{
    log << "cannot listen on " << what << ' ' << port;
    if (address) {
        log << " at " << text(*address);
    }
    log << ": " << reason << "; ";
    if (address && !isThisMachines(*address)) {
        log << text(*address) << " is not an address of this machine: give --listen one of "
            << listenChoices() << ", or leave --listen out to listen on every address\n";
    } else if (port < kFirstUnprivilegedPort) {
        log << "ports below 1024 need root or CAP_NET_BIND_SERVICE, or choose another port with "
            << option << '\n';
    } else {
        log << "is another server on it? stop it, or choose another port with " << option << '\n';
    }
}

// Where the web console is to be opened: here, and from the other computers
// by this machine's own addresses (a bare host name is often not resolvable
// from a phone).
void reportWebAddresses(std::ostream& log, uint16_t port, const Options& options, bool window)
{
    const std::string suffix = ":" + std::to_string(port) + "/";
    const char* const untilAllowed = !options.allowRemote && options.allowFrom.empty()
                                         ? (window ? " once \"Allow other computers to connect\" is ticked"
                                                   : " once started with --allow-remote or --allow-from")
                                         : "";
    if (options.listenAddress) {
        // Bound to one address: that is the only URL that answers, and on a
        // loopback one only this computer reaches it.
        const QHostAddress& address = *options.listenAddress;
        log << "web console: open http://" << urlHost(address) << suffix
            << (address.isLoopback() ? " on this computer" : untilAllowed) << '\n';
        return;
    }
    log << "web console: open http://localhost" << suffix << " on this computer";
    const std::vector<std::string> addresses = net::localAddresses();
    if (addresses.empty()) {
        log << " (no network address for other computers)\n";
        return;
    }
    log << "; from another computer";
    const char* separator = " ";
    for (const std::string& address : addresses) {
        const bool ipv6 = address.find(':') != std::string::npos;
        log << std::exchange(separator, " or ") << "http://" << (ipv6 ? "[" + address + "]" : address)
            << suffix;
    }
    log << untilAllowed << '\n';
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

// The window module, or why it cannot be had.
const WindowModule* loadWindowModule(std::string& failure)
{
    const std::filesystem::path module = moduleFile(VELMORA_WINDOW_MODULE, failure);
    if (module.empty()) {
        return nullptr;
    }
    // Never unloaded: the application object and the window run its code.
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
    // Every line the program prints from here on, Qt's included, begins
    // "velmora: ", goes whole and never keeps the program waiting.
    ProgramLog diagnostics(STDERR_FILENO, "velmora: ");
    std::ostream& log = diagnostics.stream();

    TerminationSignals terminationSignals;

    const WindowModule* window = nullptr;
    if (!options.headless) {
        std::string failure = "no display";
        window = displayAvailable() ? loadWindowModule(failure) : nullptr;
        if (window == nullptr) {
            log << failure << "; running headless\n";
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
        ports = openPorts(options, [&log, &diagnostics](const std::string& line) {
            // A service manager restarts us; the kernel lets go of the port.
            log << line << std::endl;
            diagnostics.finish();
            std::_Exit(kPortLost);
        });
    } catch (const hardware::PortOpenError& error) {
        log << error.what() << '\n';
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
    ServiceNotifier serviceNotifier(options.port, log);
    // Likewise before the host: it watches the console too.
    std::unique_ptr<mqtt::Bridge> mqtt;
    ConsoleHost host(hardware, options.port, log, std::move(web),
                     options.listenAddress.value_or(QHostAddress(QHostAddress::Any)));
    host.policy().setAllowRemote(options.allowRemote);
    host.policy().setAllowedNetworks(options.allowFrom);
    host.telnet().setOfferTelnet(options.telnet);
    host.console().setIdleTimeout(options.idleTimeout);
    if (!host.console().listening()) {
        reportListenFailure(log, "TCP port", "--port N", options.port, options.listenAddress,
                            host.console().listenError());
        return kBadUsage;
    }
    if (!host.webListenError().empty()) {
        reportListenFailure(log, "web port", "--web PORT", *options.webPort, options.listenAddress,
                            host.webListenError());
        return kBadUsage;
    }
    if (options.mqtt) {
        try {
            mqtt = startMqtt(options, hardware, host, serviceNotifier, log);
        } catch (const MqttSetupError& error) {
            log << error.what() << '\n';
            return kBadUsage;
        }
    }
    log << "listening on TCP port " << options.port;
    if (options.listenAddress) {
        log << " at " << text(*options.listenAddress);
    }
    log << '\n';
    if (!options.allowFrom.empty()) {
        log << "also serving peers in ";
        const char* separator = "";
        for (const net::Network& network : options.allowFrom) {
            log << std::exchange(separator, ", ") << net::networkText(network);
        }
        log << '\n';
    }
    if (options.webPort) {
        reportWebAddresses(log, *options.webPort, options, window != nullptr);
    }
    serviceNotifier.watch(host.console());

    std::unique_ptr<QObject> form1;
    if (window != nullptr) {
        form1.reset(window->showForm1(host.console(), host.policy()));
    }
    return application->exec();
}

}  // namespace velmora::app
