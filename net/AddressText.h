#pragma once

#include <QHostAddress>

#include <string>

namespace velmora::net {

// A peer's address as the console shows it: dotted IPv4 for an IPv4 or
// IPv4-mapped address, IPv6 text otherwise.
std::string addressText(const QHostAddress& address);

}  // namespace velmora::net
