/*
 * Keeps a model of the client's terminal and reads text back from it. Incoming bytes first lose
 * their telnet commands, and the rest goes to libvterm, whose cells are then read one by one. A
 * command cut off at the end of one send continues in the next, until a reset drops it.
 */
#include "tests/fuzz/TerminalScreen.h"

#include <vterm.h>

namespace velmora::fuzz {

namespace {

constexpr unsigned char kIac = 0xFF;
// WILL, WONT, DO, DONT: each takes an option byte.
constexpr unsigned char kFirstOptionVerb = 251;
constexpr unsigned char kLastOptionVerb = 254;

}  // namespace

void TerminalScreen::Free::operator()(VTerm* vt) const { vterm_free(vt); }

TerminalScreen::TerminalScreen() { reset(); }

TerminalScreen::~TerminalScreen() = default;

void TerminalScreen::reset() {
    vt_.reset(vterm_new(kRows, kColumns));
    // With UTF-8 off, each byte is taken by itself.
    vterm_set_utf8(vt_.get(), 0);
    vterm_screen_reset(vterm_obtain_screen(vt_.get()), 1);
    telnetBytesLeft_ = 0;
}

void TerminalScreen::receive(const std::string& bytes) {
    std::string shown;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (telnetBytesLeft_ > 0) {
            // The verb decides whether an option byte follows.
            if (telnetBytesLeft_ == 2 && (byte < kFirstOptionVerb || byte > kLastOptionVerb)) {
                telnetBytesLeft_ = 1;
            }
            --telnetBytesLeft_;
            continue;
        }
        if (byte == kIac) {
            telnetBytesLeft_ = 2;
            continue;
        }
        shown += bytes[at];
    }
    vterm_input_write(vt_.get(), shown.data(), shown.size());
}

std::string TerminalScreen::text(int row, int col, int length) const {
    VTermScreen* screen = vterm_obtain_screen(vt_.get());
    std::string out;
    for (int i = 0; i < length; ++i) {
        VTermScreenCell cell{};
        // libvterm counts rows and columns from 0, callers from 1.
        const VTermPos pos{row - 1, col - 1 + i};
        const bool inside = pos.row >= 0 && pos.row < kRows && pos.col >= 0 && pos.col < kColumns;
        // Positions off the screen and characters above 0x7E also read as a space, so the result
        // is always `length` characters long.
        if (!inside || vterm_screen_get_cell(screen, pos, &cell) == 0 || cell.chars[0] == 0 || cell.chars[0] > 0x7E) {
            out += ' ';
        } else {
            out += static_cast<char>(cell.chars[0]);
        }
    }
    return out;
}

}  // namespace velmora::fuzz
