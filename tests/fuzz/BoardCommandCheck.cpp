/*
 * Hands one input to the board command parser and aborts with a message on stderr when the verdict
 * is not well formed. A parsed command must come without a refusal and within the limits of its
 * kind; without a command, the refusal text itself is examined.
 */
#include "tests/fuzz/BoardCommandCheck.h"

#include "web/BoardCommand.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmora::fuzz {

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "board command: %s\n", what);
    std::abort();
}

bool within(int value, int first, int last) { return value >= first && value <= last; }

}  // namespace

// The view borrows `data` without copying, so the bytes must stay valid for the whole call.
void checkBoardCommand(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const web::ParsedBoardCommand parsed = web::parseBoardCommand(text);
    if (parsed.command) {
        if (!parsed.refusal.empty()) fail("a command with a refusal");
        const web::BoardCommand& command = *parsed.command;
        switch (command.kind) {
        case web::BoardCommand::Kind::Switch:
            // Numbers start at 17 because 1 to 16 are the console's channels.
            if (!within(command.number, 17, 64) || !within(command.value, 0, 1)) fail("a switch out of range");
            break;
        case web::BoardCommand::Kind::DacSetting:
            if (!within(command.number, 1, 32) || !within(command.value, 0, 63)) fail("a DAC setting out of range");
            break;
        case web::BoardCommand::Kind::AnalogOutput:
            if (!within(command.number, 1, 4) || !within(command.value, 0, 255)) fail("an output out of range");
            break;
        }
        return;
    }
    if (parsed.refusal.empty()) fail("neither a command nor a refusal");
    for (const char c : parsed.refusal) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E) fail("a refusal with a byte that is not printable ASCII");
    }
}

}  // namespace velmora::fuzz
