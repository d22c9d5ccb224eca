#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

// Reads `data` as a text message a board viewer sent on /board, and aborts
// if the verdict breaks its contract: a command with a number or value out
// of its range or a channel of the console's, or a refusal that is empty,
// more than one line, or anything but plain printable ASCII (it goes to the
// viewer and the log, and must never carry what the peer sent).
void checkBoardCommand(const uint8_t* data, std::size_t size);

}  // namespace velmora::fuzz
