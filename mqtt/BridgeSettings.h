#pragma once

#include "mqtt/BrokerAddress.h"
#include "mqtt/Discovery.h"

#include <chrono>
#include <optional>
#include <string>

namespace velmora::mqtt {

// When the link tries again after a failed or lost connection: after
// `first`, then twice as long each time, up to `longest`. A connection
// lost before it lasted `steady` goes on counting, as a failed attempt does
// (a broker that drops the link soon after connecting, as it does when two
// clients share an id); one that lasted starts the schedule over.
struct RetrySchedule {
    std::chrono::milliseconds first = std::chrono::seconds(1);
    std::chrono::milliseconds longest = std::chrono::seconds(30);
    std::chrono::milliseconds steady = std::chrono::seconds(60);
};

// How the link reaches the broker and logs in.
struct LinkSettings {
    BrokerAddress address;
    std::optional<std::string> password;  // with address.user only
    // Where the password came from, for a login refused: "the password file PATH".
    std::string passwordSource = "the password file";
    std::optional<std::string> caFile;  // mqtts: the CA to trust; else the system's
    std::string clientId;
    std::string willTopic;  // retained, sent by the broker if we vanish
    std::string willPayload;
    RetrySchedule retry;
    // How long the broker may stay silent: no answer to the login, or to a
    // keep-alive ping, within it ends the connection (libmosquitto takes 5 s
    // at least).
    std::chrono::seconds keepAlive{30};
};

// Home Assistant's own prefix, and how often the analog inputs are read,
// unless the board is told otherwise.
inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";
inline constexpr std::chrono::seconds kDefaultPoll{10};
inline constexpr std::chrono::milliseconds kDefaultBirthAnswerWithin{3000};
inline constexpr std::chrono::milliseconds kDefaultIdentityWithin{5000};

// Everything a bridge to the broker is made from.
struct MqttSettings {
    LinkSettings link;  // its will is set from the device's topics
    std::string deviceId;
    // With a key (DeviceIdentity.h), deviceId is only the first connection's:
    // the board keeps the id it had before on this machine and bus. Empty:
    // deviceId is the id, as given.
    std::string identityKey;
    // How long the broker may take to give the kept id back.
    std::chrono::milliseconds identityWithin = kDefaultIdentityWithin;
    std::string discoveryPrefix = kDefaultDiscoveryPrefix;
    std::chrono::seconds poll = kDefaultPoll;
    // Home Assistant's start is answered after a random wait up to this, so
    // that many boards on one broker do not all answer at once.
    std::chrono::milliseconds birthAnswerWithin = kDefaultBirthAnswerWithin;
    DeviceDescription description;
};

}  // namespace velmora::mqtt
