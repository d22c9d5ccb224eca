/*
 * Checks the address rules that decide which peers are served: whether an address is this
 * computer's own, how a network is read from text and written back, and whether an address lies in
 * a network. Each test walks a table of texts. parseNetwork gives nothing for text it refuses;
 * what it accepts goes on to networkText or isInNetwork. IPv4-mapped IPv6 addresses are treated as
 * the IPv4 address they carry.
 */
#include "net/PeerPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::net {
namespace {

TEST(PeerPolicy, OnlyLoopbackAddressesInAnyOfTheirSpellingsAreLocal) {
    struct Case {
        std::string address;
        bool local;
    };
    // The last case has a NUL after 127.0.0.1. Code that read it as a C string would stop there
    // and take it for local, so the whole length has to be judged.
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"127.255.255.255", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"::FFFF:127.9.8.7", true},
        {"::ffff:7f00:1", true},
        {"192.168.1.20", false},
        {"10.0.0.5", false},
        {"8.8.8.8", false},
        {"128.0.0.1", false},
        {"0.0.0.0", false},
        {"::ffff:192.168.1.20", false},
        {"::127.0.0.1", false},  // IPv4-compatible, not mapped
        {"::", false},
        {"::2", false},
        {"2001:db8::1", false},
        {"fe80::1", false},
        {"", false},
        {"localhost", false},
        {"garbage", false},
        {"127.0.0", false},
        {"127.0.0.1.5", false},
        {"127.0.0.256", false},
        {" 127.0.0.1", false},
        {"127.0.0.1 ", false},
        {std::string("127.0.0.1\0.8.8", 14), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLocalPeer(c.address), c.local) << '"' << c.address << '"';
    }
}

TEST(PeerPolicy, NetworksReadAsAddressSlashPrefixOrOneAddressAndSayThemselvesBack) {
    struct Case {
        std::string text;
        std::string shown;  // empty: refused
    };
    const Case cases[] = {
        {"10.203.0.0/24", "10.203.0.0/24"},
        {"192.168.1.0/24", "192.168.1.0/24"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"10.0.0.0/8", "10.0.0.0/8"},
        {"10.0.0.0/08", "10.0.0.0/8"},
        {"192.168.1.20", "192.168.1.20/32"},
        {"fd00::/8", "fd00::/8"},
        {"FD00::/8", "fd00::/8"},
        {"2001:db8:0:0::/64", "2001:db8::/64"},
        {"::/0", "::/0"},
        {"2001:db8::7", "2001:db8::7/128"},
        {"::ffff:10.1.2.3", "10.1.2.3/32"},
        {"10.0.0.0/33", ""},
        {"fd00::/129", ""},
        {"10.0.0.0/", ""},
        {"10.0.0.0/-8", ""},
        {"10.0.0.0/+8", ""},
        {"10.0.0.0/8x", ""},
        {"10.0.0.0/ 8", ""},
        {"10.0.0.0/8/8", ""},
        {"10.0.0.5/8", ""},  // host bits set: a mistyped address or prefix
        {"fd00::1/8", ""},
        {"nonsense", ""},
        {"", ""},
        {"/8", ""},
        {"10.0.0/24", ""},
        {"256.0.0.0/8", ""},
        {" 10.0.0.0/8", ""},
        {"localhost", ""},
        {std::string("10.0.0.0\0/8", 11), ""},
    };
    for (const auto& c : cases) {
        const auto network = parseNetwork(c.text);
        // A refused text compares as an empty string, which is what the table holds for it.
        EXPECT_EQ(network ? networkText(*network) : std::string(), c.shown) << '"' << c.text << '"';
        if (network) {
            EXPECT_EQ(parseNetwork(networkText(*network)), network) << "its text reads back the same";
        }
    }
}

TEST(PeerPolicy, AnAddressIsInANetworkWhenItsPrefixBitsMatchInTheSameFamily) {
    struct Case {
        std::string address;
        std::string network;
        bool inside;
    };
    const Case cases[] = {
        {"10.203.0.2", "10.203.0.0/24", true},
        {"10.203.0.255", "10.203.0.0/24", true},
        {"10.203.1.2", "10.203.0.0/24", false},
        {"10.204.0.2", "10.203.0.0/24", false},
        {"10.203.0.130", "10.203.0.128/25", true},
        {"10.203.0.127", "10.203.0.128/25", false},
        {"172.31.255.1", "172.16.0.0/12", true},
        {"172.32.0.1", "172.16.0.0/12", false},
        {"8.8.8.8", "0.0.0.0/0", true},
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.21", "192.168.1.20", false},
        {"::ffff:10.203.0.9", "10.203.0.0/24", true},
        {"::ffff:10.204.0.9", "10.203.0.0/24", false},
        {"fd12:3456::1", "fd00::/8", true},
        {"fe80::1", "fd00::/8", false},
        {"2001:db8::1", "::/0", true},
        {"10.203.0.2", "::/0", false},
        {"2001:db8::1", "0.0.0.0/0", false},
        {"", "0.0.0.0/0", false},
        {"garbage", "0.0.0.0/0", false},
        {std::string("10.203.0.2\0", 11), "10.203.0.0/24", false},
    };
    for (const auto& c : cases) {
        const auto network = parseNetwork(c.network);
        // Stops the test at a network that does not parse, because the next line dereferences it.
        ASSERT_TRUE(network) << c.network;
        EXPECT_EQ(isInNetwork(c.address, *network), c.inside) << c.address << " in " << c.network;
    }
}

}  // namespace
}  // namespace velmora::net
