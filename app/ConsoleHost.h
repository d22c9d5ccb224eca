#pragma once

#include "web/BoardFeed.h"
#include "console/Console.h"
#include "net/TcpSocketControl.h"
#include "web/WebFront.h"
#include "hardware/Hardware.h"

#include <QTimer>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace velmora::app {

// The web console: its port (0 lets the system choose) and, where the board
// can be read back, its analog side for the board view.
struct WebSetup {
    uint16_t port = 0;
    web::AnalogReader analog;
};

// The console as it runs, with or without a window: its socket Winsock1, and
// Timer1 (1000 ms) and Timer2 (500 ms) ticking from creation. Construction is
// the start-up, so it is done before the event loop can deliver any tick or
// socket event; whether it listens is then console().listening(). With a web
// setup the web port listens too (webListenError() says if not), its
// /console is a second way to be the console's client and /board shows the
// relays.
class ConsoleHost {
public:
    ConsoleHost(hardware::Hardware& hardware, uint16_t port, std::ostream& diagnostics,
                std::optional<WebSetup> web = std::nullopt);
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    console::Console& console() { return console_; }
    // The TCP side of the socket, with or without the web.
    net::TcpSocketControl& socket() { return *tcp_; }
    // Null without a web setup.
    web::WebFront* web() { return web_.get(); }
    // The board view's feed; null without a web setup.
    web::BoardFeed* boardFeed() { return board_.get(); }
    // Empty while the web port listens or there is none.
    const std::string& webListenError() const { return webListenError_; }
    const QTimer& Timer1() const { return Timer1_; }
    const QTimer& Timer2() const { return Timer2_; }

private:
    std::unique_ptr<web::WebFront> web_;
    net::TcpSocketControl* tcp_ = nullptr;
    std::unique_ptr<console::SocketControl> Winsock1_;
    console::Console console_;
    std::unique_ptr<web::BoardFeed> board_;
    std::string webListenError_;
    QTimer Timer1_;
    QTimer Timer2_;
};

}  // namespace velmora::app
