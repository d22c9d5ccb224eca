#pragma once

#include "console/Console.h"
#include "console/ConsoleWatcher.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace velmora::app {

// Tells the service manager what the console serves: READY=1 the first time
// it listens, and as the status line "listening on port N", "connected to
// ADDRESS" or why it cannot listen. Sent with libsystemd's sd_notify, which
// does nothing unless the service manager set NOTIFY_SOCKET, so that a run by
// hand is unchanged.
class ServiceNotifier : public console::ConsoleWatcher {
public:
    // `diagnostics` hears of a message the service manager could not be sent.
    ServiceNotifier(uint16_t port, std::ostream& diagnostics);
    // STOPPING=1: the service is on its way out.
    ~ServiceNotifier() override;
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // Reports the console's present state and follows it from now on. The
    // notifier must outlive the console, as every watcher must.
    void watch(console::Console& console);

    void connectionChanged() override;

    // Added to the status line after the console's ("MQTT connected to
    // HOST:PORT", or why not), and sent at once; empty leaves it out.
    void setBrokerStatus(std::string status);

private:
    void send(const std::string& message);

    uint16_t port_;
    std::ostream& diagnostics_;
    const console::Console* console_ = nullptr;
    bool ready_ = false;
    std::string brokerStatus_;
};

}  // namespace velmora::app
