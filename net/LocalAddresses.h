#pragma once

#include <string>
#include <vector>

namespace velmora::net {

// This machine's addresses that another computer may reach it by: those of
// the interfaces that are up, loopback and link-local ones left out (a phone
// cannot use a link-local address in a URL). IPv4 first, each as text.
std::vector<std::string> localAddresses();

}  // namespace velmora::net
