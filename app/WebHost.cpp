/*
 * Joins the web front, the board and the console host's web console into one server. Sockets meant
 * for the console are handed over through the taker callback. Listening comes last, once the
 * callback, controls and policy are in place.
 */
#include "app/WebHost.h"

#include <stdexcept>
#include <utility>

namespace velmora::app {

namespace {

net::WebSocketControl& webConsoleOf(ConsoleHost& host) {
    // Throws while the members are still being initialised, so no port is opened without a web
    // console.
    if (host.webConsole() == nullptr) {
        throw std::invalid_argument("WebHost: the console host has no web console");
    }
    return *host.webConsole();
}

}  // namespace

WebHost::WebHost(ConsoleHost& host, const hardware::Hardware& hardware, WebSetup setup, const QHostAddress& address,
                 std::ostream& diagnostics)
    : webConsole_(webConsoleOf(host)),
      front_(diagnostics),
      board_(front_, host.console(), hardware, host.policy(), diagnostics, std::move(setup.analog)) {
    front_.setConsoleTaker([this](QWebSocket* webSocket) { webConsole_.take(webSocket); });
    host.console().addWatcher(board_);
    if (setup.events != nullptr) {
        board_.setEvents(*setup.events);
    }
    board_.setControls(setup.controls);
    // The web port serves whom the console serves.
    front_.setPolicy(host.policy());
    // A failure to listen does not throw; its text is kept, and empty means none was reported.
    listenError_ = front_.listen(setup.port, address).value_or("");
}

}  // namespace velmora::app
