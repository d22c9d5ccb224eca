// The board on a real mosquitto broker: the link over libmosquitto, driven
// by this test's event loop, with the simulated board behind it.

#include "console/Console.h"
#include "tests/console/FakeSocket.h"
#include "tests/mqtt/Broker.h"
#include "tests/mqtt/Velmora.h"
#include "app/CommandLine.h"
#include "app/MqttSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::Broker;
using testing::countLines;
using testing::Received;
using testing::spinUntil;
using testing::TestClient;
using testing::Velmora;

// Each test starts a broker of its own and one or more Velmora objects, which join the real link
// to a simulated board inside the test process. The event loop and the TestClients advance while
// spinUntil runs, so a wait has to go through it and name each client whose messages it depends
// on. What the board did is read from it directly, and what it announced is read back through the
// broker.
class BrokerTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so no Broker is constructed on a machine
    // without the tools.
    void SetUp() override {
        if (!testing::brokerToolsInstalled()) {
            GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
        }
    }

    // Everything retained under `filter`, as a fresh subscriber gets it.
    std::map<std::string, std::string> retained(const Broker& broker, const std::string& filter, std::size_t expected) {
        // The counter gives each watcher of a test its own client id: watcher-1, watcher-2 and so
        // on. A broker drops the older of two connections that share an id.
        TestClient client(broker, "watcher-" + std::to_string(++watchers_));
        client.subscribe(filter);
        // The result is left unchecked on purpose: when fewer messages than expected come in time,
        // the map is merely smaller and the caller's comparison reports it. The sentinel below
        // catches the opposite case, more messages than expected.
        spinUntil([&] { return client.received.size() >= expected; }, 5s, client);
        // Nothing more is on its way once a message published after the
        // subscription is back: the broker sends what a subscription finds
        // retained before it goes on to the next packet.
        const std::string sentinel = "velmora-test/sentinel";
        // The subscription goes out before the publish, so the sentinel comes back to this same
        // client. It is not retained, and so leaves nothing in the broker for a later call to
        // find.
        client.subscribe(sentinel);
        client.publish(sentinel, "");
        spinUntil([&] { return client.last(sentinel).has_value(); }, 5s, client);
        std::map<std::string, std::string> all;
        for (const Received& message : client.received) {
            if (message.topic == sentinel) {
                continue;
            }
            // A message the board publishes while the watcher is subscribed can arrive live,
            // without the flag, and fail here. Let the board finish its changes before calling
            // this.
            EXPECT_TRUE(message.retained) << message.topic;
            // Keyed by topic, so the size that callers compare counts distinct topics, and a later
            // payload on a topic replaces an earlier one.
            all[message.topic] = message.payload;
        }
        return all;
    }

    // Starts at zero for each test, since googletest builds a new fixture object for each; the
    // brokers are separate too, so ids may repeat between tests.
    int watchers_ = 0;
};

// Sixteen chips, each with one health state and one health entity. They enter both sums below,
// which come to 134 states and 133 entities.
constexpr std::size_t kChips = 8 + 4 + 4;  // expanders, DACs, converters: their health
// availability, relays, DACs, outputs, inputs, chips, console
constexpr std::size_t kStates = 1 + 64 + 32 + 4 + 16 + kChips + 1;
// One less than kStates, because availability is a state topic without an entity of its own. Tests
// pass this both as the number to wait for and as the exact number to find.
constexpr std::size_t kEntities = 64 + 32 + 4 + 16 + 1 + kChips;

// The keys Home Assistant's MQTT discovery schemas accept, in full (none
// abbreviated): those of every entity, and each platform's own.
const std::set<std::string> kEveryEntitysKeys = {
    "availability",
    "availability_mode",
    "availability_template",
    "availability_topic",
    "payload_available",
    "payload_not_available",
    "device",
    "origin",
    "enabled_by_default",
    "entity_category",
    "entity_picture",
    "icon",
    "json_attributes_topic",
    "json_attributes_template",
    "name",
    "object_id",
    "unique_id",
    "qos",
    "encoding",
};
// Keyed by the platform name as it stands in the discovery topic. The test reads it with at(),
// which throws on an unknown platform, so a new kind needs an entry here as well as in the test's
// list of required keys.
const std::map<std::string, std::set<std::string>> kPlatformKeys = {
    {"switch",
     {"command_topic", "command_template", "state_topic", "value_template", "payload_on", "payload_off", "state_on",
      "state_off", "optimistic", "retain", "device_class"}},
    {"binary_sensor",
     {"state_topic", "value_template", "payload_on", "payload_off", "device_class", "expire_after", "force_update",
      "off_delay"}},
    {"number",
     {"command_topic", "command_template", "state_topic", "value_template", "min", "max", "step", "mode", "optimistic",
      "retain", "device_class", "unit_of_measurement", "payload_reset"}},
    {"sensor",
     {"state_topic", "value_template", "device_class", "state_class", "unit_of_measurement", "expire_after",
      "force_update", "last_reset_value_template", "suggested_display_precision", "options"}},
};
const std::set<std::string> kDeviceKeys = {"identifiers",   "connections",    "manufacturer",      "model",
                                           "model_id",      "name",           "hw_version",        "sw_version",
                                           "serial_number", "suggested_area", "configuration_url", "via_device"};
const std::set<std::string> kOriginKeys = {"name", "sw_version", "support_url"};
// The device classes used, where each platform has them (a voltage class
// would need volts; the board's levels are raw codes).
const std::map<std::string, std::set<std::string>> kDeviceClasses = {
    {"binary_sensor", {"occupancy", "problem"}},
};

// Reads all retained configs back from the broker and checks each in both directions: the required
// keys are there, and no key is outside the accepted sets. The kinds are counted along the way and
// compared at the end.
TEST_F(BrokerTest, DiscoveryConfigsCarryTheKeysHomeAssistantRequiresPerEntityKind) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));

    const auto configs = retained(broker, "homeassistant/#", kEntities);
    ASSERT_EQ(configs.size(), kEntities);
    const std::map<std::string, std::vector<std::string>> required = {
        {"switch", {"command_topic", "state_topic", "payload_on", "payload_off"}},
        {"binary_sensor", {"state_topic", "payload_on", "payload_off"}},
        {"number", {"command_topic", "state_topic", "min", "max", "step"}},
        {"sensor", {"state_topic"}},
    };
    const std::vector<std::string> everyEntity = {"name", "unique_id", "device", "availability_topic"};
    std::map<std::string, int> kinds;
    std::set<std::string> uniqueIds;
    for (const auto& [topic, payload] : configs) {
        SCOPED_TRACE(topic);
        // The prefix is 14 characters long, so the search for the next slash begins just behind
        // it. In homeassistant/switch/x/config that slash is at 20, and the 6 characters from 14
        // on give "switch".
        const std::string kind = topic.substr(std::string("homeassistant/").size(),
                                              topic.find('/', 14) - std::string("homeassistant/").size());
        // An assertion rather than an expectation, because the at(kind) lookups further down would
        // throw for a kind that is not listed.
        ASSERT_TRUE(required.count(kind)) << kind;
        ++kinds[kind];
        EXPECT_EQ(topic.substr(topic.size() - 7), "/config");
        // A payload that is not valid JSON turns into an empty object here, so it shows up as
        // missing keys below.
        const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        for (const auto& keys : {required.at(kind), everyEntity}) {
            for (const std::string& key : keys) {
                EXPECT_TRUE(config.contains(QString::fromStdString(key))) << key;
            }
        }
        // insert() reports false for an id that is already in the set. A missing unique_id reads
        // as an empty string, so two configs without one collide as well.
        EXPECT_TRUE(uniqueIds.insert(config["unique_id"].toString().toStdString()).second) << "unique_id twice";
        EXPECT_EQ(config["availability_topic"].toString(), "velmora/velmora-test-sim/availability");
        const QJsonObject device = config["device"].toObject();
        EXPECT_EQ(device["identifiers"].toArray().first().toString(), "velmora-test-sim");
        for (const char* key : {"name", "model", "sw_version"}) {
            EXPECT_FALSE(device[key].toString().isEmpty()) << key;
        }
        if (config.contains("command_topic")) {
            // The default of true makes a missing or non-boolean retain fail too: the config has
            // to say false outright. A command kept by the broker would be delivered again at a
            // later subscription.
            EXPECT_FALSE(config["retain"].toBool(true)) << "Home Assistant must not retain commands";
        }

        // Nothing a schema refuses: every key known to the platform, and the
        // values of the ones that take a choice.
        for (const QString& key : config.keys()) {
            // A key passes if it is common to all entities or belongs to this platform. A number's
            // "min" is thus refused on a switch.
            EXPECT_TRUE(kEveryEntitysKeys.count(key.toStdString()) || kPlatformKeys.at(kind).count(key.toStdString()))
                << kind << " takes no key " << key.toStdString();
        }
        for (const QString& key : device.keys()) {
            EXPECT_TRUE(kDeviceKeys.count(key.toStdString())) << "device: " << key.toStdString();
        }
        const QJsonObject origin = config["origin"].toObject();
        EXPECT_EQ(origin["name"].toString(), "Velmora") << "every config names the application";
        // Both blocks have to name the same version; that it is not empty was checked on the
        // device block above.
        EXPECT_EQ(origin["sw_version"].toString(), device["sw_version"].toString());
        for (const QString& key : origin.keys()) {
            EXPECT_TRUE(kOriginKeys.count(key.toStdString())) << "origin: " << key.toStdString();
        }
        if (config.contains("entity_category")) {
            // "config" is refused for sensors and binary sensors; nothing here configures the board.
            EXPECT_EQ(config["entity_category"].toString(), "diagnostic");
        }
        if (config.contains("enabled_by_default")) {
            EXPECT_TRUE(config["enabled_by_default"].isBool());
        }
        if (config.contains("icon")) {
            EXPECT_TRUE(config["icon"].toString().startsWith("mdi:")) << config["icon"].toString().toStdString();
        }
        if (config.contains("device_class")) {
            // kDeviceClasses lists binary_sensor alone, so a device class on a switch, number or
            // sensor ends the test here, before at() could throw.
            ASSERT_TRUE(kDeviceClasses.count(kind)) << kind << " has no device class here";
            EXPECT_TRUE(kDeviceClasses.at(kind).count(config["device_class"].toString().toStdString()))
                << config["device_class"].toString().toStdString();
        }
        for (const char* url : {"configuration_url", "support_url"}) {
            for (const QJsonObject& block : {device, origin}) {
                if (block.contains(url)) {
                    EXPECT_TRUE(block[url].toString().startsWith("http")) << url;
                }
            }
        }
    }
    // The 64 relays are split: 48 are switches, and the other 16 are binary sensors together with
    // the 16 chips and the console, which makes 33. The 32 DACs and 4 outputs are the 36 numbers,
    // and the inputs are the 16 sensors. The sum is kEntities, 133.
    EXPECT_EQ(kinds,
              (std::map<std::string, int>{{"switch", 48}, {"binary_sensor", 33}, {"number", 36}, {"sensor", 16}}));
}

// Follows one command all the way: from the broker to the bytes on the bus, back as a state to a
// connected client, and then to a client that subscribes afterwards.
TEST_F(BrokerTest, ASetCommandSwitchesTheChannelOnTheBusAndItsStateIsRetained) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    TestClient home(broker, "home-assistant");
    home.subscribe(velmora.topic("relay/20/state"));
    // The initial state has to be in before the command goes out: the wait after it dereferences
    // last() without asking whether there is a message.
    ASSERT_TRUE(spinUntil([&] { return home.last(velmora.topic("relay/20/state")).has_value(); }, 3s, home));
    // Drops the start-up traffic from the log, so that the single transaction counted below is the
    // command's.
    velmora.board.clearLog();

    home.publish(velmora.topic("relay/20/set"), "ON");
    ASSERT_TRUE(spinUntil([&] { return home.last(velmora.topic("relay/20/state"))->payload == "ON"; }, 3s, home));
    EXPECT_TRUE(velmora.board.relayOn(20));
    ASSERT_EQ(velmora.board.transactions().size(), 1u);
    // The expander at 0x74 drives channels 17 to 24, and channel 20 is its fourth, bit 3. A
    // channel is on when its bit is 0, so 0xF7, binary 11110111, means channel 20 on and its seven
    // neighbours off.
    EXPECT_EQ(velmora.board.transactions()[0].address.value, 0x74);
    EXPECT_EQ(velmora.board.transactions()[0].bytes.at(0).value, 0xF7);

    // The client above heard the change as it happened. This new subscriber proves that the broker
    // kept it.
    const auto states = retained(broker, velmora.topic("relay/20/state"), 1);
    EXPECT_EQ(states.at(velmora.topic("relay/20/state")), "ON");
}

// MQTT and a console client share one board. When the console client leaves, its channels are
// reset, and the bus log and the board's outputs show that the values set over MQTT were left
// alone.
TEST_F(BrokerTest, AConsoleClientLeavingWritesNothingToWhatMqttSet) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    velmora::testing::FakeSocket socket;
    std::ostringstream consoleDiagnostics;
    // The console works on the same hardware object as the bridge, so a channel it switches also
    // appears as an MQTT state.
    console::Console console(socket, velmora.hardware, 23, consoleDiagnostics);
    // Through this watcher the bridge learns whom the console serves; the "console" topic at the
    // end of the test depends on it.
    console.addWatcher(velmora.bridge->consoleWatcher());
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    TestClient home(broker, "home-assistant");
    home.subscribe(velmora.topic("#"));
    home.publish(velmora.topic("relay/20/set"), "ON");
    home.publish(velmora.topic("dac/5/set"), "42");
    home.publish(velmora.topic("analog-out/2/set"), "200");
    // Compares the newest payload on the topic. The client subscribes to everything below the
    // board's prefix, its own set commands included, so the state topics have to be named in full.
    auto heard = [&](const std::string& topic, const std::string& payload) {
        const auto last = home.last(velmora.topic(topic));
        return last && last->payload == payload;
    };
    // The DAC command was published between these two, so it has arrived once the later one has
    // taken effect. Its value is checked on the board at the end.
    ASSERT_TRUE(spinUntil([&] { return heard("relay/20/state", "ON") && heard("analog-out/2", "200"); }, 3s, home));

    velmora.peer = "127.0.0.1";
    socket.request(1, "127.0.0.1");
    socket.receive("\r");  // the console's client switches channel 1 on
    ASSERT_TRUE(velmora.board.relayOn(1));
    ASSERT_TRUE(spinUntil([&] { return heard("relay/1/state", "ON"); }, 3s, home));
    // Cleared after the console has switched channel 1 and before its client leaves, so the log
    // below holds just what the leaving causes.
    velmora.board.clearLog();
    velmora.peer.clear();
    // The bus work of the reset happens inside this call: the log and relay 1 are checked right
    // after it, with no turn of the event loop between.
    socket.peerCloses();

    for (const auto& transaction : velmora.board.transactions()) {
        const int address = transaction.address.value;
        // 0x70 and 0x72 are the expanders of channels 1 to 16, the console's. Reads are allowed at
        // other addresses, but the next check rules out even a read of 0x90 to 0x97.
        EXPECT_TRUE(transaction.isRead() || address == 0x70 || address == 0x72)
            << "a write to " << std::hex << address << " in the restart";
        EXPECT_FALSE(address >= 0x90 && address <= 0x97) << "the converters are MQTT's";
    }
    EXPECT_FALSE(velmora.board.relayOn(1)) << "the console's channels go off as ever";
    EXPECT_TRUE(velmora.board.relayOn(20));
    // Topics count from 1 and the simulated board from 0: dac/5 is output 4 of the first DAC chip,
    // and analog-out/2 is analog output 1.
    EXPECT_EQ(velmora.board.dacOutput(0, 4), 42);
    EXPECT_EQ(velmora.board.analogOutput(1), 200);
    ASSERT_TRUE(spinUntil([&] { return heard("relay/1/state", "OFF"); }, 3s, home));
    EXPECT_TRUE(heard("relay/20/state", "ON"));
    // The relays are the hardware's to tell, whom the console serves the
    // console's: no order between the two.
    spinUntil(
        [&] {
            // A search in the raw text is enough to end the wait; the state field itself is
            // compared after parsing. A timeout is not checked here, so the assertions below
            // report it.
            const auto last = home.last(velmora.topic("console"));
            return last && last->payload.find("OFF") != std::string::npos;
        },
        3s, home);
    ASSERT_TRUE(home.last(velmora.topic("console")));
    const QJsonObject consoleState =
        QJsonDocument::fromJson(QByteArray::fromStdString(home.last(velmora.topic("console"))->payload)).object();
    EXPECT_EQ(consoleState["state"].toString(), "OFF");
}

// The restarted broker holds nothing from before, so whatever a new subscriber finds retained must
// have been published again after the reconnection.
TEST_F(BrokerTest, AfterTheBrokerComesBackAvailabilityIsOnlineAndEveryStateIsPublishedAgain) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    {
        // The inner scope disconnects this client before the broker is stopped.
        TestClient home(broker, "home-assistant");
        home.publish(velmora.topic("relay/33/set"), "ON");
        ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(33); }, 3s, home));
    }
    broker.stop();
    // The loss has to be noticed before the broker returns; otherwise the wait for connected()
    // below could be met by the old connection.
    ASSERT_TRUE(spinUntil([&] { return !velmora.bridge->connected(); }, 5s));
    EXPECT_TRUE(velmora.board.relayOn(33)) << "relays keep their state";
    broker.start();  // remembers nothing
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 10s));

    // Availability and all 133 other states have to be back, not just the one that had changed.
    const auto states = retained(broker, velmora.topic("#"), kStates);
    EXPECT_EQ(states.size(), kStates);
    EXPECT_EQ(states.at(velmora.topic("availability")), "online");
    EXPECT_EQ(states.at(velmora.topic("relay/33/state")), "ON");
    // Channel 34 was not switched in this test, so its OFF shows that unchanged states are sent
    // again too.
    EXPECT_EQ(states.at(velmora.topic("relay/34/state")), "OFF");
    EXPECT_EQ(retained(broker, "homeassistant/#", kEntities).size(), kEntities);
    EXPECT_NE(velmora.diagnostics.str().find("lost the broker"), std::string::npos) << velmora.diagnostics.str();
}

TEST_F(BrokerTest, HomeAssistantStartingGetsADeletedConfigAndAClearedStateBackWithinTheBirthDelay) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    const auto configs = retained(broker, "homeassistant/#", kEntities);
    ASSERT_EQ(configs.size(), kEntities);
    // The first topic in alphabetical order; any config would serve.
    const std::string config = configs.begin()->first;
    const std::string state = velmora.topic("relay/20/state");
    TestClient home(broker, "home-assistant");
    home.subscribe(config);
    home.subscribe(state);
    // Both topics must have a message before the waits below, which dereference last() directly.
    ASSERT_TRUE(spinUntil([&] { return home.last(config) && home.last(state); }, 3s, home));

    // Deleted in Home Assistant, or lost by the broker: empty and retained.
    home.publish(config, "", true);
    // An empty retained payload makes the broker forget what it kept on the topic, and still
    // reaches current subscribers as an empty message.
    home.publish(state, "", true);
    // Seeing the empty payloads first matters: without this wait the old ones would satisfy the
    // next condition at once, before anything had been restored.
    ASSERT_TRUE(
        spinUntil([&] { return home.last(config)->payload.empty() && home.last(state)->payload.empty(); }, 3s, home));
    home.publish("homeassistant/status", "online");
    ASSERT_TRUE(
        spinUntil([&] { return !home.last(config)->payload.empty() && home.last(state)->payload == "OFF"; }, 3s, home));
    // Exactly the text from before, so the restored config describes the same entity.
    EXPECT_EQ(home.last(config)->payload, configs.at(config));
    EXPECT_EQ(retained(broker, "homeassistant/#", kEntities).size(), kEntities);
    EXPECT_EQ(retained(broker, velmora.topic("#"), kStates).size(), kStates);

    // Its going offline asks for nothing, and says nothing.
    home.publish("homeassistant/status", "offline");
    home.publish(velmora.topic("relay/22/set"), "ON");  // behind it, to know it arrived
    ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(22); }, 3s, home));
    // The one line is the connection's: neither the repeated announcement nor the offline message
    // adds another.
    EXPECT_EQ(countLines(velmora.diagnostics.str()), 1u) << velmora.diagnostics.str();  // connected
}

TEST_F(BrokerTest, ARetainedCommandIsIgnored) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    TestClient home(broker, "home-assistant");
    // Same payload and same client as the next command, so the retain flag is what keeps channel
    // 21 off while 22 goes on.
    home.publish(velmora.topic("relay/21/set"), "ON", true);
    home.publish(velmora.topic("relay/22/set"), "ON");  // behind it, to know it arrived
    // The broker passes on one client's messages in order, so once 22 is on, the command for 21
    // has been handled and its absence can be asserted.
    ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(22); }, 3s, home));
    EXPECT_FALSE(velmora.board.relayOn(21));
    EXPECT_EQ(countLines(velmora.diagnostics.str()), 2u) << velmora.diagnostics.str();  // connected, ignored
    EXPECT_NE(velmora.diagnostics.str().find("ignored the retained command on velmora/velmora-test-sim/relay/21/set"),
              std::string::npos)
        << velmora.diagnostics.str();
}

// Sends alternating commands faster than a relay may switch and reads the times of the actual
// writes from the bus log: some commands have to be merged, but the last one must win.
TEST_F(BrokerTest, AHundredCommandsInOneSecondSwitchAtMostTwiceASecondAndEndInTheLast) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    TestClient home(broker, "home-assistant");
    home.subscribe(velmora.topic("relay/30/state"));
    velmora.board.clearLog();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        home.publish(velmora.topic("relay/30/set"), i % 2 == 0 ? "ON" : "OFF");
        // Each wait runs to a point counted from the start, so delays do not add up: the last
        // command, i = 99, goes out about 990 ms in and is an OFF. The waiting also lets the board
        // work on the commands already sent.
        spinUntil([&] { return std::chrono::steady_clock::now() >= start + i * 10ms; }, 1s, home);
    }
    const std::string last = "OFF";
    // Commands arrive in order: with channel 40 on, every one above has
    // arrived, and the merged switch that waits for channel 30 ends in the last.
    home.publish(velmora.topic("relay/40/set"), "ON");
    spinUntil(
        [&] {
            // The published state alone would not do, as it may read OFF between two switches or
            // from the start. Channel 40 shows that all commands are in, and the relay itself
            // shows the merged one is done.
            const auto state = home.last(velmora.topic("relay/30/state"));
            return velmora.board.relayOn(40) && !velmora.board.relayOn(30) && state && state->payload == last;
        },
        3s, home);

    std::vector<std::chrono::nanoseconds> switches;
    for (const auto& transaction : velmora.board.transactions()) {
        // 0x76 is the expander of channels 25 to 32. Channel 40 is on another one, so its write
        // does not count as a switch of channel 30.
        if (!transaction.isRead() && transaction.address.value == 0x76) {
            switches.push_back(transaction.start);
        }
    }
    // At least two, or nothing would have switched on and off again; at most four, for about one
    // second of commands at two a second plus the merged last one.
    ASSERT_GE(switches.size(), 2u);
    EXPECT_LE(switches.size(), 4u);
    for (std::size_t i = 2; i < switches.size(); ++i) {
        // Each write is compared with the one two before it. Writes at 0, 10, 1000 and 1010 ms
        // pass, as both gaps are 1000 ms; a third write at 500 ms would fail.
        EXPECT_GE(switches[i] - switches[i - 2], 1s) << "three switches within one second";
    }
    EXPECT_FALSE(velmora.board.relayOn(30));
    EXPECT_EQ(home.last(velmora.topic("relay/30/state"))->payload, last);
}

TEST_F(BrokerTest, BadPayloadsSwitchNothingAndEachGetsOneLine) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    TestClient home(broker, "home-assistant");
    // Wrong case, other words, an empty and an oversized payload, numbers out of range or not
    // whole, and channels that take no command: relay 3 is the console's, relay 99 is past the
    // last of 64, and DACs count from 1.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"relay/22/set", "on"},
        {"relay/22/set", "1"},
        {"relay/22/set", ""},
        {"relay/22/set", "ON OFF"},
        {"relay/22/set", std::string(5000, 'x')},
        {"dac/3/set", "64"},
        {"dac/3/set", "-1"},
        {"dac/3/set", "2.5"},
        {"analog-out/1/set", "256"},
        {"analog-out/1/set", "ten"},
        {"relay/3/set", "ON"},
        {"relay/99/set", "ON"},
        {"dac/0/set", "1"},
    };
    velmora.board.clearLog();
    for (const auto& [topic, payload] : bad) {
        home.publish(velmora.topic(topic), payload);
    }
    // A good command as the end marker: when channel 64 is on, the thirteen before it have been
    // dealt with, and the checks below need no further wait.
    home.publish(velmora.topic("relay/64/set"), "ON");  // behind them all
    ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(64); }, 3s, home));
    // A refused command does not even write the old value again.
    EXPECT_EQ(velmora.board.transactions().size(), 1u) << "only the good command wrote";
    // Stops at 63, because the marker has switched 64 on.
    for (int channel = 1; channel < 64; ++channel) {
        EXPECT_FALSE(velmora.board.relayOn(channel)) << channel;
    }
    EXPECT_EQ(velmora.board.dacOutput(0, 2), 0);
    EXPECT_EQ(velmora.board.analogOutput(0), 0);
    // Fourteen lines: the connection and one for each of the 13 commands. The five on relay/22 are
    // reported singly, not merged into one.
    EXPECT_EQ(countLines(velmora.diagnostics.str()), 1 + bad.size()) << velmora.diagnostics.str();
}

TEST_F(BrokerTest, AWrongPasswordGivesOneClearLineAndTheRightOneConnects) {
    Broker broker({.password = true});
    Velmora wrong(broker.url(Broker::kUser), "velmora-wrong", "not the password");
    // Three failures, so that the single line below shows the repeats stay silent; after one
    // attempt the count would prove nothing.
    spinUntil([&] { return wrong.failures >= 3; }, 5s);
    EXPECT_FALSE(wrong.bridge->connected());
    EXPECT_EQ(countLines(wrong.diagnostics.str()), 1u) << wrong.diagnostics.str();
    EXPECT_NE(wrong.diagnostics.str().find("refused the login"), std::string::npos) << wrong.diagnostics.str();
    // The password given above is a phrase that can be searched for, so a diagnostic that quoted
    // it would be found here.
    EXPECT_EQ(wrong.diagnostics.str().find("not the password"), std::string::npos) << "never the password";
    EXPECT_NE(wrong.bridge->status().find("not connected"), std::string::npos) << wrong.bridge->status();

    Velmora right(broker.url(Broker::kUser), "velmora-right", Broker::kPassword);
    EXPECT_TRUE(spinUntil([&] { return right.bridge->connected(); }, 5s)) << right.diagnostics.str();
    EXPECT_NE(right.bridge->status().find("MQTT connected"), std::string::npos);
}

TEST_F(BrokerTest, AnUnreachableBrokerGivesOneClearLineAndIsTriedAgainUntilItIsThere) {
    // Chosen before the broker exists, so that the link has an address to fail on and the broker
    // can later be started at that same address.
    const uint16_t port = testing::freeLoopbackPort();
    Velmora velmora("mqtt://127.0.0.1:" + std::to_string(port), "velmora-test-sim");
    spinUntil([&] { return velmora.failures >= 3; }, 5s);
    EXPECT_FALSE(velmora.bridge->connected());
    EXPECT_EQ(countLines(velmora.diagnostics.str()), 1u) << velmora.diagnostics.str();
    EXPECT_NE(velmora.diagnostics.str().find("cannot connect to the broker at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << velmora.diagnostics.str();

    Broker broker({.port = port});  // the next attempt finds it
    // The link is not told that the broker is there; the wait has to outlast the pause before its
    // next attempt.
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 6s)) << velmora.diagnostics.str();
}

TEST_F(BrokerTest, ATlsBrokerConnectsWithItsCaAndNotWithAnother) {
    Broker broker({.tls = true});
    Velmora trusting(broker.url(), "velmora-tls", std::nullopt, broker.caFile().string());
    EXPECT_TRUE(spinUntil([&] { return trusting.bridge->connected(); }, 5s)) << trusting.diagnostics.str();
    // The relay command shows that traffic flows over the encrypted connection, beyond the
    // handshake.
    TestClient home(broker, "home-assistant");
    home.publish(trusting.topic("relay/50/set"), "ON");
    EXPECT_TRUE(spinUntil([&] { return trusting.board.relayOn(50); }, 3s, home));

    // Started for its CA alone: the second link still goes to the first broker, so the CA file is
    // what differs from the link that succeeded.
    Broker other({.tls = true});
    Velmora doubting(broker.url(), "velmora-doubting", std::nullopt, other.caFile().string());
    spinUntil([&] { return doubting.failures >= 3; }, 5s);
    EXPECT_FALSE(doubting.bridge->connected());
    EXPECT_EQ(countLines(doubting.diagnostics.str()), 1u) << doubting.diagnostics.str();
}

TEST_F(BrokerTest, TwoBoardsWithDifferentIdsAreTwoDevicesOnOneBroker) {
    Broker broker;
    Velmora first(broker.url(), "velmora-hall-parport0");
    Velmora second(broker.url(), "velmora-hall-parport1");
    ASSERT_TRUE(spinUntil([&] { return first.bridge->connected() && second.bridge->connected(); }, 5s));
    const auto configs = retained(broker, "homeassistant/#", 2 * kEntities);
    ASSERT_EQ(configs.size(), 2 * kEntities);
    std::map<std::string, int> devices;
    std::set<std::string> uniqueIds;
    for (const auto& [topic, payload] : configs) {
        const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        // Counts configs per device identifier. A config filed under the wrong board shifts the
        // counts even when the total is right.
        ++devices[config["device"].toObject()["identifiers"].toArray().first().toString().toStdString()];
        uniqueIds.insert(config["unique_id"].toString().toStdString());
    }
    EXPECT_EQ(devices, (std::map<std::string, int>{{"velmora-hall-parport0", static_cast<int>(kEntities)},
                                                   {"velmora-hall-parport1", static_cast<int>(kEntities)}}));
    // No id is shared between the boards: 266 configs give 266 ids.
    EXPECT_EQ(uniqueIds.size(), 2 * kEntities);

    TestClient home(broker, "home-assistant");
    home.publish(second.topic("relay/20/set"), "ON");
    ASSERT_TRUE(spinUntil([&] { return second.board.relayOn(20); }, 3s, home));
    EXPECT_FALSE(first.board.relayOn(20));
}

TEST_F(BrokerTest, ASilentExpandersHealthSensorIsOnRetainedAndGoesOffWhenItAnswersAgain) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s));
    const std::string health = velmora.topic("bus/expander/3");
    const auto configs = retained(broker, "homeassistant/#", kEntities);
    const QJsonObject config =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(configs.at("homeassistant/binary_sensor/velmora-test-sim/bus_expander3/config")))
            .object();
    EXPECT_EQ(config["state_topic"].toString().toStdString(), health);
    EXPECT_EQ(config["device_class"].toString(), "problem");
    EXPECT_EQ(config["entity_category"].toString(), "diagnostic");
    EXPECT_EQ(retained(broker, health, 1).at(health), "OFF") << "it answered at the start-up";

    TestClient home(broker, "home-assistant");
    home.subscribe(health);
    // Silence alone is not published. The command below makes the board address this expander and
    // find that it does not answer.
    velmora.board.setDeviceSilent(0x74, true);  // expander 3: channels 17-24
    home.publish(velmora.topic("relay/20/set"), "ON");
    // The subscription first delivers the retained OFF, so the wait is for the payload and not for
    // any message.
    ASSERT_TRUE(spinUntil([&] { return home.last(health) && home.last(health)->payload == "ON"; }, 3s, home));
    EXPECT_FALSE(velmora.board.relayOn(20));
    EXPECT_EQ(retained(broker, health, 1).at(health), "ON") << "a fresh subscriber hears the problem";
    // The neighbouring expander stays without a problem: the report is for the one chip that is
    // silent.
    EXPECT_EQ(retained(broker, velmora.topic("bus/expander/4"), 1).at(velmora.topic("bus/expander/4")), "OFF");

    velmora.board.setDeviceSilent(0x74, false);
    // Another channel of the same expander gives it the chance to answer, and the answered write
    // clears the problem.
    home.publish(velmora.topic("relay/21/set"), "ON");
    ASSERT_TRUE(spinUntil([&] { return home.last(health)->payload == "OFF"; }, 3s, home));
    EXPECT_TRUE(velmora.board.relayOn(21));
}

// A board whose host is called `host` on the machine with `machineId`,
// named as the program names it by default.
Velmora::Adjust onHost(const std::string& host, const std::string& machineId) {
    // Both strings are captured by value, because the function is called after onHost has returned
    // and its arguments may be gone.
    return [host, machineId](MqttSettings& settings) {
        const app::CommandLine line = app::parseCommandLine({"velmora", "--mqtt", "mqtt://localhost"});
        // Runs the program's own naming code, so the tests follow its defaults. The address in the
        // command line is there to be parsed; only the four fields below are taken over, and the
        // link keeps the test broker's address.
        const MqttSettings program = app::bridgeSettings(line.options, app::HostIdentity{host, machineId, {}});
        settings.deviceId = program.deviceId;
        settings.link.clientId = program.link.clientId;
        settings.identityKey = program.identityKey;
        settings.description = program.description;
    };
}

// Three boards run one after another on a single broker, which keeps the retained configs between
// them: one on machine-a as hall, one on machine-a as porch, and one on machine-b as porch. The
// first two have to be one device and the third a new one.
TEST_F(BrokerTest, ABoardWhoseHostIsRenamedStaysTheSameDeviceWithTheSameEntitiesAndTopics) {
    Broker broker;
    std::set<std::string> uniqueIds;
    {
        Velmora hall(broker.url(), "velmora-hall-sim", onHost("hall", "machine-a"));
        TestClient home(broker, "home-assistant");
        home.subscribe("velmora/velmora-hall-sim/availability");  // after every config of the announcement
        ASSERT_TRUE(
            spinUntil([&] { return home.last("velmora/velmora-hall-sim/availability").has_value(); }, 5s, home));
        const auto configs = retained(broker, "homeassistant/#", kEntities);
        ASSERT_EQ(configs.size(), kEntities);
        for (const auto& [topic, payload] : configs) {
            uniqueIds.insert(QJsonDocument::fromJson(QByteArray::fromStdString(payload))
                                 .object()["unique_id"]
                                 .toString()
                                 .toStdString());
        }
        // The set is sorted, so this is the alphabetically first id. It is spelled out in full
        // because Home Assistant knows an entity by its unique_id: another format would make new
        // entities of the old ones.
        EXPECT_EQ(*uniqueIds.begin(), "velmora-hall-sim_analog_in1_0");
        EXPECT_EQ(countLines(hall.diagnostics.str()), 1u) << hall.diagnostics.str();  // connected
    }

    // The same machine and bus, the host renamed porch.
    const std::string porchOnline = "velmora/velmora-porch-sim/availability";
    // Asks for the payload, as the topic may already hold another retained value under that name.
    auto online = [&](TestClient& client) {
        return spinUntil([&] { return client.last(porchOnline) && client.last(porchOnline)->payload == "online"; }, 5s,
                         client);
    };
    std::set<std::string> renamed;
    {
        Velmora porch(broker.url(), "velmora-porch-sim", onHost("porch", "machine-a"));
        TestClient home(broker, "home-assistant");
        home.subscribe(porchOnline);  // after every config of the announcement
        ASSERT_TRUE(online(home)) << porch.diagnostics.str();
        // The settings ask for velmora-porch-sim; the kept id has replaced it for the entities and
        // the command topics.
        EXPECT_EQ(porch.bridge->topics().deviceId(), "velmora-hall-sim");
        const auto configs = retained(broker, "homeassistant/#", kEntities);
        // The configs were written over the old ones, topic for topic. Under a new id there would
        // be 266.
        EXPECT_EQ(configs.size(), kEntities) << "no second device";
        for (const auto& [topic, payload] : configs) {
            const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
            renamed.insert(config["unique_id"].toString().toStdString());
            EXPECT_EQ(config["device"].toObject()["identifiers"].toArray(), QJsonArray{"velmora-hall-sim"});
            EXPECT_EQ(config["device"].toObject()["name"].toString(), "Velmora porch sim") << "the name it has now";
            // A last will is handed over when connecting and stays fixed for that connection, so
            // its topic still carries the name from the settings.
            EXPECT_EQ(config["availability_topic"].toString().toStdString(), porchOnline)
                << "with the last will, under the name it connected as";
        }
        EXPECT_EQ(renamed, uniqueIds);
        EXPECT_NE(porch.diagnostics.str().find("the board goes by velmora-hall-sim"), std::string::npos)
            << porch.diagnostics.str();

        // Automations' topics stay.
        home.publish("velmora/velmora-hall-sim/relay/20/set", "ON");
        ASSERT_TRUE(spinUntil([&] { return porch.board.relayOn(20); }, 3s, home));
    }

    // Another machine called porch is another board.
    Velmora other(broker.url(), "velmora-porch-sim", onHost("porch", "machine-b"));
    TestClient home(broker, "home-assistant");
    home.subscribe(porchOnline);
    ASSERT_TRUE(online(home)) << other.diagnostics.str();
    EXPECT_EQ(other.bridge->topics().deviceId(), "velmora-porch-sim");
    // The 133 configs of the first machine are still retained, and the second adds 133 of its own.
    EXPECT_EQ(retained(broker, "homeassistant/#", 2 * kEntities).size(), 2 * kEntities);
}

TEST_F(BrokerTest, ALoginThatMayNotAskForTheKeptIdLeavesTheBoardItsOwnIdWithinTheWaitAndSaysSo) {
    // Refusing a subscription needs this plugin, so the case cannot be set up without it.
    if (testing::dynamicSecurityPlugin().empty()) {
        GTEST_SKIP() << "needs mosquitto's dynamic security plugin (Debian's mosquitto has it)";
    }
    Broker broker({.deniedSubscriptions = {"velmora/identity/#"}});
    Velmora velmora(broker.url(), "velmora-hall-sim", [](MqttSettings& settings) {
        onHost("hall", "machine-a")(settings);
        // With the subscription refused no answer comes and the whole wait passes, so it is kept
        // short for the test.
        settings.identityWithin = 200ms;
    });
    TestClient home(broker, "home-assistant");
    home.subscribe("velmora/velmora-hall-sim/availability");
    ASSERT_TRUE(spinUntil([&] { return home.last("velmora/velmora-hall-sim/availability").has_value(); }, 5s, home))
        << velmora.diagnostics.str();
    // The refusal costs the board its kept id, not its announcement: all configs are there.
    EXPECT_EQ(retained(broker, "homeassistant/#", kEntities).size(), kEntities);
    const std::string said = velmora.diagnostics.str();
    EXPECT_NE(said.find("refused the subscription to velmora/identity/"), std::string::npos) << said;
    EXPECT_NE(said.find("the broker did not answer on velmora/identity/"), std::string::npos) << said;
    EXPECT_EQ(countLines(said), 3u) << said;  // connected, refused, going by its own id
}

}  // namespace
}  // namespace velmora::mqtt
