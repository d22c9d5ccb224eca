#pragma once

#include "mqtt/Bridge.h"
#include "mqtt/BridgeSettings.h"
#include "hardware/Hardware.h"
#include "mqtt/BoardDevice.h"
#include "mqtt/MosquittoLink.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <random>
#include <string>

namespace velmora::mqtt {

// The board on the broker: the device logic over the libmosquitto link, with
// the timers that drive it on the event loop (the relay commands that wait,
// the input poll). Construction hands channels 17-64, the DACs and the
// converters' outputs to MQTT; start() connects. Add consoleWatcher() to the
// console's watchers, so that its channels and its client are published.
// Home Assistant's start is answered after a random wait within the
// settings' birthAnswerWithin.
class MqttBridge : public Bridge, private LinkEvents {
public:
    // Everything given must outlive the bridge. Settings the link cannot use
    // throw std::runtime_error with a line for the person who gave them, a
    // device id or prefix that is no topic level std::invalid_argument.
    MqttBridge(MqttSettings settings, hardware::Hardware& hardware, BoardDevice::ConsolePeer consolePeer,
               std::ostream& diagnostics);
    ~MqttBridge() override;
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    void start() override;
    bool connected() const override { return link_.connected(); }
    const std::string& status() const override { return link_.status(); }
    void setStatusChanged(std::function<void()> changed) override { link_.setStatusChanged(std::move(changed)); }
    void setCommandsWait(std::function<void()> waits) override { commandsWait_ = std::move(waits); }
    const Topics& topics() const override { return device_.topics(); }
    console::ConsoleWatcher& consoleWatcher() override { return device_; }

private:
    void linkConnected() override;
    void linkLost() override;
    void linkMessage(const std::string& topic, const std::string& payload, bool retained) override;
    void scheduleTick();

    MosquittoLink link_;
    BoardDevice device_;
    QTimer tick_;
    QTimer poll_;
    QTimer announce_;  // Home Assistant has started: the answer waits
    QTimer identity_;  // the kept id is asked for: how long it may take
    std::chrono::milliseconds birthAnswerWithin_;
    std::minstd_rand random_;
    std::function<void()> commandsWait_;
};

}  // namespace velmora::mqtt
