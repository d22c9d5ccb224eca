// The link's trouble on a real mosquitto broker: what it says when the broker
// will not take a packet or a subscription, how a library's text reads in
// its lines, and the libmosquitto 2.0.11 faults it works around. A test
// marked with a workaround fails with that workaround taken out; the one
// for connect_async at every attempt is in MqttProgramTest (a broker name
// whose first address cannot be reached).

#include "tests/mqtt/Broker.h"
#include "tests/mqtt/Velmora.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::Broker;
using testing::countLines;
using testing::spinUntil;
using testing::TestClient;
using testing::Velmora;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::brokerToolsInstalled()) {
            GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
        }
    }
};

bool says(const Velmora& velmora, const std::string& what) {
    return velmora.diagnostics.str().find(what) != std::string::npos;
}

// SSL_CERT_DIR for one test: where OpenSSL, and so Velmora, finds the system's CAs.
class SystemCas {
public:
    explicit SystemCas(const std::filesystem::path& folder) { ::setenv("SSL_CERT_DIR", folder.c_str(), 1); }
    ~SystemCas() { ::unsetenv("SSL_CERT_DIR"); }
    SystemCas(const SystemCas&) = delete;
    SystemCas& operator=(const SystemCas&) = delete;
};

TEST_F(LinkTest, PublishesTheBrokerRefusesAsTooLargeAreOneLineThatSaysWhatToRaise) {
    // Every discovery config is larger; states and commands are not.
    Broker broker({.maxPacketSize = 256});
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    TestClient home(broker, "home-assistant");
    home.publish(velmora.topic("relay/20/set"), "ON");
    ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(20); }, 3s, home)) << velmora.diagnostics.str();

    const std::string said = velmora.diagnostics.str();
    EXPECT_EQ(countLines(said), 2u) << said;  // connected, one for all the configs
    EXPECT_TRUE(says(velmora, "mqtt: cannot publish homeassistant/")) << said;
    EXPECT_TRUE(says(velmora, "raise max_packet_size in the broker's configuration")) << said;
}

TEST_F(LinkTest, ASubscriptionTheBrokerRefusesIsOneLineNamingItsFilterAndTheAcl) {
    if (testing::dynamicSecurityPlugin().empty()) {
        GTEST_SKIP() << "needs mosquitto's dynamic security plugin (Debian's mosquitto has it)";
    }
    Broker broker({.deniedSubscriptions = {"velmora/+/relay/+/set"}});
    Velmora velmora(broker.url(), "velmora-test-sim");
    std::optional<TestClient> home;
    // Subscriptions are answered in turn: with the DAC's command carried out,
    // the relays' subscription has had its answer.
    auto commandArrives = [&](int16_t level) {
        home.reset();
        home.emplace(broker, "home-assistant");
        home->publish(velmora.topic("dac/3/set"), std::to_string(level));
        return spinUntil([&] { return velmora.hardware.converters().DacValue(3) == level; }, 3s, *home);
    };
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    ASSERT_TRUE(commandArrives(1)) << velmora.diagnostics.str();
    broker.stop();
    ASSERT_TRUE(spinUntil([&] { return !velmora.bridge->connected(); }, 5s));
    broker.start();
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    ASSERT_TRUE(commandArrives(2)) << velmora.diagnostics.str();

    const std::string said = velmora.diagnostics.str();
    EXPECT_EQ(countLines(said), 4u) << said;  // connected, refused, lost, connected: said once
    EXPECT_TRUE(says(velmora,
                     "mqtt: the broker refused the subscription to velmora/velmora-test-sim/relay/+/set "
                     "(Not authorized): no command on it arrives; check the broker's ACL for the topic "
                     "(see the mosquitto ACL example in the README)"))
        << said;
}

TEST_F(LinkTest, NoLineDoublesAPeriodWhereALibrarysTextMeetsOurs) {
    Broker broker({.password = true});
    Velmora wrong(broker.url(Broker::kUser), "velmora-wrong", "not the password");
    Velmora lost(broker.url(Broker::kUser), "velmora-lost", Broker::kPassword);
    ASSERT_TRUE(spinUntil([&] { return lost.bridge->connected() && wrong.failures >= 1; }, 5s));
    broker.stop();
    ASSERT_TRUE(spinUntil([&] { return lost.failures >= 3; }, 5s));

    for (const Velmora* velmora : {&wrong, &lost}) {
        const std::string said = velmora->diagnostics.str();
        EXPECT_GE(countLines(said), 2u) << said;
        for (const char* doubled : {".;", ".:", ".)", "..", ". ("}) {
            EXPECT_EQ(said.find(doubled), std::string::npos) << doubled << " in\n" << said;
        }
    }
}

// Workaround: the system's CAs as a folder.
TEST_F(LinkTest, WithTheSystemsCasABrokerThatRestartsIsConnectedAgain) {
    Broker broker({.tls = true});
    const SystemCas systemCas(broker.caDirectory());
    Velmora velmora(broker.url(), "velmora-tls");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    broker.stop();
    ASSERT_TRUE(spinUntil([&] { return velmora.failures >= 2; }, 5s));
    broker.start();
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
}

// A handshake that failed does not spoil the next attempt.
TEST_F(LinkTest, ATlsAttemptThatFailsIsFollowedByOneThatSucceeds) {
    Broker broker({.tls = true});
    broker.stop();
    // Another broker's certificate on its port, until the broker is back.
    auto impostor = std::make_unique<Broker>(Broker::Options{.tls = true, .port = broker.port()});
    Velmora velmora(broker.url(), "velmora-tls", std::nullopt, broker.caFile().string());
    ASSERT_TRUE(spinUntil([&] { return velmora.failures >= 2; }, 5s)) << velmora.diagnostics.str();
    EXPECT_FALSE(velmora.bridge->connected());
    impostor.reset();
    broker.start();
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
}

// Workaround: the POLLHUP probe, for a refused TLS attempt ...
TEST_F(LinkTest, ATlsBrokerThatIsDownAtFirstIsConnectedOnceItIsUp) {
    Broker broker({.tls = true});
    broker.stop();
    Velmora velmora(broker.url(), "velmora-tls", std::nullopt, broker.caFile().string());
    ASSERT_TRUE(spinUntil([&] { return velmora.failures >= 2; }, 5s)) << velmora.diagnostics.str();
    broker.start();
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
}

// ... and for mqtts:// at a plain broker, which closes at once.
TEST_F(LinkTest, MqttsAtAPlainBrokerIsSaidOnceAskingForTheRightSchemeAndIsTriedAgain) {
    Broker broker;
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());
    Velmora velmora(url, "velmora-tls");
    EXPECT_TRUE(spinUntil([&] { return velmora.failures >= 5; }, 5s)) << velmora.diagnostics.str();
    EXPECT_FALSE(velmora.bridge->connected());
    const std::string said = velmora.diagnostics.str();
    EXPECT_TRUE(says(velmora, "does the broker speak TLS for mqtts:// and plain MQTT for mqtt://?")) << said;
    // An attempt may also end in the library's own "A TLS error occurred":
    // each reason is said once, however the attempts alternate.
    std::set<std::string> lines;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(lines.insert(line).second) << "said again: " << line;
    }
}

TEST_F(LinkTest, TwoBoardsWithOneIdAreToldOnceThatAnotherClientMayUseItAndNamedTheOption) {
    Broker broker;
    // Dropped within a few of its 80 ms waits, where a connection of 500 ms holds.
    const RetrySchedule quick{10ms, 80ms, 500ms};
    std::optional<Velmora> boards[2];
    for (auto& board : boards) {
        board.emplace(broker.url(), "velmora-twice", std::nullopt, std::nullopt, quick);
    }
    const std::string hint = "another client may be using the id velmora-twice; give each board its own with --mqtt-id";
    ASSERT_TRUE(spinUntil([&] { return says(*boards[0], hint) || says(*boards[1], hint); }, 30s))
        << boards[0]->diagnostics.str() << boards[1]->diagnostics.str();
    // Long enough for more drops than the hint needs.
    spinUntil([] { return false; }, 400ms);
    for (const auto& board : boards) {
        const std::string said = board->diagnostics.str();
        std::size_t hints = 0;
        for (auto at = said.find(hint); at != std::string::npos; at = said.find(hint, at + 1)) {
            ++hints;
        }
        EXPECT_LE(hints, 1u) << said;
        if (hints == 1) {
            const std::string after = said.substr(said.find('\n', said.find(hint)) + 1);
            EXPECT_EQ(after, "") << "connected and lost are not said again at every drop";
        }
    }

    // The other board gone, the one told says when its connection holds.
    const std::size_t told = says(*boards[0], hint) ? 0 : 1;
    boards[1 - told].reset();
    Velmora& left = *boards[told];
    EXPECT_TRUE(
        spinUntil([&] { return says(left, "as velmora-twice for 500 ms now: nothing else drops it any more"); }, 10s))
        << left.diagnostics.str();
}

}  // namespace
}  // namespace velmora::mqtt
