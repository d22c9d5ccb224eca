#include "app/ConsoleHost.h"

#include "net/WebConsoleSocket.h"

namespace velmora::app {

namespace {

constexpr int kFloodPeriodMs = 1000;
constexpr int kKickPollMs = 500;

// The TCP socket alone, or with the web's /console beside it; `tcp` is its
// TCP side either way.
std::unique_ptr<console::SocketControl> makeSocket(web::WebFront* web,
                                                   net::TcpSocketControl*& tcp)
{
    if (web == nullptr) {
        auto socket = std::make_unique<net::TcpSocketControl>();
        tcp = socket.get();
        return socket;
    }
    auto socket = std::make_unique<net::WebConsoleSocket>(*web);
    tcp = &socket->tcp();
    return socket;
}

}  // namespace

ConsoleHost::ConsoleHost(hardware::Hardware& hardware, uint16_t port, std::ostream& diagnostics,
                         std::optional<WebSetup> web)
    : web_(web ? std::make_unique<web::WebFront>() : nullptr),
      Winsock1_(makeSocket(web_.get(), tcp_)),
      console_(*Winsock1_, hardware, port, diagnostics)
{
    if (web_) {
        board_ = std::make_unique<web::BoardFeed>(*web_, console_, hardware, std::move(web->analog));
        console_.addWatcher(*board_);
        // The web port serves whom the console serves.
        web_->setAdmission([this](const std::string& peer) { return console_.admits(peer); });
        webListenError_ = web_->listen(web->port).value_or("");
    }
    QObject::connect(&Timer1_, &QTimer::timeout, [this] { console_.Timer1_Timer(); });
    QObject::connect(&Timer2_, &QTimer::timeout, [this] { console_.Timer2_Timer(); });
    // The kick must land within one poll period; coarse timers may drift 5 %.
    Timer1_.setTimerType(Qt::PreciseTimer);
    Timer2_.setTimerType(Qt::PreciseTimer);
    Timer1_.start(kFloodPeriodMs);
    Timer2_.start(kKickPollMs);
    console_.Form_Load();
}

}  // namespace velmora::app
