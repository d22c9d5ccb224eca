#include "app/WebHost.h"

#include <stdexcept>
#include <utility>

namespace velmora::app {

namespace {

net::WebSocketControl& webConsoleOf(ConsoleHost& host)
{
    if (host.webConsole() == nullptr) {
        throw std::invalid_argument("WebHost: the console host has no web console");
    }
    return *host.webConsole();
}

}  // namespace

WebHost::WebHost(ConsoleHost& host, const hardware::Hardware& hardware, WebSetup setup,
                 const QHostAddress& address)
    : webConsole_(webConsoleOf(host)),
      board_(front_, host.console(), hardware, host.policy(), std::move(setup.analog))
{
    front_.setConsoleTaker([this](QWebSocket* webSocket) { webConsole_.take(webSocket); });
    host.console().addWatcher(board_);
    // The web port serves whom the console serves.
    const net::PeerPolicy& policy = host.policy();
    front_.setAdmission([&policy](const std::string& peer) { return policy.admits(peer); });
    listenError_ = front_.listen(setup.port, address).value_or("");
}

}  // namespace velmora::app
