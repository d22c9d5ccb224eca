#pragma once

// The bytes the server sends, built independently of the console's code, so
// that the end-to-end tests compare against what a terminal must receive.

#include <bitset>
#include <string>

namespace velmora::e2e {

std::string cursorTo(int row, int col);
// The base screen with the marker at `cursorRow`; a channel row reads " : ON "
// where `on` has its bit (channel - 1) set, as for a new client none has.
std::string baseScreen(const std::string& peerIp, int cursorRow = 5, std::bitset<16> on = {});
// What a newly accepted client receives: the clear, then its base screen.
std::string firstScreen(const std::string& peerIp);
// The flood warning and the kick text, each after its clear-screen sequence.
std::string warningScreen();
std::string kickScreen();
// The status line a toggle of `channel` (1..16) writes at its row.
std::string statusLine(int channel, bool on);
// What an arrow key sends when the marker moves from `fromRow` to `toRow`.
std::string markerMove(int fromRow, int toRow);

inline constexpr const char* kClearScreen = "\x1b[2J\x1b[H";
inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kEsc = "\x1b";
inline constexpr const char* kWarningEnd = "please press ESCAPE";
inline constexpr const char* kKickText = "out! too many floods";
inline constexpr const char* kHelpLine = "Press up/down arrows to choose a channel. Press enter to toggle state";

}  // namespace velmora::e2e
