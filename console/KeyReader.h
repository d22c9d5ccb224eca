#pragma once

#include <string_view>
#include <vector>

namespace velmora::console {

// The keys the console acts on.
enum class Key { Up, Down, Enter, Esc, CtrlL };

// Reads a terminal's keys out of the chunks it sends, in the order they were
// pressed, however they coalesced: up and down arrows (ESC [ A / B, and the
// application-cursor ESC O A / B), Enter (CR; an LF or NUL after it is
// nothing of its own), ESC alone and Ctrl-L. Every other byte, and the
// sequences of every other key (ESC [ 1 ; 5 A, ESC O P, Alt-x as ESC x), is
// no key.
//
// A sequence cut between two chunks (ESC [ | B) goes on in the next one. An
// ESC that ends a chunk is the ESC key at once: that is how terminals send it,
// and no terminal sends half an arrow's three bytes as one write. Only the
// state is carried, never bytes, so no chunk can make it grow.
class KeyReader {
public:
    std::vector<Key> read(std::string_view chunk);
    // A new client's terminal starts afresh.
    void reset() { state_ = State::Ground; }

private:
    enum class State {
        Ground,
        Escape,    // ESC, within this chunk
        Csi,       // ESC [
        CsiOther,  // ESC [ with parameters: no key of ours
        Ss3,       // ESC O
    };

    // One byte; false when the byte ended a sequence without belonging to
    // it and is to be read again from Ground.
    bool take(unsigned char byte, std::vector<Key>& keys);

    State state_ = State::Ground;
};

}  // namespace velmora::console
