#pragma once

#include "console/Console.h"
#include "hardware/Hardware.h"
#include "net/ClientSocketControl.h"
#include "net/PeerPolicy.h"
#include "net/TcpSocketControl.h"
#include "net/TelnetPort.h"
#include "net/WebSocketControl.h"

#include <QHostAddress>
#include <QTimer>

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace velmora::app {

// The console as it runs, with or without a window: its socket Winsock1, and
// Timer1 and Timer2 ticking from creation at the console's own periods.
// Construction is the start-up, so it is done before the event loop can
// deliver any tick or socket event; whether it listens is then
// console().listening(). The socket is the telnet port on TCP, bound to
// `address` (every address, IPv4 and IPv6, by default), and with
// WebConsole::On the web console beside it as a second way to be the one
// client: webConsole() takes the sockets the web port upgrades on /console
// (WebHost hands them over). One peer policy decides for all of them who may
// connect.
class ConsoleHost {
public:
    enum class WebConsole { Off, On };

    ConsoleHost(hardware::Hardware& hardware, uint16_t port, std::ostream& diagnostics,
                const QHostAddress& address = QHostAddress::Any, WebConsole web = WebConsole::Off);
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    console::Console& console() { return console_; }
    net::PeerPolicy& policy() { return policy_; }
    net::TelnetPort& telnet() { return telnet_; }
    // The TCP side of the socket, with or without the web.
    net::TcpSocketControl& socket() { return tcp_; }
    // Null with WebConsole::Off.
    net::WebSocketControl* webConsole() { return webConsole_.get(); }
    const QTimer& Timer1() const { return Timer1_; }
    const QTimer& Timer2() const { return Timer2_; }

private:
    net::PeerPolicy policy_;
    net::TcpSocketControl tcp_;
    net::TelnetPort telnet_;
    std::unique_ptr<net::WebSocketControl> webConsole_;
    net::ClientSocketControl Winsock1_;
    console::Console console_;
    QTimer Timer1_;
    QTimer Timer2_;
};

}  // namespace velmora::app
