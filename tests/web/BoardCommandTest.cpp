/*
 * Runs tables of texts through the parser of board commands and checks what comes out. A text
 * gives either a command, with its kind, number and value, or a refusal that tells the sender what
 * to send instead. The first table holds texts that must parse, mostly at the limits of the
 * ranges; the second holds texts that must not, together with a part of the refusal expected.
 */
#include "web/BoardCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::web {
namespace {

using Kind = BoardCommand::Kind;

// Field order and blanks around the object do not matter, and 20.0 counts as a whole number. For a
// switch the value is 1 for on and 0 for off, so it fits the same field as a level such as 63 or
// 255.
TEST(BoardCommand, EachOfTheThreeCommandsParsesAtTheEndsOfItsRanges) {
    const struct {
        std::string text;
        BoardCommand command;
    } cases[] = {
        {R"({"switch": 17, "on": true})", {Kind::Switch, 17, 1}},
        {R"({"on": false, "switch": 64})", {Kind::Switch, 64, 0}},
        {R"( {"switch":20.0,"on":true} )", {Kind::Switch, 20, 1}},
        {R"({"dacSetting": 1, "value": 0})", {Kind::DacSetting, 1, 0}},
        {R"({"dacSetting": 32, "value": 63})", {Kind::DacSetting, 32, 63}},
        {R"({"analogOutput": 1, "value": 255})", {Kind::AnalogOutput, 1, 255}},
        {R"({"analogOutput": 4, "value": 0})", {Kind::AnalogOutput, 4, 0}},
    };
    for (const auto& c : cases) {
        const ParsedBoardCommand parsed = parseBoardCommand(c.text);
        // Stops the test here on a refusal, since the next line dereferences the command.
        ASSERT_TRUE(parsed.command) << c.text << ": " << parsed.refusal;
        EXPECT_EQ(*parsed.command, c.command) << c.text;
    }
}

// Some rows fix which check speaks first. A switch with a dacSetting is "more than one command",
// not a wrong set of fields, and channels 1, 5 and 16 are told they are the console's, while 0 and
// 65 get the range. Names are matched by case, so "Switch" is no command. 20.5 is refused although
// 20.0 parses, and 1e300 must be caught as a number far too large for an integer.
TEST(BoardCommand, AnythingElseIsRefusedWithWhatToSendAndNeverQuotesWhatCame) {
    const struct {
        std::string text;
        // Searched for within the refusal, so the wording around it may change without breaking
        // the test.
        std::string refusal;  // a part of it
    } cases[] = {
        {"", "not a JSON object"},
        {"switch 20 on", "not a JSON object"},
        {R"({"switch": 20, "on": true)", "not a JSON object"},
        {R"([{"switch": 20, "on": true}])", "not a JSON object"},
        {"true", "not a JSON object"},
        {"{}", "no command in it"},
        {R"({"Switch": 20, "on": true})", "no command in it"},
        {R"({"switch": 20, "on": true, "dacSetting": 1})", "more than one command"},
        {R"({"switch": 20})", "the fields switch and on alone"},
        {R"({"switch": 20, "on": true, "evil": "<script>"})", "the fields switch and on alone"},
        {R"({"switch": 20, "value": 1})", "the fields switch and on alone"},
        {R"({"switch": 5, "on": true})", "channel 5 is the console's"},
        {R"({"switch": 1, "on": false})", "channel 1 is the console's"},
        {R"({"switch": 16, "on": true})", "channel 16 is the console's"},
        {R"({"switch": 0, "on": true})", "switch must be a whole number from 17 to 64"},
        {R"({"switch": 65, "on": true})", "switch must be a whole number from 17 to 64"},
        {R"({"switch": -20, "on": true})", "switch must be a whole number from 17 to 64"},
        {R"({"switch": 20.5, "on": true})", "switch must be a whole number from 17 to 64"},
        {R"({"switch": "20", "on": true})", "switch must be a whole number from 17 to 64"},
        {R"({"switch": 1e300, "on": true})", "switch must be a whole number from 17 to 64"},
        {R"({"switch": null, "on": true})", "switch must be a whole number from 17 to 64"},
        {R"({"switch": 20, "on": 1})", "on must be true or false"},
        {R"({"switch": 20, "on": "ON"})", "on must be true or false"},
        {R"({"dacSetting": 33, "value": 1})", "dacSetting must be a whole number from 1 to 32"},
        {R"({"dacSetting": 1, "value": 64})", "value must be a whole number from 0 to 63"},
        {R"({"dacSetting": 1, "value": -1})", "value must be a whole number from 0 to 63"},
        {R"({"dacSetting": 1, "value": [1]})", "value must be a whole number from 0 to 63"},
        {R"({"analogOutput": 5, "value": 1})", "analogOutput must be a whole number from 1 to 4"},
        {R"({"analogOutput": 1, "value": 256})", "value must be a whole number from 0 to 255"},
        {R"({"analogOutput": 1, "value": 2.5})", "value must be a whole number from 0 to 255"},
        {std::string(kLargestBoardCommand + 1, ' '), "at most 1024 bytes"},
    };
    // The row one byte over the limit is blanks alone. It would also fail as JSON, so getting the
    // size message shows that the length is checked before the text is parsed.
    for (const auto& c : cases) {
        const ParsedBoardCommand parsed = parseBoardCommand(c.text);
        EXPECT_FALSE(parsed.command) << c.text;
        EXPECT_NE(parsed.refusal.find(c.refusal), std::string::npos) << c.text << ": " << parsed.refusal;
        EXPECT_NE(parsed.refusal.find("send"), std::string::npos) << "says what to do: " << parsed.refusal;
        // One row has this text as the value of an extra field. Repeating it would carry the
        // sender's markup to wherever the refusal is shown.
        EXPECT_EQ(parsed.refusal.find("<script>"), std::string::npos) << parsed.refusal;
    }
}

}  // namespace
}  // namespace velmora::web
