#pragma once

#include <string>

namespace velmora::console {

// Whether a peer's address text names this computer: 127.0.0.0/8, ::1, or an
// IPv4-mapped loopback address (::ffff:127.x.y.z). Anything that does not
// parse as an address is not local.
bool isLocalPeer(const std::string& address);

}  // namespace velmora::console
