#include "app/Application.h"

#include "hardware/Hardware.h"
#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/DueSwitches.h"
#include "app/ModuleFile.h"
#include "app/MqttSetup.h"
#include "app/OpenPorts.h"
#include "app/PowerOn.h"
#include "app/ProgramLog.h"
#include "app/ServiceNotifier.h"
#include "app/ServiceOptions.h"
#include "app/StartReport.h"
#include "app/TerminationSignals.h"
#include "app/WebHost.h"
#include "app/window/WindowModule.h"
#include "web/BoardControls.h"
#include "web/BoardEvents.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace velmora::app {

namespace {

constexpr int kBadUsage = 2;
constexpr int kPortLost = 1;

QStringList arguments(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) {
        list << QString::fromLocal8Bit(argv[i]);
    }
    return list;
}

// What a command line that asks for no run gets: help and the version on
// stdout, a refusal on stderr; and its exit status.
int answer(const CommandLine& commandLine) {
    if (commandLine.action == CommandLine::Action::Fail) {
        std::cerr << commandLine.text << '\n';
    } else {
        std::cout << commandLine.text << std::flush;
    }
    return commandLine.exitStatus();
}

bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The window module where there is a display to show the window on; else
// null, and why on `log`.
const WindowModule* windowModule(std::ostream& log) {
    std::string failure = "no display";
    const WindowModule* window = nullptr;
    if (displayAvailable()) {
        // The package velmora-window installs the module (packaging/).
        if (moduleInstalled(VELMORA_WINDOW_MODULE)) {
            window = loadModule<WindowModule>(VELMORA_WINDOW_MODULE, kWindowModuleEntry, failure);
        } else {
            failure =
                "the window is in the package velmora-window, which is not installed: for the window, "
                "sudo apt-get install velmora-window";
        }
    }
    if (window == nullptr) {
        log << failure << "; running headless\n";
    }
    return window;
}

// The widget application from the window module, or without one a core
// application. Qt keeps `argc` by reference for the application's life.
std::unique_ptr<QCoreApplication> createApplication(const WindowModule* window, int& argc, char** argv) {
    std::unique_ptr<QCoreApplication> application(window != nullptr ? window->createApplication(argc, argv)
                                                                    : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName("velmora");
    QCoreApplication::setApplicationVersion(VELMORA_VERSION);
    return application;
}

// Whom the console serves, and how, as the command line says.
void configure(ConsoleHost& host, const Options& options) {
    host.policy().setAllowRemote(options.allowRemote);
    host.policy().setAllowedNetworks(options.allowFrom);
    host.telnet().setOfferTelnet(options.telnet);
    host.console().setIdleTimeout(options.idleTimeout);
}

// Whether the TCP port and the web port (if any) listen; if not, why on `log`.
bool listens(ConsoleHost& host, const WebHost* web, const Options& options, std::ostream& log) {
    if (!host.console().listening()) {
        reportListenFailure(log, "TCP port", "--port N", options.port, options.listenAddress,
                            host.console().listenError(), ownServiceOptions());
        return false;
    }
    if (web != nullptr && !web->listenError().empty()) {
        reportListenFailure(log, "web port", "--web PORT", *options.webPort, options.listenAddress, web->listenError(),
                            ownServiceOptions());
        return false;
    }
    return true;
}

// Whether stderr is the journal's stream, as systemd says in JOURNAL_STREAM
// ("DEVICE:INODE"). The board's events are lines for the journal; run by
// hand, stderr keeps to what the person running it must know.
bool stderrIsTheJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    struct stat status {};
    return ::fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

}  // namespace

int run(int argc, char** argv) {
    const CommandLine commandLine = parseCommandLine(arguments(argc, argv));
    if (commandLine.action != CommandLine::Action::Run) {
        return answer(commandLine);
    }
    const Options& options = commandLine.options;
    // Every line the program prints from here on, Qt's included, begins
    // "velmora: ", goes whole and never keeps the program waiting.
    ProgramLog diagnostics(STDERR_FILENO, "velmora: ");
    std::ostream& log = diagnostics.stream();
    // The broker's files are read and checked before anything opens or listens.
    std::optional<MqttStart> mqttStart;
    if (options.mqtt) {
        try {
            mqttStart = prepareMqtt(options, log);
        } catch (const MqttSetupError& error) {
            log << error.what() << '\n';
            return kBadUsage;
        }
    }
    PowerOnPlan powerOn;
    try {
        powerOn = planPowerOn(options, std::getenv("STATE_DIRECTORY"), log);
    } catch (const PowerOnSetupError& error) {
        log << error.what() << '\n';
        return kBadUsage;
    }

    TerminationSignals terminationSignals;
    const WindowModule* window = options.headless ? nullptr : windowModule(log);
    const std::unique_ptr<QCoreApplication> application = createApplication(window, argc, argv);
    terminationSignals.quitApplicationOnSignal();

    OpenPorts ports;
    try {
        ports = openPorts(
            options,
            [&log, &diagnostics](const std::string& line) {
                // A service manager restarts us; the kernel lets go of the port.
                log << line << std::endl;
                diagnostics.finish();
                std::_Exit(kPortLost);
            },
            [&log](const std::string& line) { log << line << std::endl; });
    } catch (const hardware::PortOpenError& error) {
        log << error.what() << '\n';
        return kBadUsage;
    }
    hardware::Hardware hardware = hardwareOn(ports);
    // Before the first start-up, to hear every chip's first answer.
    web::BoardEvents events(hardware, stderrIsTheJournal() ? &log : nullptr);
    // One driver of the relay limit for MQTT and the board view alike.
    DueSwitches dueSwitches(hardware, log);
    web::BoardControls controls(hardware, [&dueSwitches] { dueSwitches.commandWaits(); });

    // Declared first, so that it outlives the console it watches.
    ServiceNotifier serviceNotifier(options.port, log);
    // Likewise before the host: it watches the console too.
    std::unique_ptr<mqtt::Bridge> mqtt;
    const QHostAddress address = options.listenAddress.value_or(QHostAddress(QHostAddress::Any));
    ConsoleHost host(hardware, options.port, log, address,
                     options.webPort ? ConsoleHost::WebConsole::On : ConsoleHost::WebConsole::Off);
    configure(host, options);
    events.watch(host.console());
    const std::unique_ptr<WebHost> web =
        options.webPort
            ? std::make_unique<WebHost>(host, hardware, WebSetup{*options.webPort, ports.analog, &events, &controls},
                                        address, log)
            : nullptr;
    if (!listens(host, web.get(), options, log)) {
        return kBadUsage;
    }
    if (mqttStart) {
        try {
            mqtt = startMqtt(*mqttStart, hardware, host, web ? &web->boardFeed() : nullptr, serviceNotifier, log,
                             {&events, [&dueSwitches] { dueSwitches.commandWaits(); }});
        } catch (const MqttSetupError& error) {
            log << error.what() << '\n';
            return kBadUsage;
        }
    }
    // After the first start-up and MQTT's taking its devices; declared after
    // the bridge, so that its last write comes before the bridge goes.
    std::unique_ptr<PowerOnHost> powerOnHost;
    if (powerOn.directory) {
        if (powerOn.saved) {
            restorePowerOn(hardware, *powerOn.saved, powerOnStateFile(*powerOn.directory), log);
        }
        powerOnHost = std::make_unique<PowerOnHost>(hardware, *powerOn.directory, powerOn.saved, log);
    }
    reportListening(log, options, window != nullptr);
    serviceNotifier.watch(host.console());

    const std::unique_ptr<QObject> form1(window != nullptr ? window->showForm1(host.console(), host.policy())
                                                           : nullptr);
    return application->exec();
}

}  // namespace velmora::app
