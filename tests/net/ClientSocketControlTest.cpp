// The one client over several transports, and the peer policy in front of
// the console: over recording transports, so that every call can be seen.

#include "net/ClientSocketControl.h"
#include "tests/console/FakeSocket.h"
#include "tests/net/RecordingEvents.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

using testing::Event;
using testing::FakeSocket;
using testing::RecordingEvents;
using Calls = std::vector<std::string>;

// Puts one client over two recording transports, telnet_ first and web_ second, and leaves it
// listening. A test plays the network through the transports' request, receive and peerCloses,
// then compares what reached events_, the transports' calls and sends, and diagnostics_.
class ClientSocketControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler has to be set before Listen, which throws std::logic_error without one.
        client_.setEvents(&events_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // client that is not listening.
        ASSERT_EQ(client_.Listen(), std::nullopt);
        // Listening has already left calls in both logs. The tests compare whole call lists, so
        // they need to start from empty ones.
        telnet_.clearLog();
        web_.clearLog();
    }

    FakeSocket telnet_;
    FakeSocket web_;
    PeerPolicy policy_;
    std::ostringstream diagnostics_;
    // Built from the four members above it, so they are declared first: members are constructed in
    // order of declaration. The policy can still be changed afterwards, and later requests are
    // judged by the new settings.
    ClientSocketControl client_{{&telnet_, &web_}, policy_, diagnostics_};
    RecordingEvents events_;
};

// Both transports use their own ID 7, so the client has to hand out IDs of its own and turn them
// back into the transport's when it acts. After one request is accepted, data and ends from the
// other transport are dropped.
TEST_F(ClientSocketControlTest, RequestsOfEveryTransportShareOneIdSpaceAndTheAcceptedOneAloneIsServed) {
    telnet_.request(7, "127.0.0.1");
    web_.request(7, "::1");
    const std::vector<int32_t> ids = events_.requests();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]) << "the same ID from two transports is two requests";
    EXPECT_EQ(client_.requestHostIP(ids[0]), "127.0.0.1");
    EXPECT_EQ(client_.requestHostIP(ids[1]), "::1");

    // Closing ends the listening but not the waiting requests: ids[1] can still be accepted after
    // it.
    client_.Close();
    client_.Accept(ids[1]);
    // The client's ID is turned back into web_'s own 7.
    EXPECT_EQ(web_.calls, (Calls{"Close", "Accept 7"}));
    EXPECT_EQ(telnet_.calls, (Calls{"Close", "turnAwayPending"})) << "the other kind is told it is busy";
    EXPECT_EQ(client_.served(), &web_);
    // Accepting one request forgets the others, so the first ID is now as unknown as one never
    // given out.
    EXPECT_THROW(client_.requestHostIP(ids[0]), std::invalid_argument);

    client_.SendData("yours");
    EXPECT_EQ(web_.sends, (std::vector<std::string>{"yours"}));
    EXPECT_TRUE(telnet_.sends.empty());
    EXPECT_EQ(client_.RemoteHostIP(), "::1");
    web_.receive("\r");
    telnet_.receive("stray");
    EXPECT_EQ(events_.count(Event::Kind::DataArrival), 1) << "only the served transport's data counts";
    EXPECT_EQ(client_.GetData(), "\r");

    // The transport not served may lose its peer without the console being told. Only the same
    // call on web_ counts as the end.
    telnet_.peerCloses();
    EXPECT_EQ(events_.ends(), 0);
    web_.peerCloses();
    EXPECT_EQ(events_.count(Event::Kind::Close), 1);

    // After Close no transport is served, and reading gives empty results instead of throwing.
    client_.Close();
    EXPECT_EQ(client_.served(), nullptr);
    EXPECT_EQ(client_.GetData(), "");
    EXPECT_EQ(client_.bytesWaiting(), 0u);
}

// Each case sets the policy, lets one peer ask and compares the diagnostics line. A peer that is
// turned away is refused on its transport with no event raised, and the hint in the line depends
// on whether networks are already allowed.
TEST_F(ClientSocketControlTest, APeerThePolicyDoesNotServeIsRefusedBeforeTheConsoleHearsOfItAndNamed) {
    struct Case {
        const char* name;
        bool allowRemote;
        std::vector<std::string> networks;
        std::string peer;
        std::string line;  // empty: served
    };
    const Case cases[] = {
        {"LocalServed", false, {}, "127.0.0.1", ""},
        {"LanTurnedAway",
         false,
         {},
         "192.0.2.7",
         "turned away 192.0.2.7: only this computer is served; start with --allow-remote "
         "or --allow-from NETWORK\n"},
        {"OutsideTheAllowedNetworks",
         false,
         {"10.0.0.0/8", "fd00::/8"},
         "192.0.2.7",
         "turned away 192.0.2.7: only this computer and 10.0.0.0/8, fd00::/8 are served; "
         "start with --allow-remote, or add its network to --allow-from\n"},
        {"InAnAllowedNetwork", false, {"192.0.2.0/24"}, "192.0.2.7", ""},
        {"RemoteAllowed", true, {}, "2001:db8::1", ""},
        {"NoAddress",
         false,
         {},
         "",
         "turned away a peer of unknown address: only this computer is served; start with "
         "--allow-remote or --allow-from NETWORK\n"},
    };
    // A new transport ID for each case, 1 to 6, so that the expected "refuse N" can only come from
    // this round's request.
    int32_t theirs = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Network> networks;
        for (const std::string& text : c.networks) {
            networks.push_back(*parseNetwork(text));
        }
        // The same client serves all cases, so policy, events, call log and diagnostics are all
        // set anew. What one case leaves would otherwise be counted in the next.
        policy_.setAllowRemote(c.allowRemote);
        policy_.setAllowedNetworks(networks);
        events_.events.clear();
        telnet_.clearLog();
        diagnostics_.str({});

        telnet_.request(theirs, c.peer);
        if (c.line.empty()) {
            EXPECT_EQ(events_.requests().size(), 1u);
            EXPECT_TRUE(telnet_.calls.empty());
            EXPECT_EQ(diagnostics_.str(), "");
            // A served request is still waiting here. The test refuses it itself, so both branches
            // end with the same single call on the transport and leave no request behind for the
            // next case.
            client_.refuse(events_.requests()[0]);
        } else {
            EXPECT_TRUE(events_.events.empty()) << "the console never hears of it";
            EXPECT_EQ(diagnostics_.str(), c.line);
        }
        EXPECT_EQ(telnet_.calls, (Calls{"refuse " + std::to_string(theirs)})) << "nothing sent, still listening";
        EXPECT_TRUE(telnet_.sends.empty());
        EXPECT_TRUE(telnet_.listening);
        ++theirs;
    }
}

// Transports listen in the order they were given. When web_ fails, telnet_, which already listens,
// is closed again, and the caller gets the failing transport's words.
TEST_F(ClientSocketControlTest, EveryTransportListensOrNoneDoesAndTheFirstFailureSaysWhy) {
    // SetUp left both listening; closing first makes the next Listen start from nothing.
    client_.Close();
    telnet_.clearLog();
    web_.clearLog();
    web_.listenFailure = "Address already in use";
    EXPECT_EQ(client_.Listen(), std::optional<std::string>("Address already in use"));
    EXPECT_EQ(telnet_.calls, (Calls{"Listen", "Close"}));
    EXPECT_FALSE(telnet_.listening);

    web_.listenFailure.reset();
    EXPECT_EQ(client_.Listen(), std::nullopt);
    EXPECT_TRUE(telnet_.listening);
    EXPECT_TRUE(web_.listening);

    // The port goes to both transports alike.
    client_.setLocalPort(2323);
    EXPECT_EQ(telnet_.calls.back(), "setLocalPort 2323");
    EXPECT_EQ(web_.calls.back(), "setLocalPort 2323");
}

// Wrong calls throw before any transport is touched: an empty transport list, a null transport,
// Listen without a handler, a null handler, and request IDs that were never handed out.
TEST(ClientSocketControlCallerErrors, AreRefusedBeforeAnythingHappens) {
    PeerPolicy policy;
    std::ostringstream diagnostics;
    EXPECT_THROW(ClientSocketControl({}, policy, diagnostics), std::invalid_argument);
    EXPECT_THROW(ClientSocketControl({nullptr}, policy, diagnostics), std::invalid_argument);

    FakeSocket transport;
    ClientSocketControl client({&transport}, policy, diagnostics);
    EXPECT_THROW(client.Listen(), std::logic_error) << "no handler yet";
    EXPECT_THROW(client.setEvents(nullptr), std::invalid_argument);
    EXPECT_THROW(client.Accept(1), std::invalid_argument);
    EXPECT_THROW(client.refuse(1), std::invalid_argument);
    EXPECT_THROW(client.requestHostIP(1), std::invalid_argument);
    // Compared before the Close below, which is passed on to transports and would be recorded.
    // After it only the sends are checked.
    EXPECT_TRUE(transport.calls.empty());
    // Harmless while nobody is served.
    client.Close();
    client.SendData("x");
    EXPECT_EQ(client.GetData(), "");
    EXPECT_EQ(client.RemoteHostIP(), "");
    EXPECT_TRUE(transport.sends.empty());
}

}  // namespace
}  // namespace velmora::net
