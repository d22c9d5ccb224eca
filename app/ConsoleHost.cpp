#include "app/ConsoleHost.h"

#include <vector>

namespace velmora::app {

namespace {

// The telnet port alone, or with the web console beside it.
std::vector<net::Transport*> transports(net::TelnetPort& telnet, net::WebSocketControl* webConsole) {
    std::vector<net::Transport*> all{&telnet};
    if (webConsole != nullptr) {
        all.push_back(webConsole);
    }
    return all;
}

}  // namespace

ConsoleHost::ConsoleHost(hardware::Hardware& hardware, uint16_t port, std::ostream& diagnostics,
                         const QHostAddress& address, WebConsole web)
    : tcp_(diagnostics, address),
      telnet_(tcp_, diagnostics),
      webConsole_(web == WebConsole::On ? std::make_unique<net::WebSocketControl>(diagnostics) : nullptr),
      Winsock1_(transports(telnet_, webConsole_.get()), policy_, diagnostics),
      console_(Winsock1_, hardware, port, diagnostics) {
    QObject::connect(&Timer1_, &QTimer::timeout, [this] { console_.Timer1_Timer(); });
    QObject::connect(&Timer2_, &QTimer::timeout, [this] { console_.Timer2_Timer(); });
    // The kick must land within one poll period; coarse timers may drift 5 %.
    Timer1_.setTimerType(Qt::PreciseTimer);
    Timer2_.setTimerType(Qt::PreciseTimer);
    Timer1_.start(console::Console::kFloodPeriodMs);
    Timer2_.start(console::Console::kKickPollMs);
    console_.Form_Load();
}

}  // namespace velmora::app
