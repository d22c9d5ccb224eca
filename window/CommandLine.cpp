/*
 * Turns the argument list into a CommandLine: an action, plus either the options to run with or
 * the text to print. It prints nothing and never exits by itself; the caller does both. Checks run
 * in a fixed order and the first failure wins, so one message is reported at a time. Options that
 * are not given keep the defaults of the Options struct.
 */
#include "window/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>

namespace velmora::window {

namespace {

// The text has no line end, unlike the help and version texts; the caller adds it when it prints a
// failure.
CommandLine failure(const QString& line)
{
    CommandLine result;
    result.action = CommandLine::Action::Fail;
    result.text = "velmora: " + line.toStdString();
    return result;
}

QString quoted(const QString& value)
{
    return "'" + value + "'";
}

bool isDecimal(const QString& text)
{
    // Accepts ASCII digits only. QChar::isDigit would let in digits of other scripts, and toUInt
    // alone would take a sign or surrounding spaces.
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Velmora: a telnet console that switches 64 relays on an I2C bus on the parallel port.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version("version", "Show the version and exit.");
    const QCommandLineOption port(
        "port",
        "TCP port to listen on, 1 to 65535 (default 23; ports below 1024 need root or "
        "CAP_NET_BIND_SERVICE).",
        "N");
    const QCommandLineOption bus("bus",
                                 "How the I/O ports are reached: sim (the simulated board, "
                                 "default), raw (I/O ports, root) or ppdev[:DEVICE] (default "
                                 "/dev/parport0).",
                                 "sim|raw|ppdev[:DEVICE]");
    const QCommandLineOption allowRemote(
        "allow-remote", "Start with \"Allow other computers to connect\" ticked.");
    const QCommandLineOption headless(
        "headless", "No window: the same console, socket and timers under a core event loop.");
    const QCommandLineOption trace("trace", "With --bus sim: write the bus lines as a VCD file.",
                                   "FILE");
    parser.addOptions({help, version, port, bus, allowRemote, headless, trace});

    // parse() only reports errors, whereas process() would print them and end the program, and
    // needs an application object.
    if (!parser.parse(arguments)) {
        return failure(parser.errorText());
    }
    // Help comes before version, and both before the checks of values, so "--help --port x" still
    // shows the help. An unknown option has already failed above.
    if (parser.isSet(help)) {
        // Qt names the program from the application object, which does not
        // exist yet when we parse; the usage line is ours.
        QString text = parser.helpText();
        text.replace(0, text.indexOf('\n'), "Usage: velmora [options]");
        return CommandLine{CommandLine::Action::Help, {}, text.toStdString()};
    }
    if (parser.isSet(version)) {
        return CommandLine{CommandLine::Action::Version, {}, "velmora " VELMORA_VERSION "\n"};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return failure("unexpected argument " + quoted(parser.positionalArguments().first()));
    }
    // For a repeated option the parser would quietly use the last value, so repeats are refused
    // for the options that take one. Plain switches may be repeated harmlessly.
    for (const QCommandLineOption* valued : {&port, &bus, &trace}) {
        if (parser.values(*valued).size() > 1) {
            return failure("--" + valued->names().constFirst() + " given more than once");
        }
    }
    Options options;
    options.allowRemote = parser.isSet(allowRemote);
    options.headless = parser.isSet(headless);

    if (parser.isSet(port)) {
        const QString value = parser.value(port);
        // Zero doubles as the mark for unusable text, since it is out of range anyway. "80" gives
        // 80, "+80" and "123456" give 0, and "65536" converts but fails the upper bound. The limit
        // of five characters also refuses "000080".
        const uint number = isDecimal(value) && value.size() <= 5 ? value.toUInt() : 0;
        if (number < 1 || number > 65535) {
            return failure("--port: expected a number from 1 to 65535, got " + quoted(value));
        }
        options.port = static_cast<uint16_t>(number);
    }

    if (parser.isSet(bus)) {
        const QString value = parser.value(bus);
        if (value == "sim") {
            options.bus = Bus::Sim;
        } else if (value == "raw") {
            options.bus = Bus::Raw;
        } else if (value == "ppdev") {
            options.bus = Bus::Ppdev;
            options.device = "/dev/parport0";
        } else if (value.startsWith("ppdev:") && value.size() > 6) {
            options.bus = Bus::Ppdev;
            // Skips the six characters of "ppdev:", so "ppdev:/dev/parport1" gives
            // "/dev/parport1". A bare "ppdev:" has no device and ends in the failure below.
            options.device = value.mid(6).toStdString();
        } else {
            return failure("--bus: expected sim, raw or ppdev[:DEVICE], got " + quoted(value));
        }
    }

    if (parser.isSet(trace)) {
        if (parser.value(trace).isEmpty()) {
            return failure("--trace: expected a file name");
        }
        // This check has to follow the --bus block, which settles options.bus; the order of the
        // two options on the command line then makes no difference.
        if (options.bus != Bus::Sim) {
            return failure("--trace: only with --bus sim");
        }
        options.traceFile = parser.value(trace).toStdString();
    }

    return CommandLine{CommandLine::Action::Run, options, {}};
}

}  // namespace velmora::window
