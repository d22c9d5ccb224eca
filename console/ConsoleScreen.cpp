/*
 * Builds the terminal output of the console from cursor-position sequences and plain text. The
 * Telnet_ functions choose a row and column, sendCursorPosition encodes them, and the text follows
 * as a send of its own. Telnet_Show paints the whole base screen this way from the relay states
 * and CursorRow_, without clearing first, so redraw does that before calling it.
 */
#include "console/Console.h"
#include "console/ScreenLayout.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace velmora::console {

namespace {

using namespace layout;

constexpr char kEsc = '\x1B';

}  // namespace

void Console::sendCursorPosition(int32_t row, int32_t col) {
    // Row 5, column 1 goes out as ESC[5;1H; rows and columns count from 1, row first.
    Winsock1_.SendData(std::string{kEsc, '['} + std::to_string(row) + ';' + std::to_string(col) + 'H');
}

void Console::sendClearScreen() {
    // Erasing does not move the cursor on today's terminals, so it goes home.
    Winsock1_.SendData(std::string{kEsc} + "[2J" + kEsc + "[H");
}

std::string Console::channelRow(int16_t channel, bool on) {
    std::ostringstream row;
    // The width holds for the next item only, so it pads the number alone: channel 3 becomes 03
    // and 16 stays as it is.
    row << "IO channel " << std::setw(2) << std::setfill('0') << channel << (on ? " : ON " : " : OFF");
    return row.str();
}

void Console::Telnet_Locate(int16_t row, int16_t col) { sendCursorPosition(row, col); }

void Console::Telnet_Print(int16_t row, const std::string& text) {
    sendCursorPosition(row, kPrintColumn);
    Winsock1_.SendData(text);
}

void Console::Telnet_Print2(int16_t row, const std::string& text) {
    sendCursorPosition(row, kLeftColumn);
    Winsock1_.SendData(text);
}

void Console::Telnet_Center(int16_t row, const std::string& text) {
    // Rounded towards minus infinity and not clamped: 81 characters give -1.
    const auto spare = static_cast<double>(kScreenWidth - static_cast<int64_t>(text.size()));
    sendCursorPosition(row, static_cast<int32_t>(std::floor(spare / 2)));
    Winsock1_.SendData(text);
}

void Console::Telnet_Show() {
    const std::string rule(kScreenWidth, '_');
    Telnet_Locate(1, 1);
    Telnet_Print2(1, "Application name  : Quorvane");
    Telnet_Print2(2, "Administrator     : Melkorith");
    Telnet_Print2(3, "User Account      : root [" + Winsock1_.RemoteHostIP() + "]");
    Telnet_Print2(4, rule);
    Telnet_Print2(21, rule);
    const auto& relays = hardware_.relays();
    for (int16_t channel = 1; channel <= kShownChannels; ++channel) {
        // Channel 1 lands on row 5 and channel 16 on row 20, the reverse of the sum in
        // toggleChannel.
        const auto row = static_cast<int16_t>(channel + kFirstChannelRow - 1);
        // Rows show what the relay holds, so a later Enter does what the row says.
        Telnet_Print(row, channelRow(channel, relays.ChannelState(channel) == 1));
        sendCursorPosition(row, kStatusColumn);
        Winsock1_.SendData("Undefined");
    }
    // Drawn from CursorRow_, so a repaint keeps the chosen channel.
    sendCursorPosition(CursorRow_, kMarkerColumn);
    Winsock1_.SendData("-->");
    Telnet_Center(23, "Press up/down arrows to choose a channel. Press enter to toggle state");
}

}  // namespace velmora::console
