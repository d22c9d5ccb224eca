/*
 * Checks how the power-on choice and the state directory are read from the command line. Each test
 * sends its arguments through one helper and looks at the result: the options when the action is
 * to run, the text and exit status when it is to fail.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

// Puts the program name in front, as argv has it, so a test lists just what a user types after it.
CommandLine parse(const QStringList& arguments) { return parseCommandLine(QStringList{"velmora"} + arguments); }

TEST(PowerOnCommandLine, OffIsTheDefaultAndRestoreWithMqttAndAStateDirectoryIsRead) {
    const CommandLine plain = parse({"--mqtt", "mqtt://localhost"});
    ASSERT_EQ(plain.action, CommandLine::Action::Run) << plain.text;
    EXPECT_EQ(plain.options.powerOn, PowerOn::Off);
    EXPECT_FALSE(plain.options.stateDir);

    const CommandLine restore =
        parse({"--mqtt", "mqtt://localhost", "--power-on", "restore", "--state-dir", "/var/lib/velmora"});
    ASSERT_EQ(restore.action, CommandLine::Action::Run) << restore.text;
    EXPECT_EQ(restore.options.powerOn, PowerOn::Restore);
    EXPECT_EQ(restore.options.stateDir, "/var/lib/velmora");
    // An explicit off is read without --mqtt, whereas restore without it is refused in the next
    // test.
    EXPECT_EQ(parse({"--power-on", "off"}).options.powerOn, PowerOn::Off);
}

TEST(PowerOnCommandLine, ABadValueOrRestoreWithoutMqttIsOneLineNamingTheOptionAndStatusTwo) {
    struct Case {
        QStringList arguments;
        std::string line;
    };
    // The lines are compared whole, so a message reworded in the parser must be reworded here too.
    // In the last case restore also lacks --mqtt, yet the repeated option is what gets reported:
    // neither the first nor the last value wins.
    const std::vector<Case> cases = {
        {{"--power-on", "restore"},
         "velmora: --power-on: restore only with --mqtt URL: without MQTT the console owns every channel, and its "
         "channels always start off"},
        {{"--mqtt", "mqtt://localhost", "--power-on", "on"}, "velmora: --power-on: expected off or restore, got 'on'"},
        {{"--mqtt", "mqtt://localhost", "--power-on", ""}, "velmora: --power-on: expected off or restore, got ''"},
        {{"--mqtt", "mqtt://localhost", "--power-on", "restore", "--state-dir", ""},
         "velmora: --state-dir: expected a directory name"},
        {{"--power-on", "off", "--power-on", "restore"}, "velmora: --power-on given more than once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, CommandLine::Action::Fail);
        EXPECT_EQ(line.exitStatus(), 2);
        EXPECT_EQ(line.text, c.line);
    }
}

TEST(PowerOnCommandLine, HelpNamesBothChoicesAndTheStateDirectory) {
    const std::string help = parse({"--help"}).text;
    EXPECT_NE(help.find("--power-on <off|restore>"), std::string::npos) << help;
    EXPECT_NE(help.find("--state-dir <DIR>"), std::string::npos) << help;
}

}  // namespace
}  // namespace velmora::app
