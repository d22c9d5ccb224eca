#include "app/CommandLine.h"

#include "mqtt/Topics.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace velmora::app {

namespace {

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

// The longest period an option takes in seconds: a day.
constexpr uint kLongestPeriod = 86400;
constexpr uint kHighestPort = 65535;

bool isDecimal(const QString& text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// A decimal number of at most five digits in 1..highest, or 0.
uint numberUpTo(const QString& text, uint highest)
{
    const uint number = isDecimal(text) && text.size() <= 5 ? text.toUInt() : 0;
    return number <= highest ? number : 0;
}

// --listen's value, or why it cannot be one.
struct ListenAddress {
    std::optional<QHostAddress> address;
    QString error;
};

// An address as written, never a host name: a name may stand for several
// addresses, or none once the name server changes its mind. IPv4-mapped
// IPv6 binds as the IPv4 address it carries, as peers are shown.
ListenAddress parseListenAddress(const QString& value)
{
    const QString literal = value.section('%', 0, 0);
    const QString zone = value.contains('%') ? value.section('%', 1) : QString();
    const std::string text = literal.toStdString();
    std::array<uint8_t, 16> bytes{};
    const bool ipv4 = inet_pton(AF_INET, text.c_str(), bytes.data()) == 1;
    const bool ipv6 = !ipv4 && inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
    if (!(ipv4 || ipv6) || (value.contains('%') && (ipv4 || zone.isEmpty()))) {
        QString error = "expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1, got " + quoted(value);
        const bool name = !value.contains(':') && !value.contains('%') &&
                          std::any_of(value.begin(), value.end(), [](QChar c) { return c.isLetter(); });
        if (value.contains('/')) {
            error += "; --listen takes one address, not a network";
        } else if (value.compare("localhost", Qt::CaseInsensitive) == 0) {
            error += "; a host name is not taken: for localhost write 127.0.0.1 or ::1";
        } else if (name) {
            error += "; a host name is not taken: give its address instead (ip -brief address lists this "
                     "machine's)";
        }
        return {std::nullopt, error};
    }
    constexpr std::array<uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    QHostAddress address;
    if (ipv4 || std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) {
        const uint8_t* v4 = ipv4 ? bytes.data() : bytes.data() + kMapped.size();
        address.setAddress(static_cast<quint32>(v4[0]) << 24 | static_cast<quint32>(v4[1]) << 16 |
                           static_cast<quint32>(v4[2]) << 8 | v4[3]);
    } else {
        address.setAddress(bytes.data());
        address.setScopeId(zone);
    }
    if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)) {
        return {std::nullopt, quoted(value) +
                                  " stands for every address: leave --listen out to listen on every address "
                                  "(IPv4 and IPv6), or give one address such as 127.0.0.1"};
    }
    if (address.isMulticast() || address.isBroadcast()) {
        const QString kind = address.isMulticast() ? "multicast" : "broadcast";
        return {std::nullopt, quoted(value) + " is a " + kind +
                                  " address, not one of this machine's: give 127.0.0.1, ::1 or one of its own"};
    }
    if (ipv6 && address.isLinkLocal() && zone.isEmpty()) {
        return {std::nullopt,
                "a link-local address needs its interface, such as " + value + "%eth0 (ip -brief address names them)"};
    }
    return {address, {}};
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Velmora: a small home-automation controller. One remote user at a time connects\n"
        "over TCP with a text terminal, moves a marker over sixteen relay channels with\n"
        "the arrow keys and switches the marked relay with Enter. The relays hang on an\n"
        "I2C bus driven through a parallel port; without hardware it runs on a simulated\n"
        "board.");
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
    const QCommandLineOption listen(
        "listen",
        "Bind the TCP port and the web port to this address only: 127.0.0.1, ::1 or one of this "
        "machine's (default: every address, IPv4 and IPv6). --allow-remote and --allow-from still "
        "decide who is served.",
        "ADDRESS");
    const QCommandLineOption allowRemote(
        "allow-remote", "Start with \"Allow other computers to connect\" ticked.");
    const QCommandLineOption allowFrom(
        "allow-from",
        "Also serve peers in these IPv4/IPv6 networks, e.g. 192.168.1.0/24,fd00::/8 (default: "
        "only this computer; --allow-remote serves every computer).",
        "CIDR[,CIDR...]");
    const QCommandLineOption idleTimeout(
        "idle-timeout",
        "End a connection that sends nothing for this long, 1 to 86400 (default: never).",
        "SECONDS");
    const QCommandLineOption headless(
        "headless", "No window: the same console, socket and timers under a core event loop.");
    const QCommandLineOption trace("trace", "With --bus sim: write the bus lines as a VCD file.",
                                   "FILE");
    const QCommandLineOption telnet(
        "telnet", "Offer telnet character mode (WILL ECHO, WILL SGA) at every accept.");
    const QCommandLineOption web(
        "web",
        "Also serve the console as a web page on this HTTP port, 1 to 65535 (off by default).",
        "PORT");
    const QCommandLineOption mqtt(
        "mqtt",
        "Also be a device on this MQTT broker, for Home Assistant: mqtt://[USER@]HOST[:PORT] or "
        "mqtts://[USER@]HOST[:PORT] (off by default). Channels 17-64, the DACs and the analog "
        "outputs then belong to MQTT.",
        "URL");
    const QCommandLineOption mqttId(
        "mqtt-id", "The device's name on the broker (default velmora-HOST-BUS).", "ID");
    const QCommandLineOption mqttPasswordFile(
        "mqtt-password-file",
        "Read the broker password from the first line of FILE (default: the service's credential "
        "mqtt-password, if any).",
        "FILE");
    const QCommandLineOption mqttCa("mqtt-ca", "With mqtts://: trust this CA (PEM) instead of the system's.",
                                    "FILE");
    const QCommandLineOption mqttDiscoveryPrefix(
        "mqtt-discovery-prefix", "Home Assistant's discovery prefix (default homeassistant).", "PREFIX");
    const QCommandLineOption mqttPoll(
        "mqtt-poll", "Read the analog inputs every SECONDS, 1 to 86400 (default 10).", "SECONDS");
    parser.addOptions({help, version, port, bus, listen, allowRemote, allowFrom, idleTimeout, headless,
                       trace, telnet, web});
    parser.addOptions({mqtt, mqttId, mqttPasswordFile, mqttCa, mqttDiscoveryPrefix, mqttPoll});

    if (!parser.parse(arguments)) {
        QString reason = parser.errorText();
        if (reason.endsWith('.')) {
            reason.chop(1);
        }
        return failure(reason + "; velmora --help lists the options");
    }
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
        const QString argument = parser.positionalArguments().first();
        // `velmora 2323` means a port, as telnet's second argument does.
        if (numberUpTo(argument, kHighestPort) != 0) {
            return failure("unexpected argument " + quoted(argument) + "; to listen on that port: velmora --port " +
                           argument);
        }
        return failure("unexpected argument " + quoted(argument) +
                       "; velmora takes options only (velmora --help lists them)");
    }
    for (const QCommandLineOption* valued : {&port, &bus, &listen, &trace, &idleTimeout, &web, &mqtt, &mqttId,
                                             &mqttPasswordFile, &mqttCa, &mqttDiscoveryPrefix, &mqttPoll}) {
        if (parser.values(*valued).size() > 1) {
            return failure("--" + valued->names().constFirst() + " given more than once");
        }
    }
    Options options;
    options.allowRemote = parser.isSet(allowRemote);
    options.headless = parser.isSet(headless);
    options.telnet = parser.isSet(telnet);

    if (parser.isSet(port)) {
        const QString value = parser.value(port);
        const uint number = numberUpTo(value, kHighestPort);
        if (number == 0) {
            return failure("--port: expected a number from 1 to 65535, got " + quoted(value));
        }
        options.port = static_cast<uint16_t>(number);
    }

    if (parser.isSet(listen)) {
        const ListenAddress listenAddress = parseListenAddress(parser.value(listen));
        if (!listenAddress.address) {
            return failure("--listen: " + listenAddress.error);
        }
        options.listenAddress = listenAddress.address;
    }

    if (parser.isSet(idleTimeout)) {
        const QString value = parser.value(idleTimeout);
        const uint seconds = numberUpTo(value, kLongestPeriod);
        if (seconds == 0) {
            return failure("--idle-timeout: expected a whole number of seconds from 1 to 86400, got " +
                           quoted(value));
        }
        options.idleTimeout = std::chrono::seconds(seconds);
    }

    // Given more than once, the lists add up.
    for (const QString& value : parser.values(allowFrom)) {
        for (const QString& item : value.split(',')) {
            const auto network = net::parseNetwork(item.toStdString());
            if (!network) {
                return failure(
                    "--allow-from: expected networks such as 192.168.1.0/24 or fd00::/8, "
                    "separated by commas, got " +
                    quoted(item.isEmpty() ? value : item));
            }
            options.allowFrom.push_back(*network);
        }
    }

    if (parser.isSet(web)) {
        const QString value = parser.value(web);
        const uint number = numberUpTo(value, kHighestPort);
        if (number == 0) {
            return failure("--web: expected a number from 1 to 65535, got " + quoted(value));
        }
        if (number == options.port) {
            return failure("--web: the web port must differ from the TCP port " + value);
        }
        options.webPort = static_cast<uint16_t>(number);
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
            options.device = value.mid(6).toStdString();
        } else {
            return failure("--bus: expected sim, raw or ppdev[:DEVICE], got " + quoted(value));
        }
    }

    if (parser.isSet(trace)) {
        if (parser.value(trace).isEmpty()) {
            return failure("--trace: expected a file name");
        }
        if (options.bus != Bus::Sim) {
            return failure("--trace: only with --bus sim");
        }
        options.traceFile = parser.value(trace).toStdString();
    }

    for (const QCommandLineOption* setting :
         {&mqttId, &mqttPasswordFile, &mqttCa, &mqttDiscoveryPrefix, &mqttPoll}) {
        if (parser.isSet(*setting) && !parser.isSet(mqtt)) {
            return failure("--" + setting->names().constFirst() + ": only with --mqtt URL");
        }
    }
    if (parser.isSet(mqtt)) {
        const QString value = parser.value(mqtt);
        const auto broker = mqtt::parseBrokerAddress(value.toStdString());
        if (!broker.address) {
            // A URL with a password in it is not repeated.
            return failure("--mqtt: " + QString::fromStdString(broker.error) +
                           (value.contains('@') ? QString() : ", got " + quoted(value)));
        }
        MqttOptions settings;
        settings.broker = *broker.address;
        if (parser.isSet(mqttId)) {
            const QString id = parser.value(mqttId);
            if (!mqtt::isValidDeviceId(id.toStdString())) {
                return failure("--mqtt-id: expected 1 to 64 letters, digits, '-' or '_', got " + quoted(id));
            }
            settings.id = id.toStdString();
        }
        if (parser.isSet(mqttPasswordFile)) {
            if (parser.value(mqttPasswordFile).isEmpty()) {
                return failure("--mqtt-password-file: expected a file name");
            }
            if (settings.broker.user.empty()) {
                return failure("--mqtt-password-file: a password needs a user: --mqtt mqtt://USER@HOST");
            }
            settings.passwordFile = parser.value(mqttPasswordFile).toStdString();
        }
        if (parser.isSet(mqttCa)) {
            if (parser.value(mqttCa).isEmpty()) {
                return failure("--mqtt-ca: expected a file name");
            }
            if (!settings.broker.tls) {
                return failure("--mqtt-ca: only with an mqtts:// URL");
            }
            settings.caFile = parser.value(mqttCa).toStdString();
        }
        if (parser.isSet(mqttDiscoveryPrefix)) {
            const QString prefix = parser.value(mqttDiscoveryPrefix);
            if (!mqtt::isValidDiscoveryPrefix(prefix.toStdString())) {
                return failure("--mqtt-discovery-prefix: expected topic levels of letters, digits, '-' "
                               "or '_' such as homeassistant, got " +
                               quoted(prefix));
            }
            settings.discoveryPrefix = prefix.toStdString();
        }
        if (parser.isSet(mqttPoll)) {
            const QString value = parser.value(mqttPoll);
            const uint seconds = numberUpTo(value, kLongestPeriod);
            if (seconds == 0) {
                return failure("--mqtt-poll: expected a whole number of seconds from 1 to 86400, got " +
                               quoted(value));
            }
            settings.poll = std::chrono::seconds(seconds);
        }
        options.mqtt = settings;
    }

    return CommandLine{CommandLine::Action::Run, options, {}};
}

}  // namespace velmora::app
