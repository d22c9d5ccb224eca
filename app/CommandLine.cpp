/*
 * Turns the program's arguments into a CommandLine: options to run with, a text to print, or one
 * line of refusal. A single table of declared options is handed to Qt's parser, and a series of
 * group readers then copies what was set into an Options that starts from its defaults. Later
 * readers check their values against what earlier ones stored, so their order matters. A bad value
 * throws Refused from however deep the check sits, and parseCommandLine turns it into a returned
 * failure, so a caller needs no handler for it.
 */
#include "app/CommandLine.h"

#include "mqtt/Topics.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace velmora::app {

namespace {

// The longest period an option takes in seconds: a day.
constexpr uint kLongestPeriod = 86400;
// The largest value a uint16_t holds, so the cast in portOption loses nothing. Like kLongestPeriod
// it has five digits, the length numberUpTo accepts; a longer limit would need that check widened
// too.
constexpr uint kHighestPort = 65535;

// A number option's range, as --help and the refusals say it.
QString range(uint highest) { return "1 to " + QString::number(highest); }

// Every option, in the order --help lists them. A new option is declared
// here, in its place in that list, and read by its group's reader below.
struct Declared {
    const QCommandLineOption help{QStringList{"h", "help"}, "Show this help and exit."};
    const QCommandLineOption version{"version", "Show the version and exit."};
    // The default in this text is prose: Qt is given no default value, and the 23 in force is the
    // initial value of Options::port. The two must change together. The last argument, the value's
    // name, is what makes Qt expect a value.
    const QCommandLineOption port{"port",
                                  "TCP port to listen on, " + range(kHighestPort) +
                                      " (default 23; ports below 1024 need root or CAP_NET_BIND_SERVICE).",
                                  "N"};
    const QCommandLineOption bus{
        "bus",
        "How the bus is reached: sim (the simulated board, default), raw (I/O ports, root), ppdev[:DEVICE] (a "
        "parallel port, default /dev/parport0) or i2c:DEVICE (a Linux I2C adapter such as /dev/i2c-1; the "
        "adapter sets the bus clock, so the parallel port's wait does not apply).",
        "sim|raw|ppdev[:DEVICE]|i2c:DEVICE"};
    const QCommandLineOption listen{
        "listen",
        "Bind the TCP port and the web port to this address only: 127.0.0.1, ::1 or one of this machine's "
        "(default: every address, IPv4 and IPv6). --allow-remote and --allow-from still decide who is served.",
        "ADDRESS"};
    // Without a value name this is a flag: it takes no value, and refuseRepeated lets it be given
    // twice.
    const QCommandLineOption allowRemote{"allow-remote", "Start with \"Allow other computers to connect\" ticked."};
    const QCommandLineOption allowFrom{
        "allow-from",
        "Also serve peers in these IPv4/IPv6 networks, e.g. 192.168.1.0/24,fd00::/8 (default: only this "
        "computer; --allow-remote serves every computer).",
        "CIDR[,CIDR...]"};
    const QCommandLineOption idleTimeout{
        "idle-timeout",
        "End a connection that sends nothing for this long, " + range(kLongestPeriod) + " (default: never).",
        "SECONDS"};
    const QCommandLineOption headless{"headless",
                                      "No window: the same console, socket and timers under a core event loop."};
    const QCommandLineOption trace{"trace",
                                   "With --bus sim: write the bus lines as a VCD file. Not with i2c: the trace "
                                   "is of the parallel port's lines, and an adapter has none that Velmora drives.",
                                   "FILE"};
    const QCommandLineOption telnet{"telnet", "Offer telnet character mode (WILL ECHO, WILL SGA) at every accept."};
    const QCommandLineOption web{
        "web", "Also serve the console as a web page on this HTTP port, " + range(kHighestPort) + " (off by default).",
        "PORT"};
    const QCommandLineOption mqtt{
        "mqtt",
        "Also be a device on this MQTT broker, for Home Assistant: mqtt://[USER@]HOST[:PORT] or "
        "mqtts://[USER@]HOST[:PORT] (off by default). Channels 17-64, the DACs and the analog outputs then "
        "belong to MQTT.",
        "URL"};
    const QCommandLineOption mqttId{"mqtt-id", "The device's name on the broker (default velmora-HOST-BUS).", "ID"};
    const QCommandLineOption mqttPasswordFile{
        "mqtt-password-file",
        "Read the broker password from the first line of FILE (default: the service's credential "
        "mqtt-password, if any).",
        "FILE"};
    const QCommandLineOption mqttCa{"mqtt-ca", "With mqtts://: trust this CA (PEM) instead of the system's.", "FILE"};
    const QCommandLineOption mqttDiscoveryPrefix{
        "mqtt-discovery-prefix",
        QString("Home Assistant's discovery prefix (default ") + mqtt::kDefaultDiscoveryPrefix + ").", "PREFIX"};
    // The default shown comes from the same constant that initialises MqttOptions::poll, so the
    // help follows a change to it.
    const QCommandLineOption mqttPoll{"mqtt-poll",
                                      "Read the analog inputs every SECONDS, " + range(kLongestPeriod) + " (default " +
                                          QString::number(mqtt::kDefaultPoll.count()) + ").",
                                      "SECONDS"};
    const QCommandLineOption powerOn{
        "power-on",
        "With --mqtt: channels 17-64, the DACs and the analog outputs start off and 0 (off, the default: a relay "
        "that comes back by itself after a power cut can be a hazard), or as Velmora last held them (restore, "
        "from a state file). The console's channels always start off.",
        "off|restore"};
    const QCommandLineOption stateDir{
        "state-dir", "Keep the power-on state in DIR (default: the service's state directory, $STATE_DIRECTORY).",
        "DIR"};

    // parseCommandLine registers this list with Qt and refuseRepeated walks it. A member left out
    // would be unknown to the parser, and its reader would not see it as set.
    QList<QCommandLineOption> all() const {
        return {help,    version, port, bus,  listen, allowRemote,      allowFrom, idleTimeout,         headless,
                trace,   telnet,  web,  mqtt, mqttId, mqttPasswordFile, mqttCa,    mqttDiscoveryPrefix, mqttPoll,
                powerOn, stateDir};
    }
    // Given more than once, these add up; every other option with a value
    // is taken once.
    bool addsUp(const QCommandLineOption& option) const { return option.names() == allowFrom.names(); }
};

// The line that refuses the command line, without the program's name. The
// readers throw it; parseCommandLine catches it, the one place that does.
struct Refused {
    QString line;
};

QString quoted(const QString& value) { return "'" + value + "'"; }

// Takes the first of the option's names. For help that is the short one, \"h\", so this would give
// \"--h\"; the options that are refused by name have just their long one.
QString named(const QCommandLineOption& option) { return "--" + option.names().constFirst(); }

// Marked as not returning because callers carry on as if their check had passed, for example by
// dereferencing an optional right after it. The line reads like \"--trace: only with --bus sim\".
[[noreturn]] void refuse(const QCommandLineOption& option, const QString& reason) {
    throw Refused{named(option) + ": " + reason};
}

// Compares with '0' and '9' because QChar's own digit test also accepts digits of other scripts.
// Signs and spaces fail as well, so \"+80\" is not a number here.
bool isDecimal(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// A decimal number of at most five digits in 1..highest, or 0.
uint numberUpTo(const QString& text, uint highest) {
    // The length is checked before the conversion, so the largest value is 99999 and toUInt cannot
    // overflow. Leading zeros count towards the five digits: \"00080\" gives 80, but \"000080\"
    // gives 0.
    const uint number = isDecimal(text) && text.size() <= 5 ? text.toUInt() : 0;
    // Zero can stand for failure because the accepted range starts at 1. With 65535 as the
    // highest, \"65535\" passes and \"65536\" gives 0.
    return number <= highest ? number : 0;
}

// The one reader of a number option: 1..highest, or refused with what it
// expects ("a number", "a whole number of seconds") and what it got.
uint numberOption(const QCommandLineParser& parser, const QCommandLineOption& option, uint highest,
                  const char* expected) {
    const QString value = parser.value(option);
    const uint number = numberUpTo(value, highest);
    // Empty text, words, 0 and numbers above the range all arrive here as 0 and share one message,
    // such as \"--port: expected a number from 1 to 65535, got '0'\".
    if (number == 0) {
        refuse(option, QString("expected ") + expected + " from " + range(highest) + ", got " + quoted(value));
    }
    return number;
}

uint16_t portOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    return static_cast<uint16_t>(numberOption(parser, option, kHighestPort, "a number"));
}

std::chrono::seconds secondsOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    return std::chrono::seconds(numberOption(parser, option, kLongestPeriod, "a whole number of seconds"));
}

// A file option's value; an empty one is refused.
std::string fileOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const QString value = parser.value(option);
    // An option written as --trace= counts as set but has an empty value. Whether a named file
    // exists or can be opened is not checked here.
    if (value.isEmpty()) {
        refuse(option, "expected a file name");
    }
    return value.toStdString();
}

// An address as written, never a host name: a name may stand for several
// addresses, or none once the name server changes its mind. IPv4-mapped
// IPv6 binds as the IPv4 address it carries, as peers are shown.
QHostAddress listenAddress(const QCommandLineOption& option, const QString& value) {
    // inet_pton does not take a zone, so it is cut off first: \"fe80::1%eth0\" becomes the literal
    // \"fe80::1\" and the zone \"eth0\". Without a '%' the literal is the whole value.
    const QString literal = value.section('%', 0, 0);
    const QString zone = value.contains('%') ? value.section('%', 1) : QString();
    const std::string text = literal.toStdString();
    std::array<uint8_t, 16> bytes{};
    // inet_pton returns 1 for a valid address of the given family. IPv4 fills the first 4 bytes of
    // the buffer, IPv6 all 16, and the bytes are in network order either way. Short forms such as
    // \"127.1\" are not accepted.
    const bool ipv4 = inet_pton(AF_INET, text.c_str(), bytes.data()) == 1;
    const bool ipv6 = !ipv4 && inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
    // A '%' is refused after an IPv4 address, which has no zones, and also when nothing follows
    // it, as in \"fe80::1%\".
    if (!(ipv4 || ipv6) || (value.contains('%') && (ipv4 || zone.isEmpty()))) {
        QString error = "expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1, got " + quoted(value);
        // This only picks a hint for the message; the value is refused whatever the result. Text
        // with letters but no ':' or '%' is taken for a host name, while something like \"1.2.3\"
        // gets no hint.
        const bool name = !value.contains(':') && !value.contains('%') &&
                          std::any_of(value.begin(), value.end(), [](QChar c) { return c.isLetter(); });
        if (value.contains('/')) {
            error += "; --listen takes one address, not a network";
        } else if (value.compare("localhost", Qt::CaseInsensitive) == 0) {
            error += "; a host name is not taken: for localhost write 127.0.0.1 or ::1";
        } else if (name) {
            error +=
                "; a host name is not taken: give its address instead (ip -brief address lists this "
                "machine's)";
        }
        refuse(option, error);
    }
    // The 12 bytes that begin an IPv4-mapped IPv6 address, ::ffff:0:0/96. The 4 bytes after them
    // are the IPv4 address.
    constexpr std::array<uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    QHostAddress address;
    if (ipv4 || std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) {
        const uint8_t* v4 = ipv4 ? bytes.data() : bytes.data() + kMapped.size();
        address.setAddress(static_cast<quint32>(v4[0]) << 24 | static_cast<quint32>(v4[1]) << 16 |
                           static_cast<quint32>(v4[2]) << 8 | v4[3]);
    } else {
        address.setAddress(bytes.data());
        // The zone is kept with the address, since a link-local address can be bound only together
        // with its interface. It is empty for an address written without one.
        address.setScopeId(zone);
    }
    if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)) {
        refuse(option, quoted(value) +
                           " stands for every address: leave --listen out to listen on every address "
                           "(IPv4 and IPv6), or give one address such as 127.0.0.1");
    }
    if (address.isMulticast() || address.isBroadcast()) {
        const QString kind = address.isMulticast() ? "multicast" : "broadcast";
        refuse(option, quoted(value) + " is a " + kind +
                           " address, not one of this machine's: give 127.0.0.1, ::1 or one of its own");
    }
    // The same fe80:: address can exist on several interfaces, so fe80::1 is refused and
    // fe80::1%eth0 passes. The ipv6 condition is there because Qt also calls 169.254.x.x
    // link-local, and that dotted form takes no zone.
    if (ipv6 && address.isLinkLocal() && zone.isEmpty()) {
        refuse(option,
               "a link-local address needs its interface, such as " + value + "%eth0 (ip -brief address names them)");
    }
    return address;
}

// The options' groups, read in this order: the first refusal is the one
// said. A group reads only what the groups before it have read.
using GroupReader = void (*)(const QCommandLineParser&, const Declared&, Options&);

// Where the console listens: its TCP port, and the one address that it and
// the web port bind.
void readListening(const QCommandLineParser& parser, const Declared& declared, Options& options) {
    // When the option is not given, the default in Options stays. The readers that follow rely on
    // this pattern too.
    if (parser.isSet(declared.port)) {
        options.port = portOption(parser, declared.port);
    }
    if (parser.isSet(declared.listen)) {
        options.listenAddress = listenAddress(declared.listen, parser.value(declared.listen));
    }
}

// The console: whom it serves, how long a silent client stays, telnet, the
// window.
void readConsole(const QCommandLineParser& parser, const Declared& declared, Options& options) {
    options.allowRemote = parser.isSet(declared.allowRemote);
    options.headless = parser.isSet(declared.headless);
    options.telnet = parser.isSet(declared.telnet);
    if (parser.isSet(declared.idleTimeout)) {
        options.idleTimeout = secondsOption(parser, declared.idleTimeout);
    }
    // values() returns one entry for each time the option was given, and each entry may hold
    // several networks. \"--allow-from A,B --allow-from C\" therefore adds three, in that order.
    for (const QString& value : parser.values(declared.allowFrom)) {
        for (const QString& item : value.split(',')) {
            const auto network = net::parseNetwork(item.toStdString());
            if (!network) {
                refuse(declared.allowFrom,
                       "expected networks such as 192.168.1.0/24 or fd00::/8, separated by "
                       "commas, got " +
                           quoted(item.isEmpty() ? value : item));
            }
            options.allowFrom.push_back(*network);
        }
    }
}

// The web console's port, beside the TCP port.
void readWeb(const QCommandLineParser& parser, const Declared& declared, Options& options) {
    if (!parser.isSet(declared.web)) {
        return;
    }
    const uint16_t port = portOption(parser, declared.web);
    // options.port already holds the final TCP port because readListening runs earlier. It may be
    // the default, so \"--web 23\" is refused even when --port is not given.
    if (port == options.port) {
        refuse(declared.web, "the web port must differ from the TCP port " + parser.value(declared.web));
    }
    options.webPort = port;
}

// How the bus is reached, and the simulated board's trace.
void readBus(const QCommandLineParser& parser, const Declared& declared, Options& options) {
    if (parser.isSet(declared.bus)) {
        const QString value = parser.value(declared.bus);
        if (value == "sim") {
            options.bus = Bus::Sim;
        } else if (value == "raw") {
            options.bus = Bus::Raw;
        } else if (value == "ppdev") {
            // Plain ppdev gets the default device; the form with a colon must name one.
            // \"ppdev:/dev/parport1\" is cut after its 6-character prefix, leaving
            // \"/dev/parport1\", while \"ppdev:\" alone falls through to the refusal at the end.
            options.bus = Bus::Ppdev;
            options.device = "/dev/parport0";
        } else if (value.startsWith("ppdev:") && value.size() > 6) {
            options.bus = Bus::Ppdev;
            options.device = value.mid(6).toStdString();
        } else if (value.startsWith("i2c:") && value.size() > 4) {
            options.bus = Bus::I2c;
            // The prefix \"i2c:\" has 4 characters, so \"i2c:/dev/i2c-1\" leaves \"/dev/i2c-1\".
            // The device path itself is not checked here.
            options.device = value.mid(4).toStdString();
        } else if (value == "i2c" || value == "i2c:") {
            // Adapters are numbered as the kernel finds them: no default.
            refuse(declared.bus,
                   "i2c needs the adapter's device, such as i2c:/dev/i2c-1 (i2cdetect -l lists "
                   "the adapters)");
        } else {
            refuse(declared.bus, "expected sim, raw or ppdev[:DEVICE], got " + quoted(value) +
                                     "; or i2c:DEVICE for a Linux I2C adapter, such as i2c:/dev/i2c-1");
        }
    }
    // Must come after --bus has been read. Since the bus defaults to Sim, --trace is also accepted
    // with no --bus at all.
    if (parser.isSet(declared.trace)) {
        const std::string file = fileOption(parser, declared.trace);
        // The next test would refuse I2c as well; this one comes first to give the fuller reason.
        if (options.bus == Bus::I2c) {
            refuse(declared.trace,
                   "only with --bus sim: the trace is of the parallel port's lines, and an I2C "
                   "adapter drives its own lines, none that Velmora could trace");
        }
        if (options.bus != Bus::Sim) {
            refuse(declared.trace, "only with --bus sim");
        }
        options.traceFile = file;
    }
}

// How the board appears on the broker, once --mqtt has named it.
void readMqttSettings(const QCommandLineParser& parser, const Declared& declared, MqttOptions& settings) {
    if (parser.isSet(declared.mqttId)) {
        const QString id = parser.value(declared.mqttId);
        // The name is checked while the command line is read, so a bad one is refused before the
        // program goes on to set up MQTT.
        if (!mqtt::isValidDeviceId(id.toStdString())) {
            refuse(declared.mqttId, "expected 1 to 64 letters, digits, '-' or '_', got " + quoted(id));
        }
        settings.id = id.toStdString();
    }
    if (parser.isSet(declared.mqttPasswordFile)) {
        const std::string file = fileOption(parser, declared.mqttPasswordFile);
        // The user comes from the broker's URL, which readMqtt has stored in settings before
        // calling this function.
        if (settings.broker.user.empty()) {
            refuse(declared.mqttPasswordFile, "a password needs a user: --mqtt mqtt://USER@HOST");
        }
        settings.passwordFile = file;
    }
    if (parser.isSet(declared.mqttCa)) {
        const std::string file = fileOption(parser, declared.mqttCa);
        if (!settings.broker.tls) {
            refuse(declared.mqttCa, "only with an mqtts:// URL");
        }
        settings.caFile = file;
    }
    if (parser.isSet(declared.mqttDiscoveryPrefix)) {
        const QString prefix = parser.value(declared.mqttDiscoveryPrefix);
        if (!mqtt::isValidDiscoveryPrefix(prefix.toStdString())) {
            refuse(declared.mqttDiscoveryPrefix,
                   "expected topic levels of letters, digits, '-' or '_' such as homeassistant, got " + quoted(prefix));
        }
        settings.discoveryPrefix = prefix.toStdString();
    }
    if (parser.isSet(declared.mqttPoll)) {
        // Otherwise poll keeps the bridge's default that MqttOptions starts with.
        settings.poll = secondsOption(parser, declared.mqttPoll);
    }
}

// The broker, and the settings that go with it only.
void readMqtt(const QCommandLineParser& parser, const Declared& declared, Options& options) {
    if (!parser.isSet(declared.mqtt)) {
        // A setting without a broker would have no effect, so it is refused instead of ignored.
        // The first one in this list that is set is named: with --mqtt-poll and --mqtt-id both
        // given, the message is about --mqtt-id.
        for (const QCommandLineOption* setting : {&declared.mqttId, &declared.mqttPasswordFile, &declared.mqttCa,
                                                  &declared.mqttDiscoveryPrefix, &declared.mqttPoll}) {
            if (parser.isSet(*setting)) {
                refuse(*setting, "only with --mqtt URL");
            }
        }
        return;
    }
    const QString value = parser.value(declared.mqtt);
    const auto broker = mqtt::parseBrokerAddress(value.toStdString());
    if (!broker.address) {
        // A URL with a password in it is not repeated.
        refuse(declared.mqtt,
               QString::fromStdString(broker.error) + (value.contains('@') ? QString() : ", got " + quoted(value)));
    }
    // Filled in locally and stored once complete. From then on options.mqtt having a value means
    // that --mqtt was given, which readPowerOn depends on.
    MqttOptions settings;
    settings.broker = *broker.address;
    readMqttSettings(parser, declared, settings);
    options.mqtt = settings;
}

// What MQTT's devices are after a start, once --mqtt is read.
void readPowerOn(const QCommandLineParser& parser, const Declared& declared, Options& options) {
    if (parser.isSet(declared.powerOn)) {
        const QString value = parser.value(declared.powerOn);
        if (value == "off") {
            options.powerOn = PowerOn::Off;
        } else if (value == "restore") {
            options.powerOn = PowerOn::Restore;
        } else {
            refuse(declared.powerOn, "expected off or restore, got " + quoted(value));
        }
    }
    // options.powerOn becomes Restore only through the option above, so naming --power-on in the
    // refusal fits. \"--power-on off\" is accepted without --mqtt, as it asks for the default.
    if (options.powerOn == PowerOn::Restore && !options.mqtt) {
        refuse(declared.powerOn,
               "restore only with --mqtt URL: without MQTT the console owns every channel, and its channels "
               "always start off");
    }
    // Taken whether or not the state is to be restored; an empty name is the one thing refused
    // here.
    if (parser.isSet(declared.stateDir)) {
        const QString value = parser.value(declared.stateDir);
        if (value.isEmpty()) {
            refuse(declared.stateDir, "expected a directory name");
        }
        options.stateDir = value.toStdString();
    }
}

// The order carries two dependencies: readWeb compares with the port from readListening, and
// readPowerOn looks at the broker from readMqtt. It also decides which of several mistakes is
// reported, so a bad --port is named before a bad --bus.
constexpr GroupReader kGroups[] = {readListening, readConsole, readWeb, readBus, readMqtt, readPowerOn};

// What the command line holds beside the options: nothing, as the program
// takes no arguments.
void refuseArguments(const QCommandLineParser& parser) {
    // Positional arguments are those that belong to no option. The program's name is not among
    // them, as Qt skips the first entry of the list.
    if (parser.positionalArguments().isEmpty()) {
        return;
    }
    const QString argument = parser.positionalArguments().first();
    // `velmora 2323` means a port, as telnet's second argument does.
    if (numberUpTo(argument, kHighestPort) != 0) {
        throw Refused{"unexpected argument " + quoted(argument) + "; to listen on that port: velmora --port " +
                      argument};
    }
    // Words and numbers outside the port range end up here: \"70000\" gets this general advice,
    // not the suggestion to use --port.
    throw Refused{"unexpected argument " + quoted(argument) +
                  "; velmora takes options only (velmora --help lists them)"};
}

void refuseRepeated(const QCommandLineParser& parser, const Declared& declared) {
    for (const QCommandLineOption& option : declared.all()) {
        // value() returns the last of several values, so without this check \"--port 23 --port
        // 2323\" would quietly use 2323. Flags have no value name and are passed over, and
        // --allow-from is meant to be repeated.
        if (!option.valueName().isEmpty() && !declared.addsUp(option) && parser.values(option).size() > 1) {
            throw Refused{named(option) + " given more than once"};
        }
    }
}

// The prefix is added here because answer() in Application.cpp prints the text as it stands,
// before ProgramLog exists. The options stay at their defaults, and the Fail action makes
// exitStatus() 2.
CommandLine failure(const QString& line) {
    CommandLine result;
    result.action = CommandLine::Action::Fail;
    result.text = "velmora: " + line.toStdString();
    return result;
}

// Qt names the program from the application object, which does not exist
// yet when we parse; the usage line is ours.
std::string helpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    // Replaces everything before the first newline, which is Qt's own usage line. The description
    // and the option list after it are kept.
    text.replace(0, text.indexOf('\n'), "Usage: velmora [options]");
    return text.toStdString();
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    const Declared declared;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Velmora: a small home-automation controller. One remote user at a time connects\n"
        "over TCP with a text terminal, moves a marker over sixteen relay channels with\n"
        "the arrow keys and switches the marked relay with Enter. The relays hang on an\n"
        "I2C bus driven through a parallel port or by a Linux I2C adapter; without\n"
        "hardware it runs on a simulated board.");
    parser.addOptions(declared.all());
    // parse() reports an error through its return value. Qt's process() would print and exit by
    // itself, which would bypass the CommandLine result.
    if (!parser.parse(arguments)) {
        QString reason = parser.errorText();
        // The advice is joined on with a semicolon, so a full stop at the end of Qt's message has
        // to go first.
        if (reason.endsWith('.')) {
            reason.chop(1);
        }
        return failure(reason + "; velmora --help lists the options");
    }
    // Help and version are answered before the values are checked, so \"--help --port 0\" still
    // shows the help. An option unknown to Qt has already failed above, and help wins when both
    // are given.
    if (parser.isSet(declared.help)) {
        return CommandLine{CommandLine::Action::Help, {}, helpText(parser)};
    }
    if (parser.isSet(declared.version)) {
        // The text ends with its own newline because answer() adds none to what it writes on
        // stdout.
        return CommandLine{CommandLine::Action::Version, {}, "velmora " VELMORA_VERSION "\n"};
    }
    try {
        // Both checks run before the readers, so a stray argument or a repeated option is reported
        // ahead of a bad value, and the readers can call value() knowing that it was given at most
        // once.
        refuseArguments(parser);
        refuseRepeated(parser, declared);
        Options options;
        for (const GroupReader read : kGroups) {
            read(parser, declared, options);
        }
        // Reached only when no reader has thrown, so a Run result carries options that passed the
        // checks. On a refusal the half-filled Options is dropped.
        return CommandLine{CommandLine::Action::Run, options, {}};
    } catch (const Refused& refused) {
        return failure(refused.line);
    }
}

}  // namespace velmora::app
