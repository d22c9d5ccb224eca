/*
 * Composes the expected output as plain strings of cursor sequences and text, with no state behind
 * them. Positions all come from cursorTo, and statusLine serves both the whole screen and a single
 * toggle, so a change of its layout reaches both. Order counts as much as content, because the
 * tests compare byte for byte.
 */
#include "tests/e2e/ScreenBytes.h"

#include <cstdio>

namespace velmora::e2e {

namespace {

std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

std::string cursorTo(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

std::string baseScreen(const std::string& peerIp, int cursorRow, std::bitset<16> on) {
    const std::string rule(80, '_');
    // Row 1, column 1 is addressed twice in a row; both sequences belong to the expected bytes.
    std::string bytes = cursorTo(1, 1);
    bytes += cursorTo(1, 1) + "Application name  : Quorvane";
    bytes += cursorTo(2, 1) + "Administrator     : Melkorith";
    bytes += cursorTo(3, 1) + "User Account      : root [" + peerIp + "]";
    bytes += cursorTo(4, 1) + rule;
    bytes += cursorTo(21, 1) + rule;
    for (int channel = 1; channel <= 16; ++channel) {
        // Channels 1 to 16 fill rows 5 to 20, between the rules on rows 4 and 21.
        const int row = channel + 4;
        bytes += statusLine(channel, on.test(static_cast<std::size_t>(channel - 1)));
        bytes += cursorTo(row, 30) + "Undefined";
    }
    bytes += cursorTo(cursorRow, 1) + "-->";
    bytes += cursorTo(23, 5) + kHelpLine;
    return bytes;
}

std::string firstScreen(const std::string& peerIp) { return kClearScreen + baseScreen(peerIp); }

std::string statusLine(int channel, bool on) {
    // The blank after ON makes it as wide as OFF, so switching on overwrites the last F.
    return cursorTo(channel + 4, 5) + "IO channel " + twoDigits(channel) + (on ? " : ON " : " : OFF");
}

std::string markerMove(int fromRow, int toRow) { return cursorTo(fromRow, 1) + "   " + cursorTo(toRow, 1) + "-->"; }

std::string warningScreen() {
    return std::string(kClearScreen) + "***warning***\r\n\r\n" +
           "A flood from your host was detected. Please keep in mind\r\n" +
           "that flooding the system can affect your system in a bad\r\n" +
           "way : relays could get damaged because they contain a   \r\n" + "mechanical part\r\n\r\n\r\n" + kWarningEnd;
}

std::string kickScreen() { return std::string(kClearScreen) + kKickText; }

}  // namespace velmora::e2e
