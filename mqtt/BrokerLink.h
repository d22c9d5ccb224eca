#pragma once

#include <string>

namespace velmora::mqtt {

// The broker as the board's MQTT logic sees it: what it sends. The transport
// behind it (libmosquitto, or a recording fake in tests) delivers the
// broker's side as calls on BoardDevice.
class BrokerLink {
public:
    virtual ~BrokerLink() = default;
    // Whether the broker has the connection: nothing sent goes anywhere otherwise.
    virtual bool connected() const = 0;
    // At most once, no acknowledgement awaited; retained when asked.
    virtual void publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    virtual void subscribe(const std::string& filter) = 0;
};

}  // namespace velmora::mqtt
