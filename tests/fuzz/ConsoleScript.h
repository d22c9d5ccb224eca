#pragma once

#include "hardware/sim/SimulatedBoard.h"

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

// Plays one script against a console started on the simulated board (bus
// without waits) behind the socket it has in the program (the telnet port,
// the one-client control, the peer policy) over the recording transport, and
// checks after every step
// what must hold whatever a client does:
//   - the marker row is on a channel, 5..20;
//   - every send is one of the console's known sends (KnownSends.h);
//   - at most one client is served, never another computer's unless allowed,
//     and the console names the client it serves;
//   - after any close, and whenever no client is served, every relay is off,
//     and the relays past channel 16, which no row shows, are never on;
//   - on the base screen, the client's terminal shows each channel as its relay is.
// The script is a string of steps, one byte each (any other byte is skipped):
//   U D E X    a chunk: Up, Down, Enter, ESC
//   [...]      a chunk of the bytes between the brackets, a backslash taking the
//              next byte as it is; an unclosed bracket runs to the end
//   T K        a tick of Timer1 (the counting second), of Timer2 (the kick poll)
//   C F        the client closes; the socket reports an error
//   L 6 R      a connection request from 127.0.0.1, from ::1, from 192.0.2.7
//   A          "Allow other computers to connect" flips
//   B          listening fails from now on (the port taken), or works again
//   N          192.0.2.0/24 becomes an allowed network, or stops being one
//   O          the telnet offer at accept is switched on, or off
//   I          an idle timeout of 1 s is set, or taken away
//   W          the client stops reading (more output waits than allowed), or reads again
// As with a real socket, data and closes come only while a client is
// connected, requests only while listening; a step that cannot happen now is
// skipped. The first broken rule is printed, with the step, and aborts.
//
// One board serves every script, as making one costs more than most scripts:
// each script begins with the console's start-up, which brings every device
// on it to the same state, and with the board's logs emptied.
class ConsoleScriptPlayer {
public:
    void play(const uint8_t* script, std::size_t size);

private:
    hardware::SimulatedBoard board_;
};

}  // namespace velmora::fuzz
