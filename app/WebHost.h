#pragma once

#include "app/ConsoleHost.h"
#include "hardware/Hardware.h"
#include "web/AnalogView.h"
#include "web/BoardControls.h"
#include "web/BoardEvents.h"
#include "web/BoardFeed.h"
#include "web/WebFront.h"

#include <QHostAddress>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace velmora::app {

// The web console: its port (0 lets the system choose) and, where the board
// can be read back, its analog side for the board view; the board's events
// for its history, and the controls that carry out its commands (none: it
// only shows). Both must outlive the host.
struct WebSetup {
    uint16_t port = 0;
    web::AnalogReader analog;
    web::BoardEvents* events = nullptr;
    web::BoardControls* controls = nullptr;
};

// The web port beside a console host made with ConsoleHost::WebConsole::On:
// the page, /console handed to the host's web console, and the board view on
// /board, kept current from the console and the hardware. It serves whom the
// host's peer policy admits, and binds `address` as the host does.
// Construction makes it listen; listenError() says if it does not. The host
// and the hardware must outlive it; a host without the web console throws
// std::invalid_argument.
class WebHost {
public:
    WebHost(ConsoleHost& host, const hardware::Hardware& hardware, WebSetup setup, const QHostAddress& address,
            std::ostream& diagnostics);
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    web::BoardFeed& boardFeed() { return board_; }
    // Empty while the web port listens.
    const std::string& listenError() const { return listenError_; }

private:
    net::WebSocketControl& webConsole_;
    web::WebFront front_;
    web::BoardFeed board_;
    std::string listenError_;
};

}  // namespace velmora::app
