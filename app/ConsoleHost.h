#pragma once

#include "console/Console.h"
#include "hardware/Hardware.h"
#include "net/ClientSocketControl.h"
#include "net/PeerPolicy.h"
#include "net/TcpSocketControl.h"
#include "net/TelnetPort.h"
#include "net/WebSocketControl.h"
#include "web/BoardFeed.h"
#include "web/WebFront.h"

#include <QHostAddress>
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
// Timer1 and Timer2 ticking from creation at the console's own periods.
// Construction is the start-up, so it is done before the event loop can
// deliver any tick or socket event; whether it listens is then
// console().listening(). The socket is the telnet port on TCP and, with a web
// setup, the web port's /console beside it as a second way to be the one
// client; the web port then also shows the relays on /board, and
// webListenError() says if it does not listen. Both ports bind `address`
// (every address, IPv4 and IPv6, by default). One peer policy decides for
// all of them who may connect.
class ConsoleHost {
public:
    ConsoleHost(hardware::Hardware& hardware, uint16_t port, std::ostream& diagnostics,
                std::optional<WebSetup> web = std::nullopt, const QHostAddress& address = QHostAddress::Any);
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    console::Console& console() { return console_; }
    net::PeerPolicy& policy() { return policy_; }
    net::TelnetPort& telnet() { return telnet_; }
    // The TCP side of the socket, with or without the web.
    net::TcpSocketControl& socket() { return tcp_; }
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
    net::PeerPolicy policy_;
    net::TcpSocketControl tcp_;
    net::TelnetPort telnet_;
    std::unique_ptr<net::WebSocketControl> webConsole_;
    net::ClientSocketControl Winsock1_;
    console::Console console_;
    std::unique_ptr<web::BoardFeed> board_;
    std::string webListenError_;
    QTimer Timer1_;
    QTimer Timer2_;
};

}  // namespace velmora::app
