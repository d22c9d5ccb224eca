#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::web {

// A command of the board view's controls, as the page sends it on /board:
//   {"switch": 17..64, "on": true|false}
//   {"dacSetting": 1..32, "value": 0..63}
//   {"analogOutput": 1..4, "value": 0..255}
struct BoardCommand {
    enum class Kind { Switch, DacSetting, AnalogOutput };
    Kind kind = Kind::Switch;
    int number = 0;  // the channel, the setting, the converter
    int value = 0;   // Switch: 1 on, 0 off
    bool operator==(const BoardCommand&) const = default;
};

// The command, or why the text is none: one phrase that says what to send
// instead, never quoting what came.
struct ParsedBoardCommand {
    std::optional<BoardCommand> command;
    std::string refusal;
};

// The most a command's text may take; the page's are a few dozen bytes.
inline constexpr std::size_t kLargestBoardCommand = 1024;

// Anything else than exactly one such object with exactly its two fields is
// refused: malformed JSON, other or missing fields, a number that is not
// whole or out of its range, a value of another type, a channel of the
// console's (1..16).
ParsedBoardCommand parseBoardCommand(std::string_view text);

}  // namespace velmora::web
