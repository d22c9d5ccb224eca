#include "window/ConsoleHost.h"

namespace velmora::window {

namespace {

constexpr int kFloodPeriodMs = 1000;
constexpr int kKickPollMs = 500;

}  // namespace

ConsoleHost::ConsoleHost(hardware::Hardware& hardware, uint16_t port, std::ostream& diagnostics)
    : console_(Winsock1_, hardware, port, diagnostics)
{
    QObject::connect(&Timer1_, &QTimer::timeout, [this] { console_.Timer1_Timer(); });
    QObject::connect(&Timer2_, &QTimer::timeout, [this] { console_.Timer2_Timer(); });
    // The kick must land within one poll period; coarse timers may drift 5 %.
    Timer1_.setTimerType(Qt::PreciseTimer);
    Timer2_.setTimerType(Qt::PreciseTimer);
    Timer1_.start(kFloodPeriodMs);
    Timer2_.start(kKickPollMs);
    console_.Form_Load();
}

}  // namespace velmora::window
