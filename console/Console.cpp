/*
 * Carries a connection from start-up through accept to its end and back. Form_Load resets the
 * hardware and listens, an accept hands the same socket to the client, and a close, an error, a
 * kick or an idle timeout goes through restart to Form_Load again. A filled peer_ marks a served
 * client and a filled listenError_ a failed listen; Timer2 reads both to decide whether to drop or
 * to retry.
 */
#include "console/Console.h"

#include "console/ScreenLayout.h"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace velmora::console {

namespace {

constexpr int32_t kHighestPort = 65535;
// Two polls a second at 500 ms each; the idle timeout is counted in these.
constexpr int64_t kKickPollsPerSecond = 1000 / Console::kKickPollMs;

// Empty while listening. An empty reason from the socket would read as
// listening, so it is replaced.
std::string listenFailure(const std::optional<std::string>& failure) {
    if (!failure) {
        return {};
    }
    return failure->empty() ? std::string("unknown reason") : *failure;
}

}  // namespace

Console::Console(SocketControl& Winsock1, hardware::Hardware& hardware, int32_t localPort, std::ostream& diagnostics)
    : Winsock1_(Winsock1), hardware_(hardware), localPort_(localPort), diagnostics_(diagnostics) {
    if (localPort < 0 || localPort > kHighestPort) {
        throw std::invalid_argument("TCP port " + std::to_string(localPort) + " is outside 0..65535");
    }
    Winsock1_.setEvents(this);
}

int16_t Console::ScreenMode() const { return screen_ == Screen::Base ? 1 : 0; }

void Console::Form_Load() {
    {
        const hardware::Hardware::Asking asking(hardware_, hardware::ChangeSource::StartUp);
        hardware_.Hw_Setup();
        hardware_.relays().Port_ResetAll();
    }
    for (const std::string& line : hardware_.unansweredDevices()) {
        diagnostics_ << line << '\n';
    }
    diagnostics_ << std::flush;
    Winsock1_.setLocalPort(localPort_);
    listenError_ = listenFailure(Winsock1_.Listen());
    CursorRow_ = layout::kFirstChannelRow;
    KickPending_ = false;
    idlePolls_ = 0;
    peer_.clear();
    tellConnectionChanged();
}

void Console::Winsock1_ConnectionRequest(int32_t requestID) {
    // One socket both listens and serves, so it has to stop listening before it can take the
    // request.
    Winsock1_.Close();
    Winsock1_.Accept(requestID);
    // Whatever the terminal showed before goes, and the cursor starts home.
    redraw();
    screen_ = Screen::Base;
    FloodWarnings_ = 0;
    idlePolls_ = 0;
    keys_.reset();
    peer_ = Winsock1_.RemoteHostIP();
    tellConnectionChanged();
}

void Console::Winsock1_Close() {
    // Must come before the restart, because Form_Load clears peer_ and the watchers would then be
    // told nothing.
    tellConnectionEnded("left");
    restart();
}

void Console::Winsock1_Error(const SocketError& error) {
    tellConnectionEnded("was lost: " + error.Description);
    restart();
}

void Console::setIdleTimeout(std::optional<std::chrono::seconds> timeout) {
    // Zero would drop a client at the first poll after its data.
    if (timeout && timeout->count() < 1) {
        throw std::invalid_argument("idle timeout must be 1 s or more, got " + std::to_string(timeout->count()) + " s");
    }
    idleTimeout_ = timeout;
}

void Console::Timer2_Timer() {
    // The kick waits for this poll rather than closing at once; Form_Load then clears
    // KickPending_, so it happens once.
    if (KickPending_) {
        tellConnectionEnded("was kicked: too many floods");
        restart();
        return;
    }
    // More polls than the timeout holds: at least that long without data.
    if (!peer_.empty() && idleTimeout_ && ++idlePolls_ > idleTimeout_->count() * kKickPollsPerSecond) {
        const std::string why = "no data for " + std::to_string(idleTimeout_->count()) + " s";
        dropClient(why, "timed out: " + why);
        return;
    }
    // Only a listener accepts, so while this fails no client is connected.
    if (!listening()) {
        retryListen();
    }
}

void Console::restart() {
    Winsock1_.Close();
    Form_Load();
    if (!listening()) {
        diagnostics_ << "cannot listen on TCP port " << localPort_ << ": " << listenError_ << "; trying again\n"
                     << std::flush;
    }
}

void Console::dropClient(const std::string& why, const std::string& how) {
    diagnostics_ << "closed the connection from " << peer_ << ": " << why << '\n' << std::flush;
    tellConnectionEnded(how);
    restart();
}

// Repeats only the listen, not Form_Load, so the hardware is not reset at each failed try.
// Failures stay silent here, as restart has already reported the first.
void Console::retryListen() {
    Winsock1_.setLocalPort(localPort_);
    listenError_ = listenFailure(Winsock1_.Listen());
    if (!listening()) {
        return;
    }
    diagnostics_ << "listening on TCP port " << localPort_ << " again\n" << std::flush;
    tellConnectionChanged();
}

void Console::tellConnectionEnded(const std::string& how) {
    // Also reached when the socket fails while no client is served, for instance while listening.
    if (peer_.empty()) {
        return;
    }
    for (ConsoleWatcher* watcher : watchers_) {
        watcher->connectionEnded(peer_, how);
    }
}

void Console::tellConnectionChanged() {
    for (ConsoleWatcher* watcher : watchers_) {
        watcher->connectionChanged();
    }
}

}  // namespace velmora::console
