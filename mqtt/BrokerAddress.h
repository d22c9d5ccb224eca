#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::mqtt {

// Where the broker is: mqtt://[USER@]HOST[:PORT] (port 1883 by default) or
// mqtts://[USER@]HOST[:PORT] for TLS (8883). HOST is a name, an IPv4 address
// or an IPv6 address in brackets. A password has no place in it: it comes
// from a file, so that it is never on a command line.
struct BrokerAddress {
    bool tls = false;
    std::string user;  // empty: no login
    std::string host;
    uint16_t port = 1883;

    // HOST:PORT, IPv6 in brackets, as people write it.
    std::string where() const;
};

// The address, or why `url` is none (one phrase: what to write instead).
struct ParsedBrokerAddress {
    std::optional<BrokerAddress> address;
    std::string error;
};
ParsedBrokerAddress parseBrokerAddress(const std::string& url);

}  // namespace velmora::mqtt
