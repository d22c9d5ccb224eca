/*
 * Joins the broker link to the board's device logic on the Qt event loop. Link events are handed
 * to the device, and timers drive what no message triggers: waiting ticks, the input poll, the
 * delayed announcement and the limit on confirming the identity. Each message or tick ends in
 * scheduleTick(), which arranges the next.
 */
#include "mqtt/MqttBridge.h"

#include <algorithm>

namespace velmora::mqtt {

namespace {

LinkSettings withWill(LinkSettings link, const Topics& topics) {
    link.willTopic = topics.availability();
    link.willPayload = "offline";
    return link;
}

}  // namespace

// The topics are built twice because link_ is constructed before device_ and already needs the
// will's topic.
MqttBridge::MqttBridge(MqttSettings settings, hardware::Hardware& hardware, BoardDevice::ConsolePeer consolePeer,
                       std::ostream& diagnostics)
    : link_(withWill(settings.link, Topics(settings.deviceId, settings.discoveryPrefix)), *this, diagnostics),
      device_(link_, hardware, std::move(consolePeer), Topics(settings.deviceId, settings.discoveryPrefix),
              settings.description, diagnostics),
      birthAnswerWithin_(std::max(settings.birthAnswerWithin, std::chrono::milliseconds(0))),
      random_(std::random_device{}()) {
    device_.keepIdentity(settings.identityKey);
    identity_.setSingleShot(true);
    identity_.setInterval(std::max(settings.identityWithin, std::chrono::milliseconds(0)));
    QObject::connect(&identity_, &QTimer::timeout, [this] { device_.identityUnconfirmed(); });
    announce_.setSingleShot(true);
    QObject::connect(&announce_, &QTimer::timeout, [this] { device_.announce(); });
    device_.setHomeAssistantStarted([this] {
        // A second birth while one waits is answered by the same announcement.
        if (!announce_.isActive()) {
            // Both bounds are included, and the constructor's clamp to zero keeps the upper from
            // falling below the lower.
            std::uniform_int_distribution<long long> wait(0, birthAnswerWithin_.count());
            announce_.start(std::chrono::milliseconds(wait(random_)));
        }
    });
    tick_.setSingleShot(true);
    tick_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
        device_.tick(BoardDevice::Clock::now());
        scheduleTick();
    });
    poll_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(settings.poll));
    QObject::connect(&poll_, &QTimer::timeout, [this] { device_.pollInputs(); });
    // Polling runs from construction on, and a lost connection does not stop it.
    poll_.start();
}

MqttBridge::~MqttBridge() = default;

void MqttBridge::start() { link_.start(); }

void MqttBridge::linkConnected() {
    link_.subscribe(device_.topics().homeAssistantStatus());
    device_.brokerConnected();
    if (device_.identityPending()) {
        // Counted per connection: linkLost() stops it, so time offline does not use up the limit.
        identity_.start();
    }
}

void MqttBridge::linkLost() {
    announce_.stop();  // the next connection announces anyway
    identity_.stop();
    device_.brokerLost();
}

void MqttBridge::linkMessage(const std::string& topic, const std::string& payload, bool retained) {
    device_.message(topic, payload, retained, BoardDevice::Clock::now());
    scheduleTick();
}

void MqttBridge::scheduleTick() {
    // With a callback set, it is told instead and tick_ is not started.
    if (commandsWait_) {
        commandsWait_();
        return;
    }
    const auto next = device_.nextTick();
    if (!next) {
        tick_.stop();
        return;
    }
    // Rounded up so the tick never comes early: 2.3 ms waits 3 ms. An overdue time gives a
    // negative wait, raised to 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - BoardDevice::Clock::now());
    tick_.start(std::max(wait, std::chrono::milliseconds(0)));
}

}  // namespace velmora::mqtt
