/*
 * Checks what parseCommandLine makes of an argument list, without starting the program or opening
 * a device or port. Two tables drive most of it: one of lines that must run with the options
 * expected, one of lines that must fail with a single message and status 2. The plain tests after
 * them cover options that the first table has no column for, and the wording of the help and
 * version texts. Each list given to the parser starts with the program name, as a real argument
 * list does; the table rows leave it out and the test bodies put it in front.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// One accepted command line and the options it must give. A row states every field, also those its
// arguments do not mention, so an option that changes another one's default shows up as a failure.
struct GoodCase {
    QStringList arguments;
    uint16_t port;
    Bus bus;
    std::string device;
    bool allowRemote;
    bool headless;
    std::optional<std::string> traceFile;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodCase. A failing row is then shown as its command line and not as the bytes of the struct.
void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.arguments.join(' ').toStdString(); }

class CommandLineAccepts : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CommandLineAccepts, GoodArgumentsGiveTheirOptionsAndTheRestDefaults) {
    const GoodCase& c = GetParam();
    QStringList arguments{"velmora"};
    arguments << c.arguments;

    const CommandLine line = parseCommandLine(arguments);

    // Stops the case here on a refusal, since the options would then say nothing; the parser's own
    // message is printed as the reason.
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
    EXPECT_EQ(line.exitStatus(), 0);
    EXPECT_EQ(line.options.port, c.port);
    EXPECT_EQ(line.options.bus, c.bus);
    EXPECT_EQ(line.options.device, c.device);
    EXPECT_EQ(line.options.allowRemote, c.allowRemote);
    EXPECT_EQ(line.options.headless, c.headless);
    EXPECT_EQ(line.options.traceFile, c.traceFile);
}

// Both ends of the port range are accepted, and both spellings, "--port 1" and "--port=65535".
// "02323" must give 2323: read as octal it would be 1235. The device is empty for sim and raw,
// falls back to /dev/parport0 for a bare ppdev, and is otherwise the text after the first colon. A
// trace is accepted with sim named or left as the default.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineAccepts,
    ::testing::Values(
        GoodCase{{}, 23, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--port", "1"}, 1, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--port=65535"}, 65535, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--port", "02323"}, 2323, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--bus", "sim", "--trace", "bus.vcd"}, 23, Bus::Sim, "", false, false, "bus.vcd"},
        GoodCase{{"--trace", "out/bus.vcd", "--headless"}, 23, Bus::Sim, "", false, true, "out/bus.vcd"},
        GoodCase{{"--allow-remote", "--headless", "--port", "5023"}, 5023, Bus::Sim, "", true, true, std::nullopt},
        GoodCase{{"--bus", "raw"}, 23, Bus::Raw, "", false, false, std::nullopt},
        GoodCase{{"--bus", "ppdev"}, 23, Bus::Ppdev, "/dev/parport0", false, false, std::nullopt},
        GoodCase{{"--bus", "ppdev:/dev/parport1"}, 23, Bus::Ppdev, "/dev/parport1", false, false, std::nullopt},
        GoodCase{{"--bus", "i2c:/dev/i2c-1"}, 23, Bus::I2c, "/dev/i2c-1", false, false, std::nullopt},
        GoodCase{{"--bus=i2c:/dev/i2c-10", "--headless"}, 23, Bus::I2c, "/dev/i2c-10", false, true, std::nullopt}));

// One refused command line and a part of the message it must bring. Where the part is just an
// option's name, the row checks that the message names the option and leaves the wording open.
struct BadCase {
    QStringList arguments;
    std::string message;  // the one line on stderr must contain this
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.arguments.join(' ').toStdString(); }

class CommandLineRefuses : public ::testing::TestWithParam<BadCase> {};

// Checks the shape that all refusals share as well as the row's own text, so a new kind of refusal
// needs only a new row.
TEST_P(CommandLineRefuses, BadArgumentsGiveOneLineNamingTheOptionAndStatusTwo) {
    const BadCase& c = GetParam();
    QStringList arguments{"velmora"};
    arguments << c.arguments;

    const CommandLine line = parseCommandLine(arguments);

    ASSERT_EQ(line.action, CommandLine::Action::Fail);
    EXPECT_EQ(line.exitStatus(), 2);
    EXPECT_NE(line.text.find(c.message), std::string::npos) << line.text;
    // A line break anywhere fails, a trailing one included: the text must come without its end of
    // line.
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << "one line: " << line.text;
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(line.text.rfind("velmora: ", 0), 0U) << line.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRefuses,
    ::testing::Values(
        BadCase{{"--port", "0"}, "--port: expected a number from 1 to 65535, got '0'"},
        BadCase{{"--port", "65536"}, "--port: expected a number from 1 to 65535, got '65536'"},
        BadCase{{"--port", "4294967319"}, "--port: expected a number from 1 to 65535"},
        BadCase{{"--port", "-5"}, "--port"}, BadCase{{"--port", "+23"}, "--port"}, BadCase{{"--port", " 23"}, "--port"},
        BadCase{{"--port", "23x"}, "--port"}, BadCase{{"--port", ""}, "--port"}, BadCase{{"--port"}, "--port"},
        BadCase{{"--port", "23", "--port", "24"}, "--port given more than once"},
        BadCase{{"--bus", "usb"}, "--bus: expected sim, raw or ppdev[:DEVICE], got 'usb'"},
        BadCase{{"--bus", "ppdev:"}, "--bus"},
        BadCase{{"--bus", "usb"}, "; or i2c:DEVICE for a Linux I2C adapter, such as i2c:/dev/i2c-1"},
        BadCase{{"--bus", "i2c"}, "--bus: i2c needs the adapter's device, such as i2c:/dev/i2c-1 (i2cdetect -l"},
        BadCase{{"--bus", "i2c:"}, "--bus: i2c needs the adapter's device"},
        BadCase{{"--bus", "i2c:/dev/i2c-1", "--trace", "x.vcd"},
                "--trace: only with --bus sim: the trace is of the parallel port's lines, and an I2C adapter"},
        BadCase{{"--trace", "x.vcd", "--bus", "i2c:/dev/i2c-1"}, "--trace: only with --bus sim: the trace is of"},
        BadCase{{"--bus", "raw", "--trace", "x.vcd"}, "--trace: only with --bus sim"},
        BadCase{{"--trace", "x.vcd", "--bus", "ppdev"}, "--trace: only with --bus sim"},
        BadCase{{"--trace", ""}, "--trace: expected a file name"}, BadCase{{"--trace"}, "--trace"},
        BadCase{{"--idle-timeout", "0"}, "--idle-timeout: expected a whole number of seconds from 1 to 86400, got '0'"},
        BadCase{{"--idle-timeout", "86401"}, "--idle-timeout: expected a whole number of seconds"},
        BadCase{{"--idle-timeout", "-5"}, "--idle-timeout"}, BadCase{{"--idle-timeout", "1.5"}, "--idle-timeout"},
        BadCase{{"--idle-timeout", "30s"}, "--idle-timeout"},
        BadCase{{"--idle-timeout", "99999999999"}, "--idle-timeout"}, BadCase{{"--idle-timeout", ""}, "--idle-timeout"},
        BadCase{{"--idle-timeout"}, "--idle-timeout"},
        BadCase{{"--idle-timeout", "5", "--idle-timeout", "6"}, "--idle-timeout given more than once"},
        BadCase{{"--allow-from", "10.0.0.0/33"},
                "--allow-from: expected networks such as 192.168.1.0/24 or fd00::/8, separated by "
                "commas, got '10.0.0.0/33'"},
        BadCase{{"--allow-from", "nonsense"}, "--allow-from: expected networks such as"},
        BadCase{{"--allow-from", "10.0.0.0/8,fd00::/129"}, "got 'fd00::/129'"},
        BadCase{{"--allow-from", "10.0.0.5/8"}, "got '10.0.0.5/8'"},
        BadCase{{"--allow-from", "10.0.0.0/8,"}, "got '10.0.0.0/8,'"},
        BadCase{{"--allow-from", "10.0.0.0/8, fd00::/8"}, "got ' fd00::/8'"},
        BadCase{{"--allow-from", ""}, "--allow-from"}, BadCase{{"--allow-from"}, "--allow-from"},
        BadCase{{"--colour"}, "Unknown option 'colour'; velmora --help lists the options"},
        BadCase{{"--port"}, "Missing value after '--port'; velmora --help lists the options"},
        BadCase{{"extra"}, "unexpected argument 'extra'; velmora takes options only (velmora --help lists them)"},
        BadCase{{"2323"}, "unexpected argument '2323'; to listen on that port: velmora --port 2323"},
        BadCase{{"--headless", "99999"}, "unexpected argument '99999'; velmora takes options only"},
        BadCase{{"--web", "0"}, "--web: expected a number from 1 to 65535, got '0'"},
        BadCase{{"--web", "80a"}, "--web: expected a number from 1 to 65535"}, BadCase{{"--web"}, "--web"},
        BadCase{{"--web", "8023", "--web", "8024"}, "--web given more than once"},
        BadCase{{"--port", "8023", "--web", "8023"}, "--web: the web port must differ"},
        BadCase{{"--listen", "localhost"},
                "--listen: expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1, got 'localhost'; a host "
                "name is not taken: for localhost write 127.0.0.1 or ::1"},
        BadCase{{"--listen=pi.lan"}, "got 'pi.lan'; a host name is not taken: give its address instead"},
        BadCase{{"--listen", "127.1"}, "--listen: expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1"},
        BadCase{{"--listen", "0x7f.0.0.1"}, "got '0x7f.0.0.1'"},
        BadCase{{"--listen", "127.0.0.1:23"}, "got '127.0.0.1:23'"}, BadCase{{"--listen", "[::1]"}, "got '[::1]'"},
        BadCase{{"--listen", " ::1"}, "got ' ::1'"},
        BadCase{{"--listen", "10.0.0.1/8"}, "--listen takes one address, not a network"},
        BadCase{{"--listen", "10.0.0.1%eth0"}, "got '10.0.0.1%eth0'"},
        BadCase{{"--listen", "fe80::1%"}, "got 'fe80::1%'"},
        BadCase{{"--listen", ""}, "--listen: expected an IPv4 or IPv6 address"},
        BadCase{{"--listen"}, "Missing value after '--listen'"},
        BadCase{{"--listen", "0.0.0.0"}, "--listen: '0.0.0.0' stands for every address: leave --listen out"},
        BadCase{{"--listen", "::"}, "'::' stands for every address"},
        BadCase{{"--listen", "::ffff:0.0.0.0"}, "stands for every address"},
        BadCase{{"--listen", "224.0.0.1"}, "--listen: '224.0.0.1' is a multicast address, not one of this machine's"},
        BadCase{{"--listen", "ff02::1"}, "is a multicast address"},
        BadCase{{"--listen", "255.255.255.255"}, "is a broadcast address"},
        BadCase{{"--listen", "fe80::1"}, "--listen: a link-local address needs its interface, such as fe80::1%eth0"},
        BadCase{{"--listen", "::1", "--listen", "127.0.0.1"}, "--listen given more than once"}));

// The two ports differ in the second line, so a value stored under the wrong option would be
// noticed. Without --web the port is absent, not 0.
TEST(CommandLine, WebIsOffUnlessGivenAndThenCarriesItsPort) {
    EXPECT_EQ(parseCommandLine({"velmora"}).options.webPort, std::nullopt);
    const CommandLine line = parseCommandLine({"velmora", "--port", "2323", "--web", "8023"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
    EXPECT_EQ(line.options.webPort, 8023);
    EXPECT_EQ(line.options.port, 2323);
}

// The switch takes no value: the --port that follows it must still be read as an option of its
// own.
TEST(CommandLine, TelnetOfferIsOffUnlessAskedForAndHelpNamesIt) {
    EXPECT_FALSE(parseCommandLine({"velmora"}).options.telnet);
    const CommandLine line = parseCommandLine({"velmora", "--telnet", "--port", "2323"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
    EXPECT_TRUE(line.options.telnet);
    EXPECT_EQ(line.options.port, 2323);

    const std::string help = parseCommandLine({"velmora", "--help"}).text;
    EXPECT_NE(help.find("--telnet"), std::string::npos) << help;
    // The help has to give the number of relay channels that the screen shows, so the text is held
    // to "sixteen" and must not mention 64.
    EXPECT_NE(help.find("sixteen relay channels"), std::string::npos) << help;
    EXPECT_EQ(help.find("64 relays"), std::string::npos) << "the screen shows sixteen: " << help;
}

// Shows the two ways a repeated option is treated: a second --allow-from adds its networks to the
// first, whereas a second --idle-timeout is refused in the table above.
TEST(CommandLine, IdleTimeoutAndAllowedNetworksAreReadAndNoneByDefault) {
    struct Case {
        QStringList arguments;
        std::optional<std::chrono::seconds> idleTimeout;
        std::vector<std::string> allowFrom;  // as the networks say themselves
    };
    const Case cases[] = {
        {{}, std::nullopt, {}},
        {{"--idle-timeout", "1"}, std::chrono::seconds(1), {}},
        {{"--idle-timeout=86400"}, std::chrono::seconds(86400), {}},
        {{"--idle-timeout", "0300"}, std::chrono::seconds(300), {}},
        {{"--allow-from", "10.203.0.0/24"}, std::nullopt, {"10.203.0.0/24"}},
        {{"--allow-from=192.168.1.0/24,FD00::/8,10.1.2.3"},
         std::nullopt,
         {"192.168.1.0/24", "fd00::/8", "10.1.2.3/32"}},
        {{"--allow-from", "10.0.0.0/8", "--allow-from", "::1", "--idle-timeout", "30"},
         std::chrono::seconds(30),
         {"10.0.0.0/8", "::1/128"}},
        {{"--allow-remote", "--allow-from", "0.0.0.0/0"}, std::nullopt, {"0.0.0.0/0"}},
    };
    for (const Case& c : cases) {
        QStringList arguments{"velmora"};
        arguments << c.arguments;
        const CommandLine line = parseCommandLine(arguments);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        EXPECT_EQ(line.options.idleTimeout, c.idleTimeout) << arguments.join(' ').toStdString();
        std::vector<std::string> networks;
        for (const auto& network : line.options.allowFrom) {
            // Compared as text, so the rows can be written as a user would read them. The order
            // counts too: networks must stay in the order they were given.
            networks.push_back(net::networkText(network));
        }
        EXPECT_EQ(networks, c.allowFrom) << arguments.join(' ').toStdString();
    }
}

// Covers the addresses that are accepted; the refused forms, such as host names, networks and
// multicast addresses, are rows of the table above.
TEST(CommandLine, ListenTakesOneAddressAsWrittenAndEveryAddressIsTheDefault) {
    EXPECT_EQ(parseCommandLine({"velmora"}).options.listenAddress, std::nullopt);
    struct Case {
        QStringList arguments;
        QHostAddress address;
    };
    const Case cases[] = {
        {{"--listen", "127.0.0.1"}, QHostAddress::LocalHost},
        {{"--listen=::1"}, QHostAddress::LocalHostIPv6},
        {{"--listen", "192.168.1.20", "--allow-remote"}, QHostAddress("192.168.1.20")},
        {{"--listen", "FD00::2"}, QHostAddress("fd00::2")},
        // Bound as the IPv4 address it carries, as peers are shown.
        {{"--listen", "::ffff:127.0.0.1"}, QHostAddress::LocalHost},
        {{"--listen", "fe80::1%eth0"}, QHostAddress("fe80::1%eth0")},
    };
    for (const Case& c : cases) {
        QStringList arguments{"velmora"};
        arguments << c.arguments;
        const CommandLine line = parseCommandLine(arguments);
        const std::string given = arguments.join(' ').toStdString();
        ASSERT_EQ(line.action, CommandLine::Action::Run) << given << ": " << line.text;
        // Has to be an ASSERT: the lines below dereference the optional.
        ASSERT_TRUE(line.options.listenAddress) << given;
        EXPECT_EQ(line.options.listenAddress->protocol(), c.address.protocol()) << given;
        EXPECT_EQ(line.options.listenAddress->toString(), c.address.toString()) << given;
    }
}

TEST(CommandLine, HelpSaysAnI2cAdapterSetsTheClockAndIsNotTraced) {
    const std::string help = parseCommandLine({"velmora", "--help"}).text;
    // These phrases must be written with single spaces and no line breaks, because the help is
    // brought to that form before the search.
    for (const char* text : {"sim|raw|ppdev[:DEVICE]|i2c:DEVICE", "i2c:DEVICE (a Linux I2C adapter such as /dev/i2c-1",
                             "the adapter sets the bus clock, so the parallel port's wait does not apply",
                             "Not with i2c: the trace is of the parallel port's lines"}) {
        // Qt wraps the descriptions; the words count, not the line breaks.
        QString flat = QString::fromStdString(help).simplified();
        EXPECT_NE(flat.indexOf(QString(text)), -1) << text << "\n" << help;
    }
}

// Headless there is no check box: the help says what the option does first.
TEST(CommandLine, HelpSaysWhatAllowRemoteServesWithoutAWindowAndWhatItTicksInOne) {
    const std::string help = parseCommandLine({"velmora", "--help"}).text;
    // The line break and the two spaces pin the option's own entry; the bare name could also be
    // found inside another option's description.
    const std::size_t start = help.find("\n  --allow-remote ");
    ASSERT_NE(start, std::string::npos) << help;
    // Its description, up to the next option, on one line.
    std::string text;
    // The search for the next entry starts one character further on, or it would find this entry
    // again. If no entry follows, find gives npos, the length becomes larger than what is left,
    // and substr stops at the end of the text.
    for (const char c : help.substr(start, help.find("\n  -", start + 1) - start)) {
        // Turns each run of spaces and line breaks into one space and drops those at the front, so
        // "\n  --allow-remote  Serve\n    peers" becomes "--allow-remote Serve peers" and a
        // sentence is found wherever it was wrapped.
        if (c != ' ' && c != '\n') {
            text += c;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    EXPECT_NE(text.find("Serve peers on other computers too (default: only this computer)."), std::string::npos)
        << text;
    EXPECT_NE(text.find("In the window: start with \"Allow other computers to connect\" ticked."), std::string::npos)
        << text;
}

TEST(CommandLine, HelpAndVersionGoToStdoutWithStatusZeroWhateverElseIsGiven) {
    for (const char* flag : {"--help", "-h"}) {
        // Port 99999 is out of range and would fail alone. The help flag comes after it and must
        // still win, so a user with a wrong option can always get the help.
        const CommandLine help = parseCommandLine({"velmora", "--port", "99999", flag});
        EXPECT_EQ(help.action, CommandLine::Action::Help) << flag;
        EXPECT_EQ(help.exitStatus(), 0);
        EXPECT_EQ(help.text.rfind("Usage: velmora [options]", 0), 0u) << help.text;
        // Some entries include the value's placeholder, so the help must also show what the option
        // takes and not only its name.
        for (const char* option :
             {"--port", "--bus", "--allow-remote", "--headless", "--trace", "--version", "--idle-timeout <SECONDS>",
              "--web", "--listen <ADDRESS>", "--allow-from <CIDR[,CIDR...]>", "192.168.1.0/24,fd00::/8"}) {
            EXPECT_NE(help.text.find(option), std::string::npos) << option;
        }
    }

    const CommandLine version = parseCommandLine({"velmora", "--version"});
    EXPECT_EQ(version.action, CommandLine::Action::Version);
    EXPECT_EQ(version.exitStatus(), 0);
    // Only the name and the space after it are fixed, so the test need not change with each new
    // version number.
    EXPECT_EQ(version.text.rfind("velmora ", 0), 0U) << version.text;
}

}  // namespace
}  // namespace velmora::app
