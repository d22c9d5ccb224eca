#pragma once

#include <functional>
#include <string>

namespace velmora::web {

// The broker as the board view shows it.
struct BrokerView {
    bool connected = false;
    std::string address;  // "mqtt://host:port"
    std::string status;   // the window's STATUS line: "MQTT connected to host:port", or why not
};
using BrokerReader = std::function<BrokerView()>;

}  // namespace velmora::web
