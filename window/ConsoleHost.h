#pragma once

#include "console/Console.h"
#include "console/TcpSocketControl.h"
#include "hardware/Hardware.h"

#include <QTimer>

#include <cstdint>
#include <iosfwd>

namespace velmora::window {

// The console as it runs, with or without a window: its socket Winsock1, and
// Timer1 (1000 ms) and Timer2 (500 ms) ticking from creation. Construction is
// the start-up, so it is done before the event loop can deliver any tick or
// socket event; whether it listens is then console().listening().
class ConsoleHost {
public:
    ConsoleHost(hardware::Hardware& hardware, uint16_t port, std::ostream& diagnostics);
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    console::Console& console() { return console_; }
    console::TcpSocketControl& socket() { return Winsock1_; }
    const QTimer& Timer1() const { return Timer1_; }
    const QTimer& Timer2() const { return Timer2_; }

private:
    console::TcpSocketControl Winsock1_;
    console::Console console_;
    QTimer Timer1_;
    QTimer Timer2_;
};

}  // namespace velmora::window
