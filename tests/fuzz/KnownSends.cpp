/*
 * Decides whether a send is one the console may make. Texts that can be listed go into a set when
 * the object is built, including one header line per given peer; cursor moves and telnet answers
 * are recognised by their form instead. The match covers the whole send, so a known text with one
 * byte added, or two joined in one call, is unknown.
 */
#include "tests/fuzz/KnownSends.h"

#include <charconv>

namespace velmora::fuzz {

namespace {

constexpr int kRows = 24;
constexpr int kColumns = 80;

// Digits only, in 1..highest.
bool isNumberUpTo(const std::string& text, std::size_t from, std::size_t to, int highest) {
    // An empty field or more than two digits is refused before parsing; two are enough for 24 and
    // 80.
    if (from >= to || to - from > 2) {
        return false;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + from, text.data() + to, value);
    // The parse must use up the whole field, so "1x" fails. A minus sign parses, but "-1" then
    // falls below 1.
    return error == std::errc{} && end == text.data() + to && value >= 1 && value <= highest;
}

}  // namespace

KnownSends::KnownSends(const std::vector<std::string>& peers) {
    texts_ = {
        // The base screen.
        "Application name  : Quorvane",
        "Administrator     : Melkorith",
        std::string(kColumns, '_'),
        "Undefined",
        "-->",
        "   ",
        "Press up/down arrows to choose a channel. Press enter to toggle state",
        // Clear screen and cursor home, before every whole screen.
        "\x1B[2J\x1B[H",
        "StandBy mode enabled ... press enter to return to the base screen",
        // The flood warning, the kick.
        "***warning***\r\n\r\n",
        "A flood from your host was detected. Please keep in mind\r\n",
        "that flooding the system can affect your system in a bad\r\n",
        "way : relays could get damaged because they contain a   \r\n",
        "mechanical part\r\n\r\n\r\n",
        "please press ESCAPE",
        "out! too many floods",
    };
    // Numbers have two digits and both states the same width, as in "IO channel 07 : ON " with its
    // trailing space.
    for (int channel = 1; channel <= 16; ++channel) {
        const std::string number = (channel < 10 ? "0" : "") + std::to_string(channel);
        texts_.insert("IO channel " + number + " : ON ");
        texts_.insert("IO channel " + number + " : OFF");
    }
    for (const auto& peer : peers) {
        texts_.insert("User Account      : root [" + peer + "]");
    }
}

bool KnownSends::contains(const std::string& send) const {
    return texts_.count(send) > 0 || isCursorPosition(send) || isTelnetOption(send);
}

bool KnownSends::isTelnetOption(const std::string& send) {
    constexpr char kIac = '\xFF';
    constexpr char kWill = '\xFB';
    constexpr char kDont = '\xFE';
    // The four verbs are adjacent, 0xFB to 0xFE, and keep that order whether char is signed or
    // not. The option byte may have any value.
    return send.size() == 3 && send[0] == kIac && send[1] >= kWill && send[1] <= kDont;
}

bool KnownSends::isCursorPosition(const std::string& send) {
    // Six bytes is the shortest form, one digit each for row and column, as in ESC[5;1H.
    if (send.size() < 6 || send.compare(0, 2, "\x1B[") != 0 || send.back() != 'H') {
        return false;
    }
    const auto semicolon = send.find(';', 2);
    if (semicolon == std::string::npos) {
        return false;
    }
    return isNumberUpTo(send, 2, semicolon, kRows) && isNumberUpTo(send, semicolon + 1, send.size() - 1, kColumns);
}

}  // namespace velmora::fuzz
