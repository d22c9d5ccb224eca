#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

// Whether a peer's address text names this computer: 127.0.0.0/8, ::1, or an
// IPv4-mapped loopback address (::ffff:127.x.y.z). Anything that does not
// parse as an address is not local.
bool isLocalPeer(const std::string& address);

// An IPv4 or IPv6 network: its address, host bits all zero, and how many
// leading bits a peer shares with it.
struct Network {
    enum class Family { Ipv4, Ipv6 };
    Family family = Family::Ipv4;
    std::array<uint8_t, 16> bytes{};  // network order; an IPv4 network uses the first four
    int prefixLength = 0;

    bool operator==(const Network&) const = default;
};

// "ADDRESS/PREFIX" (192.168.1.0/24, fd00::/8), or one ADDRESS alone for that
// host only. Nothing when the address does not parse, the prefix is not a
// number of 0..32 (IPv4) or 0..128 (IPv6), or the address has bits set beyond
// the prefix.
std::optional<Network> parseNetwork(std::string_view text);

// The network as parseNetwork reads it, always with its prefix: "10.0.0.0/8".
std::string networkText(const Network& network);

// Whether a peer's address text lies in the network; an IPv4-mapped address
// counts as its IPv4 address. Anything that does not parse lies in none.
bool isInNetwork(const std::string& address, const Network& network);

// Who may connect, shared by every way in (the console's transports, the board
// view): this computer always; other computers in the allowed networks, or all
// of them while remote access is allowed ("Allow other computers to connect").
class PeerPolicy {
public:
    void setAllowRemote(bool allow) { allowRemote_ = allow; }
    bool allowRemote() const { return allowRemote_; }

    // Served beside this computer while remote access is not allowed. A
    // network parseNetwork would not give (a prefix too long for its family,
    // bits set beyond it) throws std::invalid_argument, the old ones kept.
    void setAllowedNetworks(std::vector<Network> networks);
    const std::vector<Network>& allowedNetworks() const { return allowedNetworks_; }

    bool admits(const std::string& address) const;
    // Why a peer that is not admitted is turned away, and how to let it in.
    std::string refusal() const;

private:
    bool allowRemote_ = false;
    std::vector<Network> allowedNetworks_;
};

}  // namespace velmora::net
