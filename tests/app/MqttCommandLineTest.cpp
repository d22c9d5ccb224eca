#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

CommandLine parse(const QStringList& arguments) { return parseCommandLine(QStringList{"velmora"} + arguments); }

TEST(MqttCommandLine, WithoutMqttThereIsNoBrokerAndWithItTheDefaultsHold) {
    EXPECT_FALSE(parse({}).options.mqtt);
    const CommandLine line = parse({"--mqtt", "mqtt://localhost"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
    ASSERT_TRUE(line.options.mqtt);
    const MqttOptions& mqtt = *line.options.mqtt;
    EXPECT_EQ(mqtt.broker.host, "localhost");
    EXPECT_EQ(mqtt.broker.port, 1883);
    EXPECT_FALSE(mqtt.broker.tls);
    EXPECT_FALSE(mqtt.id);
    EXPECT_FALSE(mqtt.passwordFile);
    EXPECT_FALSE(mqtt.caFile);
    EXPECT_EQ(mqtt.discoveryPrefix, "homeassistant");
    EXPECT_EQ(mqtt.poll, std::chrono::seconds(10));
}

TEST(MqttCommandLine, EveryMqttOptionIsRead) {
    const CommandLine line = parse({"--mqtt", "mqtts://ha@broker.lan:8884", "--mqtt-id", "hall_board-2",
                                    "--mqtt-password-file", "/etc/velmora/pw", "--mqtt-ca", "/etc/velmora/ca.pem",
                                    "--mqtt-discovery-prefix", "site/ha", "--mqtt-poll", "60"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
    const MqttOptions& mqtt = *line.options.mqtt;
    EXPECT_TRUE(mqtt.broker.tls);
    EXPECT_EQ(mqtt.broker.user, "ha");
    EXPECT_EQ(mqtt.broker.port, 8884);
    EXPECT_EQ(mqtt.id, "hall_board-2");
    EXPECT_EQ(mqtt.passwordFile, "/etc/velmora/pw");
    EXPECT_EQ(mqtt.caFile, "/etc/velmora/ca.pem");
    EXPECT_EQ(mqtt.discoveryPrefix, "site/ha");
    EXPECT_EQ(mqtt.poll, std::chrono::seconds(60));
}

TEST(MqttCommandLine, ABadValueIsOneLineNamingItsOptionAndStatusTwo) {
    struct Case {
        QStringList arguments;
        std::string option;
    };
    const std::vector<Case> cases = {
        {{"--mqtt", "tcp://localhost"}, "--mqtt:"},
        {{"--mqtt", "mqtt://localhost:99999"}, "--mqtt:"},
        {{"--mqtt", "mqtt://a", "--mqtt", "mqtt://b"}, "--mqtt given more than once"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-id", ""}, "--mqtt-id:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-id", "has space"}, "--mqtt-id:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-poll", "86401"}, "--mqtt-poll:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-poll", "ten"}, "--mqtt-poll:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-discovery-prefix", "/ha"}, "--mqtt-discovery-prefix:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-password-file", "pw"}, "--mqtt-password-file:"},
        {{"--mqtt", "mqtt://u@localhost", "--mqtt-password-file", ""}, "--mqtt-password-file:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-ca", "ca.pem"}, "--mqtt-ca:"},
        {{"--mqtt-poll", "5"}, "--mqtt-poll: only with --mqtt URL"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, CommandLine::Action::Fail) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.exitStatus(), 2);
        EXPECT_NE(line.text.find(c.option), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
    }
    const CommandLine secret = parse({"--mqtt", "mqtt://ha:hunter2@localhost"});
    EXPECT_EQ(secret.action, CommandLine::Action::Fail);
    EXPECT_EQ(secret.text.find("hunter2"), std::string::npos) << "a password is never repeated";
}

}  // namespace
}  // namespace velmora::app
