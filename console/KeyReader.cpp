/*
 * Turns a terminal's byte stream into keys with a small state machine. read() hands each byte to
 * take(), which moves state_ and appends a key once one is complete. state_ is all that outlives a
 * call, so an arrow cut after its '[' is finished by the next chunk.
 */
#include "console/KeyReader.h"

namespace velmora::console {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCr = '\r';
constexpr unsigned char kCtrlL = 0x0C;

// ECMA-48's byte classes within a control sequence.
bool isParameterOrIntermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }
bool isFinal(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool isPrintable(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

}  // namespace

std::vector<Key> KeyReader::read(std::string_view chunk) {
    std::vector<Key> keys;
    for (const char c : chunk) {
        const auto byte = static_cast<unsigned char>(c);
        // One retry is enough, because Ground accepts every byte. In ESC [ CR the CR cuts the
        // sequence short, is taken again from Ground and still gives Enter.
        if (!take(byte, keys)) {
            state_ = State::Ground;
            take(byte, keys);
        }
    }
    if (state_ == State::Escape) {
        keys.push_back(Key::Esc);
        state_ = State::Ground;
    }
    return keys;
}

bool KeyReader::take(unsigned char byte, std::vector<Key>& keys) {
    switch (state_) {
    case State::Ground:
        if (byte == kEsc) {
            state_ = State::Escape;
        } else if (byte == kCr) {
            keys.push_back(Key::Enter);
        } else if (byte == kCtrlL) {
            keys.push_back(Key::CtrlL);
        }
        return true;
    case State::Escape:
        if (byte == '[') {
            state_ = State::Csi;
        } else if (byte == 'O') {
            state_ = State::Ss3;
        } else if (isPrintable(byte)) {
            state_ = State::Ground;  // Alt with a key: not ours
        } else {
            // A control byte (another ESC, a CR) after it: ESC was alone.
            keys.push_back(Key::Esc);
            // In ESC ESC the first gives Esc here, and the second, read again from Ground, opens a
            // new Escape.
            return false;
        }
        return true;
    case State::Csi:
    case State::Ss3:
        if (byte == 'A' || byte == 'B') {
            keys.push_back(byte == 'A' ? Key::Up : Key::Down);
            state_ = State::Ground;
        } else if (state_ == State::Csi && isParameterOrIntermediate(byte)) {
            // From here a final A or B is no arrow any more: ESC [ 1 ; 5 A ends in CsiOther
            // without a key.
            state_ = State::CsiOther;
        } else if (isPrintable(byte)) {
            // After ESC O a single printable byte ends the sequence, digits included.
            state_ = State::Ground;  // another key's sequence, ended
        } else {
            return false;  // cut short by a control byte
        }
        return true;
    case State::CsiOther:
        if (isFinal(byte)) {
            state_ = State::Ground;
        } else if (!isParameterOrIntermediate(byte)) {
            return false;
        }
        return true;
    }
    return true;
}

}  // namespace velmora::console
