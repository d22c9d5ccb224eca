#pragma once

#include <memory>
#include <string>

struct VTerm;

namespace velmora::fuzz {

// What a telnet client's 24 x 80 terminal shows of the console's sends: the
// client takes telnet commands (IAC ...) out of the stream, the terminal
// (libvterm) shows the rest.
class TerminalScreen {
public:
    static constexpr int kRows = 24;
    static constexpr int kColumns = 80;

    TerminalScreen();
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // A new terminal: blank, cursor at the top left.
    void reset();
    void receive(const std::string& bytes);

    // `length` characters from row, col (both from 1); a blank cell reads ' '.
    std::string text(int row, int col, int length) const;

private:
    struct Free {
        void operator()(VTerm* vt) const;
    };
    std::unique_ptr<VTerm, Free> vt_;
    // Bytes still to come of a telnet command split between two sends.
    int telnetBytesLeft_ = 0;
};

}  // namespace velmora::fuzz
