#include "net/TelnetProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::net {
namespace {

using Replies = std::vector<std::string>;

// Bytes written as the hex a packet dump shows: "ff fb 1f".
std::string hex(const std::string& spaced) {
    std::string bytes;
    for (std::size_t at = 0; at < spaced.size(); at += 3) {
        bytes += static_cast<char>(std::stoi(spaced.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

Replies hexReplies(const std::vector<std::string>& spaced) {
    Replies replies;
    for (const auto& reply : spaced) replies.push_back(hex(reply));
    return replies;
}

TEST(TelnetProtocol, InetutilsOpeningGetsOurOfferThenOneRefusalPerOptionAndSgaAgreedSilently) {
    TelnetProtocol telnet;
    const auto input = telnet.receive(
        hex("ff fd 26 ff fb 26 ff fd 03 ff fb 18 ff fb 1f ff fb 20 ff fb 21 ff fb 22 ff fb 27 ff fd 05"));
    EXPECT_EQ(input.data, "");
    EXPECT_EQ(input.replies, hexReplies({
                                 "ff fb 01",  // WILL ECHO: our offer, made at its first negotiation
                                 "ff fb 03",  // WILL SGA, which its DO SGA below then confirms
                                 "ff fc 26",  // WONT ENCRYPT
                                 "ff fe 26",  // DONT ENCRYPT
                                 "ff fe 18",  // DONT TERMINAL-TYPE
                                 "ff fe 1f",  // DONT NAWS
                                 "ff fe 20",  // DONT TERMINAL-SPEED
                                 "ff fe 21",  // DONT REMOTE-FLOW-CONTROL
                                 "ff fe 22",  // DONT LINEMODE
                                 "ff fe 27",  // DONT NEW-ENVIRON
                                 "ff fc 05",  // WONT STATUS
                             }));

    // Its answers to our offer confirm it: nothing more to say.
    const auto confirmed = telnet.receive(hex("ff fd 01 ff fd 03"));
    EXPECT_EQ(confirmed.replies, Replies{});
    // The same requests again, and the refusals acknowledged: no loop.
    const auto again = telnet.receive(hex("ff fb 1f ff fd 26 ff fc 1f ff fc 26 ff fd 01 ff fb 03"));
    EXPECT_EQ(again.replies, hexReplies({"ff fd 03"})) << "only its new WILL SGA is answered";
}

TEST(TelnetProtocol, OfferIsMadeOnceAndTheClientsAgreementOrRefusalGetsNoReply) {
    TelnetProtocol telnet;
    EXPECT_EQ(telnet.offerCharacterMode(), hexReplies({"ff fb 01", "ff fb 03"}));
    EXPECT_EQ(telnet.offerCharacterMode(), Replies{});

    // ECHO refused, SGA agreed: both answers to our requests.
    EXPECT_EQ(telnet.receive(hex("ff fe 01 ff fd 03")).replies, Replies{});
    // Asking us to echo after all is agreed; turning SGA off is acknowledged.
    EXPECT_EQ(telnet.receive(hex("ff fd 01 ff fe 03 ff fe 03")).replies, hexReplies({"ff fb 01", "ff fc 03"}));

    telnet.reset();
    EXPECT_EQ(telnet.offerCharacterMode(), hexReplies({"ff fb 01", "ff fb 03"}))
        << "a new connection gets the offer again";
}

TEST(TelnetProtocol, CommandsAreRemovedWhereverTheyStandAndTheKeysAroundThemStay) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;  // delivered one after another
        std::string data;                 // what all of them leave
    };
    const std::string up = "\x1B[A";
    const Case cases[] = {
        {"NawsBeforeAnArrow", {hex("ff fb 1f") + up}, up},
        {"ArrowBetweenTwoNegotiations", {hex("ff fd 18") + up + hex("ff fb 20")}, up},
        {"DoubledIacIsTheByte255",
         {"a" + hex("ff ff") + "b"},
         "a\xFF"
         "b"},
        {"SubnegotiationSkipped", {hex("ff fa 1f 00 50 00 18 ff f0") + "\r"}, "\r"},
        {"DoubledIacInsideASubnegotiation", {hex("ff fa 18 00 ff ff 41 ff f0") + "x"}, "x"},
        {"TwoByteCommandsDropped", {hex("ff f1") + "q" + hex("ff f9 ff f6")}, "q"},
        {"CommandSplitOverThreeChunks", {hex("ff"), hex("fb"), hex("1f") + up}, up},
        {"SubnegotiationSplitAtItsEnd", {hex("ff fa 1f 00 50 ff"), hex("f0") + "\r"}, "\r"},
        {"UnendedSubnegotiationEndsAtTheNextCommand", {hex("ff fa 1f 00 ff fb 03") + up}, up},
        {"CrNulStays", {std::string("\r\0", 2)}, std::string("\r\0", 2)},
        {"RawKeysUntouched", {up, "\x1B", "\x0C", "\r\n", "hello"}, up + "\x1B\x0C\r\nhello"},
    };
    for (const auto& c : cases) {
        TelnetProtocol telnet;
        std::string data;
        for (const auto& chunk : c.chunks) data += telnet.receive(chunk).data;
        EXPECT_EQ(data, c.data) << c.name;
    }
}

TEST(TelnetProtocol, ClientThatSendsNoCommandGetsNoReply) {
    TelnetProtocol telnet;
    const std::vector<std::string> keys = {"\x1B[B", "\r", std::string("\r\0", 2), std::string(1, '\0'), "\x0C"};
    for (const auto& chunk : keys) {
        EXPECT_EQ(telnet.receive(chunk).replies, Replies{});
    }
    EXPECT_EQ(telnet.receive(hex("ff ff ff f1")).replies, Replies{}) << "no negotiation, no offer";
}

}  // namespace
}  // namespace velmora::net
