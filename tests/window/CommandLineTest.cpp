/*
 * Runs parseCommandLine on argument lists and checks the CommandLine it returns, without starting
 * the program. One table holds lists that must run and the complete options they give; the other
 * holds lists that must fail and a part of the message. In both, the program's name is put in
 * front, as in a real argument list. Help and version are tested apart, because they win over
 * errors elsewhere on the line.
 */
#include "window/CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velmora::window {
namespace {

// Each row names the full set of options, so an argument that changes an unrelated option fails
// too.
struct GoodCase {
    QStringList arguments;
    uint16_t port;
    Bus bus;
    std::string device;
    bool allowRemote;
    bool headless;
    std::optional<std::string> traceFile;
};

// GoogleTest finds this by the argument's type and prints the command line for a failed row;
// without it the row would appear as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* out)
{
    *out << c.arguments.join(' ').toStdString();
}

class CommandLineAccepts : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CommandLineAccepts, GoodArgumentsGiveTheirOptionsAndTheRestDefaults)
{
    const GoodCase& c = GetParam();
    QStringList arguments{"velmora"};
    arguments << c.arguments;

    const CommandLine line = parseCommandLine(arguments);

    // On a failure the parser's own message is printed, and the options are not looked at.
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
    EXPECT_EQ(line.exitStatus(), 0);
    EXPECT_EQ(line.options.port, c.port);
    EXPECT_EQ(line.options.bus, c.bus);
    EXPECT_EQ(line.options.device, c.device);
    EXPECT_EQ(line.options.allowRemote, c.allowRemote);
    EXPECT_EQ(line.options.headless, c.headless);
    EXPECT_EQ(line.options.traceFile, c.traceFile);
}

// The empty first row fixes the defaults: port 23 on the simulated bus. Ports 1 and 65535 are the
// ends of the range, and "02323" is read as decimal 2323, not as an octal number. "ppdev" alone
// fills in /dev/parport0, while a path after the colon replaces it. A trace file that isn't given
// is nullopt, not an empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineAccepts,
    ::testing::Values(
        GoodCase{{}, 23, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--port", "1"}, 1, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--port=65535"}, 65535, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--port", "02323"}, 2323, Bus::Sim, "", false, false, std::nullopt},
        GoodCase{{"--bus", "sim", "--trace", "bus.vcd"}, 23, Bus::Sim, "", false, false,
                 "bus.vcd"},
        GoodCase{{"--trace", "out/bus.vcd", "--headless"}, 23, Bus::Sim, "", false, true,
                 "out/bus.vcd"},
        GoodCase{{"--allow-remote", "--headless", "--port", "5023"}, 5023, Bus::Sim, "", true,
                 true, std::nullopt},
        GoodCase{{"--bus", "raw"}, 23, Bus::Raw, "", false, false, std::nullopt},
        GoodCase{{"--bus", "ppdev"}, 23, Bus::Ppdev, "/dev/parport0", false, false, std::nullopt},
        GoodCase{{"--bus", "ppdev:/dev/parport1"}, 23, Bus::Ppdev, "/dev/parport1", false, false,
                 std::nullopt}));

// A row can give the whole message or just the option's name, where the exact wording doesn't
// matter.
struct BadCase {
    QStringList arguments;
    std::string message;  // the one line on stderr must contain this
};

void PrintTo(const BadCase& c, std::ostream* out)
{
    *out << c.arguments.join(' ').toStdString();
}

class CommandLineRefuses : public ::testing::TestWithParam<BadCase> {};

// The message must be a single line that begins with the program's name, and the exit status is 2.
TEST_P(CommandLineRefuses, BadArgumentsGiveOneLineNamingTheOptionAndStatusTwo)
{
    const BadCase& c = GetParam();
    QStringList arguments{"velmora"};
    arguments << c.arguments;

    const CommandLine line = parseCommandLine(arguments);

    ASSERT_EQ(line.action, CommandLine::Action::Fail);
    EXPECT_EQ(line.exitStatus(), 2);
    EXPECT_NE(line.text.find(c.message), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << "one line: " << line.text;
    EXPECT_EQ(line.text.rfind("velmora: ", 0), 0U) << line.text;
}

// 4294967319 is 2^32 + 23, so a parser that cut it to 32 bits would accept it as port 23; likewise
// 65536 would become 0 in 16 bits. The sign and space rows refuse forms that common number parsers
// let through. "--trace" is refused without the simulated bus in either order, so that check can't
// depend on which option came first. A repeated option is an error even though both values are
// valid.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRefuses,
    ::testing::Values(
        BadCase{{"--port", "0"}, "--port: expected a number from 1 to 65535, got '0'"},
        BadCase{{"--port", "65536"}, "--port: expected a number from 1 to 65535, got '65536'"},
        BadCase{{"--port", "4294967319"}, "--port: expected a number from 1 to 65535"},
        BadCase{{"--port", "-5"}, "--port"},
        BadCase{{"--port", "+23"}, "--port"},
        BadCase{{"--port", " 23"}, "--port"},
        BadCase{{"--port", "23x"}, "--port"},
        BadCase{{"--port", ""}, "--port"},
        BadCase{{"--port"}, "--port"},
        BadCase{{"--port", "23", "--port", "24"}, "--port given more than once"},
        BadCase{{"--bus", "usb"}, "--bus: expected sim, raw or ppdev[:DEVICE], got 'usb'"},
        BadCase{{"--bus", "ppdev:"}, "--bus"},
        BadCase{{"--bus", "raw", "--trace", "x.vcd"}, "--trace: only with --bus sim"},
        BadCase{{"--trace", "x.vcd", "--bus", "ppdev"}, "--trace: only with --bus sim"},
        BadCase{{"--trace", ""}, "--trace: expected a file name"},
        BadCase{{"--trace"}, "--trace"},
        BadCase{{"--colour"}, "colour"},
        BadCase{{"extra"}, "unexpected argument 'extra'"}));

TEST(CommandLine, HelpAndVersionGoToStdoutWithStatusZeroWhateverElseIsGiven)
{
    for (const char* flag : {"--help", "-h"}) {
        // Port 99999 would fail on its own, so this shows that a help flag after it still wins.
        const CommandLine help = parseCommandLine({"velmora", "--port", "99999", flag});
        EXPECT_EQ(help.action, CommandLine::Action::Help) << flag;
        EXPECT_EQ(help.exitStatus(), 0);
        EXPECT_EQ(help.text.rfind("Usage: velmora [options]", 0), 0u) << help.text;
        for (const char* option : {"--port", "--bus", "--allow-remote", "--headless", "--trace",
                                   "--version"}) {
            EXPECT_NE(help.text.find(option), std::string::npos) << option;
        }
    }

    const CommandLine version = parseCommandLine({"velmora", "--version"});
    EXPECT_EQ(version.action, CommandLine::Action::Version);
    EXPECT_EQ(version.exitStatus(), 0);
    // The space after the name tells the version line from an error, which has a colon there.
    EXPECT_EQ(version.text.rfind("velmora ", 0), 0U) << version.text;
}

}  // namespace
}  // namespace velmora::window
