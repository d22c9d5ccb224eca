/*
 * Parses addresses and networks into fixed byte arrays and decides from them who is admitted.
 * parseAddress serves both network text and the peers checked against a network, and folds
 * IPv4-mapped IPv6 into IPv4, so the two sides of a comparison have one form. keepPrefix does the
 * masking for parsing and matching alike. The loopback test stands apart and does not depend on
 * the allowed networks.
 */
#include "net/PeerPolicy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace velmora::net {

namespace {

constexpr uint8_t kLoopbackNet = 127;
constexpr int kIpv4Bits = 32;
constexpr int kIpv6Bits = 128;
constexpr std::size_t kMappedPrefixBytes = 12;

bool isLoopbackIpv4(const std::string& address) {
    std::array<uint8_t, 4> bytes{};
    return inet_pton(AF_INET, address.c_str(), bytes.data()) == 1 && bytes[0] == kLoopbackNet;
}

bool isLoopbackIpv6(const std::string& address) {
    std::array<uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
        return false;
    }
    // Both accepted forms begin with ten zero bytes. Bytes 10 and 11 part them: 0xFF twice for a
    // mapped IPv4 address, zero for ::1.
    const auto first10 = bytes.begin() + 10;
    const bool leadingZero = std::all_of(bytes.begin(), first10, [](uint8_t b) { return b == 0; });
    if (!leadingZero) {
        return false;
    }
    const bool ipv4Mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
    if (ipv4Mapped) {
        return bytes[12] == kLoopbackNet;
    }
    const bool oneAtEnd = std::all_of(first10, bytes.end() - 1, [](uint8_t b) { return b == 0; }) && bytes[15] == 1;
    return oneAtEnd;
}

// The address as a network of all its bits; IPv4-mapped IPv6 as IPv4.
std::optional<Network> parseAddress(const std::string& text) {
    // The parser stops at a NUL; what follows it must not ride along.
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    Network address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.prefixLength = kIpv4Bits;
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) != 1) {
        return std::nullopt;
    }
    constexpr std::array<uint8_t, kMappedPrefixBytes> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(kMapped.begin(), kMapped.end(), address.bytes.begin())) {
        std::copy_n(address.bytes.begin() + kMappedPrefixBytes, 4, address.bytes.begin());
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        address.prefixLength = kIpv4Bits;
        return address;
    }
    address.family = Network::Family::Ipv6;
    address.prefixLength = kIpv6Bits;
    return address;
}

// The bytes with every bit beyond the first `bits` cleared.
std::array<uint8_t, 16> keepPrefix(std::array<uint8_t, 16> bytes, int bits) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // With a prefix of 20, bytes 0 and 1 keep 8 bits, byte 2 keeps 4, and the later ones keep
        // 0. For byte 2, 0xFF00 >> 4 is 0x0FF0, and the cast leaves the mask 0xF0.
        const int kept = std::clamp(bits - static_cast<int>(i) * 8, 0, 8);
        bytes[i] &= static_cast<uint8_t>(0xFF00 >> kept);
    }
    return bytes;
}

}  // namespace

bool isLocalPeer(const std::string& address) {
    // The parser stops at a NUL; what follows it must not ride along.
    if (address.find('\0') != std::string::npos) {
        return false;
    }
    return isLoopbackIpv4(address) || isLoopbackIpv6(address);
}

std::optional<Network> parseNetwork(std::string_view text) {
    const std::size_t slash = text.find('/');
    std::optional<Network> network = parseAddress(std::string(text.substr(0, slash)));
    if (!network) {
        return std::nullopt;
    }
    const int allBits = network->prefixLength;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        // Unsigned, so that a sign is refused as any other stray character.
        unsigned prefix = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // from_chars stops at the first character that is no digit, so the end check is what
        // refuses "/8x"; a number too large for unsigned comes back as an error.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            prefix > static_cast<unsigned>(allBits)) {
            return std::nullopt;
        }
        network->prefixLength = static_cast<int>(prefix);
    }
    // Bits beyond the prefix mean the address was mistyped or the prefix was.
    if (keepPrefix(network->bytes, network->prefixLength) != network->bytes) {
        return std::nullopt;
    }
    return network;
}

std::string networkText(const Network& network) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const int family = network.family == Network::Family::Ipv4 ? AF_INET : AF_INET6;
    inet_ntop(family, network.bytes.data(), text.data(), text.size());
    return std::string(text.data()) + '/' + std::to_string(network.prefixLength);
}

bool isInNetwork(const std::string& address, const Network& network) {
    const std::optional<Network> peer = parseAddress(address);
    return peer && peer->family == network.family && keepPrefix(peer->bytes, network.prefixLength) == network.bytes;
}

void PeerPolicy::setAllowedNetworks(std::vector<Network> networks) {
    for (const Network& network : networks) {
        // The round trip through text also catches stray bytes after the fourth in an IPv4
        // network, and a mapped address marked Ipv6, which comes back as IPv4.
        if (parseNetwork(networkText(network)) != network) {
            throw std::invalid_argument("not a network: " + networkText(network));
        }
    }
    allowedNetworks_ = std::move(networks);
}

bool PeerPolicy::admits(const std::string& address) const {
    // An address that does not parse gets in just when remote access is allowed, as both other
    // tests fail on it.
    return allowRemote_ || isLocalPeer(address) ||
           std::any_of(allowedNetworks_.begin(), allowedNetworks_.end(),
                       [&](const Network& network) { return isInNetwork(address, network); });
}

std::string PeerPolicy::refusal() const {
    if (allowedNetworks_.empty()) {
        return "only this computer is served; start with --allow-remote or --allow-from NETWORK";
    }
    std::string served = "only this computer and ";
    const char* separator = "";
    for (const Network& network : allowedNetworks_) {
        served += std::exchange(separator, ", ") + networkText(network);
    }
    return served + " are served; start with --allow-remote, or add its network to --allow-from";
}

}  // namespace velmora::net
