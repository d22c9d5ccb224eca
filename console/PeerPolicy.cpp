/*
 * Decides whether an address text means loopback by parsing it with inet_pton, first as IPv4 and
 * then as IPv6, and testing the resulting bytes. Text that neither parser accepts, the empty
 * string included, comes out as not local.
 */
#include "console/PeerPolicy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace velmora::console {

namespace {

constexpr uint8_t kLoopbackNet = 127;

bool isLoopbackIpv4(const std::string& address) {
    std::array<uint8_t, 4> bytes{};
    return inet_pton(AF_INET, address.c_str(), bytes.data()) == 1 &&
           bytes[0] == kLoopbackNet;
}

bool isLoopbackIpv6(const std::string& address) {
    std::array<uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
        return false;
    }
    const auto first10 = bytes.begin() + 10;
    const bool leadingZero = std::all_of(bytes.begin(), first10, [](uint8_t b) { return b == 0; });
    if (!leadingZero) {
        return false;
    }
    const bool ipv4Mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
    if (ipv4Mapped) {
        return bytes[12] == kLoopbackNet;
    }
    // This leaves ::1 alone; the unspecified address :: fails on its last byte.
    const bool oneAtEnd = std::all_of(first10, bytes.end() - 1, [](uint8_t b) { return b == 0; }) &&
                          bytes[15] == 1;
    return oneAtEnd;
}

}  // namespace

bool isLocalPeer(const std::string& address) {
    // The parser stops at a NUL; what follows it must not ride along.
    if (address.find('\0') != std::string::npos) {
        return false;
    }
    return isLoopbackIpv4(address) || isLoopbackIpv6(address);
}

}  // namespace velmora::console
