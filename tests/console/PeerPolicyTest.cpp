#include "console/PeerPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::console {
namespace {

TEST(PeerPolicy, OnlyLoopbackAddressesInAnyOfTheirSpellingsAreLocal) {
    struct Case {
        std::string address;
        bool local;
    };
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

}  // namespace
}  // namespace velmora::console
