// The built executable with --mqtt: its messages, its exit status for
// settings it cannot use, and a console that serves whatever the broker does.

#include "tests/e2e/Harness.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/mqtt/Broker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using e2e::ScratchDir;
using e2e::ServerProcess;
using e2e::TcpClient;
using testing::Broker;
using testing::TestClient;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// Waits until stderr holds `what`; its text either way.
std::string waitSaid(ServerProcess& server, const std::string& what, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (server.stderrText().find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    return server.stderrText();
}

// The console serves a client and switches its channel 1, MQTT or not.
void expectTheConsoleServes(uint16_t port) {
    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string first = e2e::firstScreen("127.0.0.1");
    EXPECT_EQ(client.readCount(first.size(), 3s), first);
    client.send("\r");
    EXPECT_NE(client.readUntil(e2e::statusLine(1, true), 3s).find(e2e::statusLine(1, true)), std::string::npos);
}

class MqttProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::brokerToolsInstalled()) {
            GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
        }
    }
    std::string writeFile(const std::string& name, const std::string& text) {
        std::ofstream(scratch.path() / name) << text;
        return (scratch.path() / name).string();
    }
    uint16_t port = e2e::freeTcpPort();
    ScratchDir scratch;
};

TEST_F(MqttProgram, AnUnreachableBrokerIsOneLineAndTheConsoleServesAllTheSame) {
    const uint16_t nobody = testing::freeLoopbackPort();
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt",
                          "mqtt://127.0.0.1:" + std::to_string(nobody)});
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
    expectTheConsoleServes(port);
    std::this_thread::sleep_for(3500ms);  // three attempts
    const std::string said = server.stderrText();
    EXPECT_EQ(count(said, "mqtt: cannot connect to the broker at 127.0.0.1:" + std::to_string(nobody)), 1u) << said;
    EXPECT_EQ(count(said, "\n"), 3u) << said;  // listening, the board's name, the broker
}

TEST_F(MqttProgram, AWrongPasswordIsOneLineNeverThePasswordAndTheConsoleServes) {
    Broker broker({.password = true});
    const std::string file = writeFile("password", "guessed-wrong\n");
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url(Broker::kUser),
                          "--mqtt-password-file", file});
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
    expectTheConsoleServes(port);
    std::this_thread::sleep_for(3500ms);
    const std::string said = server.stderrText();
    EXPECT_EQ(count(said, "refused the login"), 1u) << said;
    EXPECT_EQ(said.find("guessed-wrong"), std::string::npos) << "the password is never said";
}

TEST_F(MqttProgram, ThePasswordComesFromTheServiceCredentialAndAStopSaysOffline) {
    Broker broker({.password = true});
    writeFile("mqtt-password", std::string(Broker::kPassword) + "\n");
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url(Broker::kUser),
                          "--mqtt-id", "velmora-test-credential"},
                         {"CREDENTIALS_DIRECTORY=" + scratch.path().string()});
    const std::string said = waitSaid(server, "mqtt: connected", 10s);
    ASSERT_NE(said.find("mqtt: connected to the broker at " + broker.url().substr(7) + " as velmora-test-credential"),
              std::string::npos)
        << said;
    EXPECT_EQ(server.terminate(10s), 0);

    TestClient home(broker, "home-assistant");
    home.subscribe("velmora/velmora-test-credential/availability");
    testing::spinUntil([&] { return !home.received.empty(); }, 10s, home);
    ASSERT_FALSE(home.received.empty());
    EXPECT_EQ(home.received.back().payload, "offline");
    EXPECT_TRUE(home.received.back().retained);
}

TEST_F(MqttProgram, SettingsItCannotUseEndItWithStatusTwoAndOneLineNamingTheOption) {
    struct Case {
        std::vector<std::string> args;
        std::string option;
    };
    const std::string missing = (scratch.path() / "missing").string();
    const std::vector<Case> cases = {
        {{"--mqtt", "http://localhost"}, "--mqtt:"},
        {{"--mqtt", "mqtt://user:secret@localhost"}, "--mqtt:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-id", "a/b"}, "--mqtt-id:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-poll", "0"}, "--mqtt-poll:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-discovery-prefix", "ha/#"}, "--mqtt-discovery-prefix:"},
        {{"--mqtt-id", "board"}, "--mqtt-id:"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-ca", missing}, "--mqtt-ca:"},
        {{"--mqtt", "mqtts://localhost", "--mqtt-ca", missing}, "--mqtt-ca"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-password-file", missing}, "--mqtt-password-file:"},
        {{"--mqtt", "mqtt://ha@localhost", "--mqtt-password-file", missing}, "--mqtt-password-file:"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--headless", "--port", std::to_string(port)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ServerProcess server(args);
        EXPECT_EQ(server.waitExit(5s), 2) << c.args.back();
        const std::string said = server.stderrText();
        EXPECT_EQ(count(said, "\n"), 1u) << said;
        EXPECT_NE(said.find(c.option), std::string::npos) << said;
        EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace velmora::mqtt
