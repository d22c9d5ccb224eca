// The board's MQTT rules without a broker: topic and payload reading, the
// broker address, the password's sources.

#include "mqtt/BrokerAddress.h"
#include "mqtt/Clause.h"
#include "mqtt/MosquittoLink.h"
#include "mqtt/Password.h"
#include "mqtt/Payload.h"
#include "mqtt/Topics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;

TEST(MqttTopics, CommandTopicsNameOnlyWhatMqttOwns) {
    const Topics topics("board-1", "homeassistant");
    struct Case {
        std::string topic;
        std::optional<Command> command;
    };
    const std::vector<Case> cases = {
        {"velmora/board-1/relay/17/set", Command{Command::Kind::Relay, 17}},
        {"velmora/board-1/relay/64/set", Command{Command::Kind::Relay, 64}},
        {"velmora/board-1/dac/1/set", Command{Command::Kind::Dac, 1}},
        {"velmora/board-1/dac/32/set", Command{Command::Kind::Dac, 32}},
        {"velmora/board-1/analog-out/4/set", Command{Command::Kind::AnalogOut, 4}},
        {"velmora/board-1/relay/16/set", std::nullopt},  // the console's
        {"velmora/board-1/relay/1/set", std::nullopt},
        {"velmora/board-1/relay/65/set", std::nullopt},
        {"velmora/board-1/relay/017/set", std::nullopt},
        {"velmora/board-1/relay/+20/set", std::nullopt},
        {"velmora/board-1/relay//set", std::nullopt},
        {"velmora/board-1/dac/33/set", std::nullopt},
        {"velmora/board-1/dac/0/set", std::nullopt},
        {"velmora/board-1/analog-out/5/set", std::nullopt},
        {"velmora/board-1/relay/20/state", std::nullopt},
        {"velmora/board-2/relay/20/set", std::nullopt},
        {"velmora/board-1/relay/20/x/set", std::nullopt},
    };
    for (const Case& c : cases) {
        const ParsedTopic parsed = topics.parseCommand(c.topic);
        EXPECT_EQ(parsed.command, c.command) << c.topic;
        EXPECT_EQ(parsed.refusal.empty(), c.command.has_value()) << c.topic;
    }
    EXPECT_EQ(topics.parseCommand("velmora/board-1/relay/9/set").refusal,
              "channels 1-16 belong to the console and are read-only here");
}

TEST(MqttTopics, EachRefusalSaysWhichNumbersTakeCommands) {
    const Topics topics("board-1", "homeassistant");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"relay/16/set", "channels 1-16 belong to the console and are read-only here"},
        {"relay/65/set", "no such channel: channels 17-64 take commands"},
        {"dac/33/set", "no such DAC setting: settings 1-32 take commands"},
        {"analog-out/5/set", "no such analog output: outputs 1-4 take commands"},
        {"relay/100/set", "no such channel: channels 17-64 take commands"},
        {"light/1/set", "not a command topic of this board"},
    };
    for (const auto& [topic, refusal] : cases) {
        EXPECT_EQ(topics.parseCommand("velmora/board-1/" + topic).refusal, refusal) << topic;
    }
}

TEST(MqttTopics, DeviceIdsAreTopicLevelsAndTheDefaultComesFromHostAndBus) {
    EXPECT_EQ(defaultDeviceId("myhost", "parport0"), "velmora-myhost-parport0");
    EXPECT_EQ(defaultDeviceId("box.example.org", "sim"), "velmora-box-example-org-sim");
    EXPECT_EQ(defaultDeviceId("", "sim"), "velmora-localhost-sim");
    const std::string longHost(100, 'h');
    EXPECT_TRUE(isValidDeviceId(defaultDeviceId(longHost, "parport0")));
    EXPECT_EQ(defaultDeviceId(longHost, "parport0").substr(defaultDeviceId(longHost, "parport0").size() - 9),
              "-parport0");
    for (const char* bad : {"", "a/b", "a+b", "a#", "with space", "é"}) {
        EXPECT_FALSE(isValidDeviceId(bad)) << bad;
        EXPECT_THROW(Topics(bad, "homeassistant"), std::invalid_argument) << bad;
    }
    EXPECT_FALSE(isValidDeviceId(std::string(65, 'a')));
    EXPECT_TRUE(isValidDiscoveryPrefix("homeassistant"));
    EXPECT_TRUE(isValidDiscoveryPrefix("site/ha"));
    for (const char* bad : {"", "/ha", "ha/", "a//b", "ha/#", "h+a"}) {
        EXPECT_FALSE(isValidDiscoveryPrefix(bad)) << bad;
    }
    EXPECT_EQ(printableTopic("a\nb\x7f"), "a\\x0ab\\x7f");
}

TEST(MqttTopics, ALoggedTopicKeepsPrintableAsciiAndShowsEveryOtherByteEscaped) {
    EXPECT_EQ(printableTopic("velmora/b/relay/\xc3\xa9/set"), "velmora/b/relay/\\xc3\\xa9/set");
    EXPECT_EQ(printableTopic(std::string("a\0b", 3)), "a\\x00b");
    std::string escaped;
    for (int i = 0; i < 120; ++i) {
        escaped += "\\xff";
    }
    EXPECT_EQ(printableTopic(std::string(121, '\xff')), escaped + "...") << "the first 120 bytes, each escaped";
}

TEST(MqttPayloads, OnlyTheExactWordsAndNumbersInRangeAreCommands) {
    EXPECT_EQ(parseSwitch("ON"), true);
    EXPECT_EQ(parseSwitch("OFF"), false);
    for (const char* bad : {"on", "Off", "ON ", " ON", "1", "0", "true", "", "ONN", "ON\n"}) {
        EXPECT_EQ(parseSwitch(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parseLevel("0", 63), 0);
    EXPECT_EQ(parseLevel("63", 63), 63);
    EXPECT_EQ(parseLevel("255", 255), 255);
    EXPECT_EQ(parseLevel("007", 63), 7);
    for (const char* bad : {"64", "-1", "+1", "1.5", "0x10", "", " 1", "1 ", "abc", "0063", "99999999999"}) {
        EXPECT_EQ(parseLevel(bad, 63), std::nullopt) << bad;
    }
    EXPECT_EQ(parseLevel("256", 255), std::nullopt);
}

TEST(MqttBrokerAddress, UrlsGiveHostPortUserAndTls) {
    struct Case {
        std::string url;
        bool tls;
        std::string user;
        std::string host;
        uint16_t port;
    };
    for (const Case& c : std::vector<Case>{
             {"mqtt://localhost", false, "", "localhost", 1883},
             {"mqtt://localhost/", false, "", "localhost", 1883},
             {"mqtts://broker.lan", true, "", "broker.lan", 8883},
             {"mqtt://ha@10.0.0.2:1884", false, "ha", "10.0.0.2", 1884},
             {"mqtts://velmora@[::1]:8884", true, "velmora", "::1", 8884},
             {"mqtt://[fd00::1]", false, "", "fd00::1", 1883},
         }) {
        const auto parsed = parseBrokerAddress(c.url);
        ASSERT_TRUE(parsed.address) << c.url << ": " << parsed.error;
        EXPECT_EQ(parsed.address->tls, c.tls) << c.url;
        EXPECT_EQ(parsed.address->user, c.user) << c.url;
        EXPECT_EQ(parsed.address->host, c.host) << c.url;
        EXPECT_EQ(parsed.address->port, c.port) << c.url;
    }
    EXPECT_EQ(parseBrokerAddress("mqtts://velmora@[::1]:8884").address->where(), "[::1]:8884");
    for (const char* bad : {"localhost", "http://localhost", "mqtt://", "mqtt://host:0", "mqtt://host:65536",
                            "mqtt://host:", "mqtt://host:12x", "mqtt://@host", "mqtt://ho st", "mqtt://[::1",
                            "mqtt://[zz]", "mqtt://host/path"}) {
        const auto parsed = parseBrokerAddress(bad);
        EXPECT_FALSE(parsed.address) << bad;
        EXPECT_FALSE(parsed.error.empty()) << bad;
    }
    const auto withPassword = parseBrokerAddress("mqtt://user:secret@host");
    EXPECT_FALSE(withPassword.address);
    EXPECT_EQ(withPassword.error.find("secret"), std::string::npos) << "a password is never repeated";
    EXPECT_NE(withPassword.error.find("--mqtt-password-file"), std::string::npos);
}

class MqttPassword : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("velmora-password-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    std::filesystem::path dir;
};

TEST_F(MqttPassword, TheFileComesFirstThenTheCredentialAndTheLineEndIsNoPart) {
    const std::string file = write("file", "from-file\r\nsecond line\n");
    write("mqtt-password", "from-credential\n");
    EXPECT_EQ(lookUpPassword(file, dir.string()).password, "from-file");
    EXPECT_EQ(lookUpPassword(std::nullopt, dir.string()).password, "from-credential");
    EXPECT_EQ(lookUpPassword(file, dir.string()).source, "the password file " + file) << "a refused login names it";
    EXPECT_EQ(lookUpPassword(std::nullopt, dir.string()).source, "the credential mqtt-password");
    EXPECT_EQ(lookUpPassword(std::nullopt, std::nullopt).password, std::nullopt);
    EXPECT_TRUE(lookUpPassword(std::nullopt, (dir / "none").string()).error.empty());

    const auto missing = lookUpPassword((dir / "missing").string(), std::nullopt);
    EXPECT_FALSE(missing.password);
    EXPECT_NE(missing.error.find("missing"), std::string::npos) << missing.error;
    const auto empty = lookUpPassword(write("empty", "\nsecret on line two\n"), std::nullopt);
    EXPECT_FALSE(empty.password);
    EXPECT_EQ(empty.error.find("secret"), std::string::npos) << empty.error;
}

TEST(MqttReconnect, TheDelayGrowsFromOneSecondToThirtyAndStaysThere) {
    std::vector<long> delays;
    for (int failures = 1; failures <= 8; ++failures) {
        delays.push_back(static_cast<long>(MosquittoLink::retryDelay(failures).count()));
    }
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(MosquittoLink::retryDelay(1000).count(), 30);
}

TEST(MqttReconnect, AShorterScheduleGrowsTheSameWay) {
    const RetrySchedule quick{10ms, 80ms};
    std::vector<std::chrono::milliseconds> delays;
    for (int failures = 1; failures <= 6; ++failures) {
        delays.push_back(MosquittoLink::retryDelay(quick, failures));
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{10ms, 20ms, 40ms, 80ms, 80ms, 80ms}));
    EXPECT_EQ(MosquittoLink::retryDelay(RetrySchedule{}, 3), 4s) << "the default is today's schedule";
}

TEST(MqttReconnect, AConnectionDroppedSoonAfterItBeganGoesOnGrowingTheDelayAndOneThatLastedStartsOver) {
    const RetrySchedule schedule;
    struct Case {
        std::chrono::milliseconds lasted;
        int failuresAfter;
    };
    // Two boards with one id knock each other off within a second or so.
    int failures = 0;
    std::vector<std::chrono::milliseconds> delays;
    for (const Case& loss : {Case{300ms, 1}, Case{1200ms, 2}, Case{2s, 3}, Case{59s, 4}, Case{60s, 1}, Case{1h, 1}}) {
        failures = MosquittoLink::failuresAfterLoss(schedule, failures, loss.lasted);
        EXPECT_EQ(failures, loss.failuresAfter) << loss.lasted.count() << " ms";
        delays.push_back(MosquittoLink::retryDelay(schedule, failures));
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 1s, 1s}));
}

TEST(MqttClause, ALibrarysTextLosesItsFinalPeriodAndNothingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"The connection was lost.", "The connection was lost"},
        {"Connection Refused: not authorised.", "Connection Refused: not authorised"},
        {"Host not found", "Host not found"},
        {"No such file or directory", "No such file or directory"},
        {"A TLS error occurred. \n", "A TLS error occurred"},
        {"v2.0.11 is here", "v2.0.11 is here"},
        {".", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(clause(text), expected) << text;
    }
}

}  // namespace
}  // namespace velmora::mqtt
