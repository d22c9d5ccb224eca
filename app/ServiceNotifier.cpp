/*
 * Turns the console's state into sd_notify messages. watch() registers with the console, and each
 * change then rebuilds the whole status line from the console and the stored broker text. A failed
 * send is only written to the diagnostics stream, which must outlive this object because the
 * destructor sends too.
 */
#include "app/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstring>
#include <utility>
#include <ostream>

namespace velmora::app {

ServiceNotifier::ServiceNotifier(uint16_t port, std::ostream& diagnostics) : port_(port), diagnostics_(diagnostics) {}

ServiceNotifier::~ServiceNotifier() { send("STOPPING=1"); }

void ServiceNotifier::watch(console::Console& console) {
    console_ = &console;
    console.addWatcher(*this);
    connectionChanged();
}

void ServiceNotifier::connectionChanged() {
    // A broker status set before watch() is only stored; the report that watch() makes then
    // includes it.
    if (console_ == nullptr) {
        return;
    }
    std::string status;
    if (!console_->listening()) {
        status = "cannot listen on port " + std::to_string(port_) + ": " + console_->listenError() + "; trying again";
    } else if (console_->peer().empty()) {
        status = "listening on port " + std::to_string(port_);
    } else {
        status = "connected to " + console_->peer();
    }
    // Ready once, at the first time the port takes connections.
    const bool becomesReady = !ready_ && console_->listening();
    ready_ = ready_ || becomesReady;
    if (!brokerStatus_.empty()) {
        status += "; " + brokerStatus_;
    }
    // Readiness and status travel in one message, one assignment per line:
    // "READY=1\nSTATUS=listening on port 5000" at first, just the STATUS part later.
    send((becomesReady ? "READY=1\n" : "") + ("STATUS=" + status));
}

void ServiceNotifier::setBrokerStatus(std::string status) {
    brokerStatus_ = std::move(status);
    connectionChanged();
}

void ServiceNotifier::send(const std::string& message) {
    if (const int result = sd_notify(0, message.c_str()); result < 0) {
        diagnostics_ << "cannot tell the service manager: " << std::strerror(-result) << '\n' << std::flush;
    }
}

}  // namespace velmora::app
