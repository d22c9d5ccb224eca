/*
 * Turns one JSON text message into a BoardCommand or into a sentence that tells the sender what to
 * send instead. parseBoardCommand checks size and syntax and finds which command the object names;
 * parseShape then checks its fields against the matching row of kShapes. The same rows supply the
 * limits and the examples in the refusals. The first failed check ends the parse, so a command is
 * returned after all checks have passed.
 */
#include "web/BoardCommand.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <cmath>

namespace velmora::web {

namespace {

// These channels belong to the console. They lie outside the switch row's 17 to 64 and are known
// here just to give them a refusal of their own.
constexpr int kFirstConsoleChannel = 1;
constexpr int kLastConsoleChannel = 16;

// One row describes a command completely: its two field names, the limits of both numbers and the
// example shown in refusals. The example is plain text, so it must be changed along with the
// limits.
struct Shape {
    BoardCommand::Kind kind;
    const char* name;    // the command's field
    const char* second;  // its other field
    int first;           // the command's numbers
    int last;
    int highest;  // of the value; 1 for a boolean
    const char* example;
};

constexpr std::array<Shape, 3> kShapes{{
    {BoardCommand::Kind::Switch, "switch", "on", 17, 64, 1, R"({"switch": 17..64, "on": true|false})"},
    {BoardCommand::Kind::DacSetting, "dacSetting", "value", 1, 32, 63, R"({"dacSetting": 1..32, "value": 0..63})"},
    {BoardCommand::Kind::AnalogOutput, "analogOutput", "value", 1, 4, 255,
     R"({"analogOutput": 1..4, "value": 0..255})"},
}};

// Takes the rows by index, so a fourth command would be parsed but missing from this text until it
// is added here.
const std::string kEveryCommand =
    std::string("send one of ") + kShapes[0].example + ", " + kShapes[1].example + " or " + kShapes[2].example;

ParsedBoardCommand refused(std::string why) { return {std::nullopt, std::move(why)}; }

// A whole number from `first` to `last`, or nothing.
std::optional<int> wholeNumber(const QJsonValue& value, int first, int last) {
    // Strings and booleans are refused, not converted: "17" in quotes is no number.
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    // The range is checked before the cast, because casting a double that doesn't fit in an int is
    // undefined. The negated form also refuses NaN. 17.0 passes as 17, while 17.5 fails since its
    // floor is 17.
    if (!(number >= first && number <= last) || std::floor(number) != number) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

std::string range(int first, int last) {
    return "a whole number from " + std::to_string(first) + " to " + std::to_string(last);
}

ParsedBoardCommand parseShape(const Shape& shape, const QJsonObject& object) {
    // Exactly two fields, and one is already known to be the command's name. A misspelt or extra
    // field is so reported instead of being ignored.
    if (object.size() != 2 || !object.contains(QLatin1String(shape.second))) {
        return refused(std::string("a ") + shape.name + " command has the fields " + shape.name + " and " +
                       shape.second + " alone: send " + shape.example);
    }
    const QJsonValue number = object.value(QLatin1String(shape.name));
    const QJsonValue second = object.value(QLatin1String(shape.second));
    BoardCommand command{shape.kind, 0, 0};
    // Must come before the general range check, which would refuse channel 5 too but without
    // saying where to switch it. Channels 0 and 65 fall through to that check.
    if (shape.kind == BoardCommand::Kind::Switch) {
        if (const auto channel = wholeNumber(number, kFirstConsoleChannel, kLastConsoleChannel)) {
            return refused("channel " + std::to_string(*channel) +
                           " is the console's: switch it on the console's screen, and send channels 17 to 64 alone "
                           "here");
        }
    }
    const auto parsed = wholeNumber(number, shape.first, shape.last);
    if (!parsed) {
        return refused(std::string(shape.name) + " must be " + range(shape.first, shape.last) + ": send " +
                       shape.example);
    }
    command.number = *parsed;
    if (shape.kind == BoardCommand::Kind::Switch) {
        // The numbers 0 and 1 are refused here, although the command stores the boolean as just
        // those.
        if (!second.isBool()) {
            return refused(std::string("on must be true or false: send ") + shape.example);
        }
        command.value = second.toBool() ? 1 : 0;
        return {command, {}};
    }
    const auto value = wholeNumber(second, 0, shape.highest);
    if (!value) {
        return refused("value must be " + range(0, shape.highest) + ": send " + shape.example);
    }
    command.value = *value;
    return {command, {}};
}

}  // namespace

ParsedBoardCommand parseBoardCommand(std::string_view text) {
    // Comes before the parse, so an oversized message costs neither a copy nor a JSON parse.
    if (text.size() > kLargestBoardCommand) {
        return refused("a command takes at most " + std::to_string(kLargestBoardCommand) + " bytes: " + kEveryCommand);
    }
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    // An array such as [1] is valid JSON and passes the first test, so the second one is needed.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return refused("not a JSON object: " + kEveryCommand);
    }
    const QJsonObject object = document.object();
    const Shape* found = nullptr;
    // Goes on after a match to catch a second command: {"switch": 17, "analogOutput": 1} is told
    // to send one at a time, where parseShape would complain about a missing "on".
    for (const Shape& shape : kShapes) {
        if (!object.contains(QLatin1String(shape.name))) {
            continue;
        }
        if (found != nullptr) {
            return refused("more than one command in one message: send them one at a time");
        }
        found = &shape;
    }
    if (found == nullptr) {
        return refused("no command in it: " + kEveryCommand);
    }
    return parseShape(*found, object);
}

}  // namespace velmora::web
