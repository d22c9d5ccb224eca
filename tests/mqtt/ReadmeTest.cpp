// The README's MQTT examples on a real mosquitto, as a person copies them:
// its ACL for the broker's acl_file, and its mosquitto_pub and mosquitto_sub
// lines.

#include "tests/mqtt/Broker.h"
#include "tests/mqtt/Velmora.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::Broker;
using testing::spinUntil;
using testing::TestClient;
using testing::Velmora;

std::string readme() {
    std::ifstream in(VELMORA_README);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The README's fenced block that begins with `firstLine`, without its fences.
std::string block(const std::string& firstLine) {
    const std::string text = readme();
    const auto begin = text.find("```\n" + firstLine + "\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find("\n```", begin + 4);
    return text.substr(begin + 4, end - begin - 4 + 1);
}

// The README's line that begins with `start`.
std::string line(const std::string& start) {
    const std::string text = readme();
    const auto begin = text.find("\n" + start);
    return begin == std::string::npos ? std::string() : text.substr(begin + 1, text.find('\n', begin + 1) - begin - 1);
}

class ReadmeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::brokerToolsInstalled() || std::system("command -v mosquitto_pub >/dev/null") != 0) {
            GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
        }
    }
};

std::set<std::string> topicsOf(const TestClient& client) {
    std::set<std::string> topics;
    for (const auto& message : client.received) {
        topics.insert(message.topic);
    }
    return topics;
}

TEST_F(ReadmeTest, TheAclLetsVelmoraPublishAllItPublishesAndReadCommandsAndOnlyHomeAssistantWriteThem) {
    const std::string acl = block("user velmora");
    ASSERT_FALSE(acl.empty()) << "no ACL in the README";
    Broker open;
    Broker guarded({.password = true, .acl = acl});
    // What the board publishes at a connection, on a broker with no ACL and on one with the README's.
    TestClient everything(open, "watcher");
    TestClient home(guarded, "home-assistant", Broker::kHomeAssistant);
    for (TestClient* watcher : {&everything, &home}) {
        watcher->subscribe("velmora/#");
        watcher->subscribe("homeassistant/#");
    }
    const std::string id = "velmora-acl";
    Velmora reference(open.url(), id);
    Velmora velmora(guarded.url(Broker::kUser), id, Broker::kPassword);
    const std::string console = "velmora/" + id + "/console";
    ASSERT_TRUE(spinUntil([&] { return everything.last(console).has_value(); }, 10s, everything, home))
        << reference.diagnostics.str();
    // Anything after the console's state, and the other board's states.
    spinUntil([] { return false; }, 300ms, everything, home);
    const std::set<std::string> published = topicsOf(everything);
    std::vector<std::string> kept;  // from Home Assistant by the ACL
    std::ranges::set_difference(published, topicsOf(home), std::back_inserter(kept));
    EXPECT_EQ(kept, std::vector<std::string>{}) << "Velmora may not publish these under the README's ACL";
    EXPECT_GT(published.size(), 100u);

    home.publish(velmora.topic("relay/20/set"), "ON");
    ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(20); }, 3s, home)) << "Velmora reads the commands";
    EXPECT_TRUE(spinUntil(
        [&] {
            const auto state = home.last(velmora.topic("relay/20/state"));
            return state && state->payload == "ON";
        },
        3s, home));

    // Acknowledged, it has been passed on or dropped before the next command is taken.
    TestClient intruder(guarded, "intruder", Broker::kUser);
    intruder.publishAcknowledged(velmora.topic("relay/21/set"), "ON");
    home.publish(velmora.topic("relay/22/set"), "ON");
    ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(22); }, 3s, home, intruder));
    EXPECT_FALSE(velmora.board.relayOn(21)) << "Velmora's login may not write a command";

    // Velmora reads Home Assistant's start, and answers it.
    const auto availabilities = [&] {
        std::size_t count = 0;
        for (const auto& message : home.received) {
            count += message.topic == velmora.topic("availability") ? 1 : 0;
        }
        return count;
    };
    const std::size_t before = availabilities();
    home.publish("homeassistant/status", "online");
    EXPECT_TRUE(spinUntil([&] { return availabilities() > before; }, 3s, home));
}

TEST_F(ReadmeTest, ItsMosquittoPubLineSwitchesRelay20AndItsMosquittoSubLineShowsThatState) {
    Broker broker;
    const std::string at = "-h 127.0.0.1 -p " + std::to_string(broker.port());
    const auto onBroker = [&](std::string command) {
        return command.replace(command.find("-h localhost"), std::string("-h localhost").size(), at);
    };
    const std::string publish = line("mosquitto_pub -h localhost");
    const std::string watch = line("mosquitto_sub -h localhost");
    ASSERT_NE(publish.find("relay/20/set"), std::string::npos) << publish;
    ASSERT_NE(watch.find("-v"), std::string::npos) << watch;
    Velmora velmora(broker.url(), "velmora-myhost-sim");  // the board the README names
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();

    ASSERT_EQ(std::system(onBroker(publish).c_str()), 0) << onBroker(publish);
    EXPECT_TRUE(spinUntil([&] { return velmora.board.relayOn(20); }, 3s)) << velmora.diagnostics.str();
    spinUntil([] { return false; }, 100ms);  // its state out

    const std::string shown = (broker.dir() / "shown").string();
    std::system((onBroker(watch) + " --retained-only -W 1 2>/dev/null >" + shown).c_str());
    std::ifstream in(shown);
    const std::string states(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(states.find("velmora/velmora-myhost-sim/relay/20/state ON\n"), std::string::npos) << states;
    EXPECT_NE(states.find("velmora/velmora-myhost-sim/relay/21/state OFF\n"), std::string::npos) << states;
    EXPECT_NE(states.find("velmora/velmora-myhost-sim/availability online\n"), std::string::npos) << states;
}

}  // namespace
}  // namespace velmora::mqtt
