// What each discovery config tells Home Assistant beyond its topics: the
// application, the device's link, and how each entity is shown.

#include "mqtt/DeviceIdentity.h"
#include "mqtt/Discovery.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora::mqtt {
namespace {

// Every config by its object id (the topic's last level but one).
std::map<std::string, QJsonObject> configsOf(const DeviceDescription& device) {
    std::map<std::string, QJsonObject> configs;
    for (const DiscoveryConfig& config : discoveryConfigs(Topics("board", "homeassistant"), device)) {
        // Worked on homeassistant/binary_sensor/board/bus_dac2/config: this cuts off the last
        // level and leaves homeassistant/binary_sensor/board/bus_dac2, and the next line keeps
        // what follows the last slash, bus_dac2.
        const std::string withoutConfig = config.topic.substr(0, config.topic.rfind('/'));
        const std::string objectId = withoutConfig.substr(withoutConfig.rfind('/') + 1);
        // Two configs with one object id fall into one entry here, so a duplicate shows up as a
        // map smaller than expected. A payload that is not a JSON object becomes an empty one, and
        // the tests then see its keys as missing.
        configs[objectId] = QJsonDocument::fromJson(QByteArray::fromStdString(config.payload)).object();
    }
    return configs;
}

TEST(Discovery, EveryConfigNamesVelmoraAsItsOriginWithItsVersionAndTheSupportUrlWhenThereIsOne) {
    for (const std::string url : {"", "https://velmora.example/support"}) {
        SCOPED_TRACE(url);
        const auto configs = configsOf({"Velmora hall sim", "model", "1.2.3", url, ""});
        // Asserted before the loop, because the checks below run once per entry and would pass on
        // an empty map without looking at anything. A config added or taken away changes this
        // number.
        ASSERT_EQ(configs.size(), 133u);
        for (const auto& [objectId, config] : configs) {
            const QJsonObject origin = config["origin"].toObject();
            EXPECT_EQ(origin["name"].toString(), "Velmora") << objectId;
            EXPECT_EQ(origin["sw_version"].toString(), "1.2.3") << objectId;
            // Presence is checked apart from the value: a missing key also reads as an empty
            // string, so the next line alone would accept a support_url that is there but empty.
            EXPECT_EQ(origin.contains("support_url"), !url.empty()) << objectId;
            EXPECT_EQ(origin["support_url"].toString().toStdString(), url) << objectId;
        }
    }
}

TEST(Discovery, TheDeviceLinksTheWebConsoleOnlyWhenItIsGivenOne) {
    const auto without = configsOf({"Velmora hall sim", "m", "v", "", ""});
    // at() throws when there is no relay20, so a renamed entity fails the test here instead of
    // passing as a device without the key.
    EXPECT_FALSE(without.at("relay20")["device"].toObject().contains("configuration_url"));
    const auto with = configsOf({"Velmora hall sim", "m", "v", "", "http://192.0.2.5:8080/"});
    for (const auto& [objectId, config] : with) {
        EXPECT_EQ(config["device"].toObject()["configuration_url"].toString(), "http://192.0.2.5:8080/") << objectId;
        EXPECT_EQ(config["device"].toObject()["name"].toString(), "Velmora hall sim") << objectId;
    }
}

TEST(Discovery, TheConsoleAndTheChipsAreDiagnosticAndTheDacSettingsAndInputsComeDisabled) {
    struct Case {
        std::string objectId;
        std::string category;  // empty: none
        bool enabled;
        std::string deviceClass;  // empty: none
        std::string icon;         // empty: none
    };
    // First and last channels stand for their group, and relay17 is there because the icon set for
    // relay1 is expected to be gone by then. The chips are sampled the same way, as with expanders
    // 1 and 8.
    const std::vector<Case> cases = {
        {"relay1", "", true, "", "mdi:electric-switch"},
        {"relay17", "", true, "", ""},
        {"relay64", "", true, "", ""},
        {"dac1", "", false, "", "mdi:tune-vertical"},
        {"dac32", "", false, "", "mdi:tune-vertical"},
        {"analog_out1", "", true, "", "mdi:sine-wave"},
        {"analog_in1_0", "", false, "", "mdi:gauge"},
        {"analog_in4_3", "", false, "", "mdi:gauge"},
        {"console", "diagnostic", true, "occupancy", ""},
        {"bus_expander1", "diagnostic", true, "problem", ""},
        {"bus_expander8", "diagnostic", true, "problem", ""},
        {"bus_dac4", "diagnostic", true, "problem", ""},
        {"bus_converter1", "diagnostic", true, "problem", ""},
    };
    const auto configs = configsOf({"n", "m", "v", "", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectId);
        // Has to stop the test before at() below, which would throw on a missing id without naming
        // the case as clearly.
        ASSERT_TRUE(configs.count(c.objectId));
        const QJsonObject& config = configs.at(c.objectId);
        // An absent key reads as an empty string, so a case with an empty category, class or icon
        // holds whether the config leaves the key out or sends it empty.
        EXPECT_EQ(config["entity_category"].toString().toStdString(), c.category);
        // The default of true makes a config without the key count as enabled. A case with false
        // therefore passes only when the config says false outright.
        EXPECT_EQ(config["enabled_by_default"].toBool(true), c.enabled);
        EXPECT_EQ(config["device_class"].toString().toStdString(), c.deviceClass);
        EXPECT_EQ(config["icon"].toString().toStdString(), c.icon);
    }
}

TEST(Discovery, EachChipsHealthIsABinarySensorOnItsOwnTopicNamedByItsAddress) {
    // The full topics are needed here, with the component level binary_sensor, which configsOf
    // drops when it keys by object id.
    const auto all = discoveryConfigs(Topics("board", "homeassistant"), {"n", "m", "v", "", ""});
    // The names tie chip to address and relays. Expander 1 is 0x70 with relays 1-8; expander 8
    // lies seven steps of 2 further, 0x70 + 14 = 0x7e, and its relays end at 8 * 8 = 64.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"homeassistant/binary_sensor/board/bus_expander1/config",
         {"velmora/board/bus/expander/1", "Expander 0x70 (relays 1-8)"}},
        {"homeassistant/binary_sensor/board/bus_expander8/config",
         {"velmora/board/bus/expander/8", "Expander 0x7e (relays 57-64)"}},
        {"homeassistant/binary_sensor/board/bus_dac2/config", {"velmora/board/bus/dac/2", "DAC 0x42"}},
        {"homeassistant/binary_sensor/board/bus_converter4/config",
         {"velmora/board/bus/converter/4", "A/D converter 0x96"}},
    };
    std::size_t found = 0;
    for (const DiscoveryConfig& config : all) {
        const auto it = expected.find(config.topic);
        // Configs of other entities are passed over, so a chip whose topic is wrong is simply not
        // met here; the count after the loop is what catches it.
        if (it == expected.end()) continue;
        ++found;
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(config.payload)).object();
        EXPECT_EQ(json["state_topic"].toString().toStdString(), it->second.first);
        EXPECT_EQ(json["name"].toString().toStdString(), it->second.second);
        EXPECT_EQ(json["payload_on"].toString(), "ON");
    }
    EXPECT_EQ(found, expected.size());
}

TEST(DeviceIdentity, TheKeyStaysWithTheMachineAndTheBusAndTellsNothingOfTheMachineId) {
    const std::string machine = "4c4c4544004d3510804bb4c04f564433";
    const std::string key = identityKey(machine, "parport0");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // A machine id read from a file ends in a newline. Were it part of the input, the same machine
    // would get another key depending on how the id was read.
    EXPECT_EQ(identityKey(machine + "\n", "parport0"), key) << "the file's line end is no part of the id";
    EXPECT_NE(identityKey(machine, "parport1"), key) << "another bus, another board";
    EXPECT_NE(identityKey("0000000000000000000000000000000a", "parport0"), key) << "another machine";
    // Looks for the first eight digits, 4c4c4544, anywhere in the key, so a key made by copying or
    // cutting the id would fail even though it is 32 hex digits long.
    EXPECT_EQ(key.find(machine.substr(0, 8)), std::string::npos);
    EXPECT_EQ(identityKey("", "parport0"), "");
    // White space is taken off before the id is judged empty, so a blank file gives no key just as
    // an empty one does.
    EXPECT_EQ(identityKey(" \n", "parport0"), "");
}

}  // namespace
}  // namespace velmora::mqtt
