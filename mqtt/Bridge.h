#pragma once

#include "console/ConsoleWatcher.h"
#include "mqtt/Topics.h"

#include <functional>
#include <string>

namespace velmora::mqtt {

// The board on the broker as the program sees it (MqttBridge is the one
// there is; it comes from the MQTT module).
class Bridge {
public:
    virtual ~Bridge() = default;

    // The first attempt to connect; later ones follow by themselves.
    virtual void start() = 0;
    virtual bool connected() const = 0;
    // "MQTT connected to HOST:PORT", or why not.
    virtual const std::string& status() const = 0;
    virtual void setStatusChanged(std::function<void()> changed) = 0;
    // Told after each command it took, so that whoever drives the relay
    // limit's waiting switches for every way of switching
    // (Hardware::switchDue) looks again; unset, the bridge drives them itself.
    virtual void setCommandsWait(std::function<void()> waits) = 0;
    virtual const Topics& topics() const = 0;
    // To be added to the console's watchers, so that its channels and its
    // client are published.
    virtual console::ConsoleWatcher& consoleWatcher() = 0;
};

}  // namespace velmora::mqtt
