// The built executable with --mqtt: its messages, its exit status for
// settings it cannot use, and a console that serves whatever the broker does.

#include "tests/mqtt/TextCount.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/ProcessStats.h"
#include "tests/e2e/ScreenBytes.h"
#include "tests/e2e/WebClient.h"
#include "tests/mqtt/Broker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using e2e::ScratchDir;
using e2e::ServerProcess;
using e2e::TcpClient;
using testing::Broker;
using testing::countOf;
using testing::Received;
using testing::TestClient;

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
    uint16_t nobody = testing::freeLoopbackPort();
    while (nobody == port) {
        nobody = testing::freeLoopbackPort();
    }
    ServerProcess server(
        {"--headless", "--port", std::to_string(port), "--mqtt", "mqtt://127.0.0.1:" + std::to_string(nobody)});
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
    expectTheConsoleServes(port);
    std::this_thread::sleep_for(3500ms);  // three attempts
    const std::string said = server.stderrText();
    EXPECT_EQ(countOf(said, "mqtt: cannot connect to the broker at 127.0.0.1:" + std::to_string(nobody)), 1u) << said;
    EXPECT_EQ(countOf(said, "\n"), 3u) << said;  // listening, the board's name, the broker
}

// The program's environment for a name server that takes `wait` over every
// name under .test, noting each lookup and its thread in `log`.
std::vector<std::string> slowNameServer(const std::filesystem::path& log, std::chrono::milliseconds wait) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" VELMORA_SLOW_NAME_SERVER, "VELMORA_TEST_LOOKUP_MS=" + std::to_string(wait.count()),
            "VELMORA_TEST_LOOKUP_LOG=" + log.string(),
            // The sanitizer wants its runtime loaded first; this one only answers names.
            "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0"};
}

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(MqttProgram, TheConsoleAnswersEveryKeyAtOnceWhileTheBrokersNameServerTakesSecondsToFail) {
    const auto log = scratch.path() / "lookups";
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", "mqtt://unresolvable.test"},
                         slowNameServer(log, 5s));
    ASSERT_TRUE(server.waitListening(port, 15s)) << server.stderrText();
    TcpClient client = TcpClient::connectTo("127.0.0.1", port, 3s);
    const std::string first = e2e::firstScreen("127.0.0.1");
    ASSERT_EQ(client.readCount(first.size(), 2s), first);
    // Longer than a lookup and the wait before the next one.
    const auto end = std::chrono::steady_clock::now() + 8s;
    for (bool on = true; std::chrono::steady_clock::now() < end; on = !on) {
        client.send("\r");
        const std::string answer = client.readUntil(e2e::statusLine(1, on), 2s);
        ASSERT_NE(answer.find(e2e::statusLine(1, on)), std::string::npos)
            << "a key waited on the name server: " << ::testing::PrintToString(answer);
        std::this_thread::sleep_for(600ms);  // two Enters a second at most: no flood
    }
    const std::string said = waitSaid(server, "mqtt: cannot connect", 1s);
    EXPECT_EQ(countOf(said, "mqtt: cannot connect to the broker at unresolvable.test:1883"), 1u) << said;
    const std::vector<std::string> lookups = linesOf(log);
    EXPECT_GE(lookups.size(), 2u) << "tried again";
    for (const std::string& lookup : lookups) {
        EXPECT_EQ(lookup, "unresolvable.test other-thread");
    }
}

TEST_F(MqttProgram, ABrokerFoundByNameIsConnectedWithoutALookupOnTheEventThread) {
    Broker broker({.notPort = port});
    const auto log = scratch.path() / "lookups";
    ServerProcess server(
        {"--headless", "--port", std::to_string(port), "--mqtt", "mqtt://broker.test:" + std::to_string(broker.port())},
        slowNameServer(log, 1s));
    const std::string said = waitSaid(server, "mqtt: connected", 10s);
    EXPECT_NE(said.find("mqtt: connected to the broker at broker.test:" + std::to_string(broker.port())),
              std::string::npos)
        << said;
    const std::vector<std::string> lookups = linesOf(log);
    ASSERT_FALSE(lookups.empty());
    for (const std::string& lookup : lookups) {
        EXPECT_EQ(lookup, "broker.test other-thread");
    }
}

TEST_F(MqttProgram, ABrokerNameWhoseFirstAddressCannotBeReachedIsConnectedAtTheNext) {
    Broker broker({.notPort = port});
    const std::string at = "far.test:" + std::to_string(broker.port());
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", "mqtt://" + at},
                         slowNameServer(scratch.path() / "lookups", 0ms));
    const std::string said = waitSaid(server, "mqtt: connected", 10s);
    EXPECT_NE(said.find("mqtt: connected to the broker at " + at), std::string::npos) << said;
    EXPECT_EQ(said.find("mqtt: cannot connect"), std::string::npos) << said;
}

TEST_F(MqttProgram, ATlsBrokerIsCheckedAgainstTheNameGivenNotTheAddressItHas) {
    // The broker's certificate is for localhost and 127.0.0.1, not broker.test.
    Broker broker({.tls = true, .notPort = port});
    const std::string at = ":" + std::to_string(broker.port());
    ServerProcess wrongName({"--headless", "--port", std::to_string(port), "--mqtt", "mqtts://broker.test" + at,
                             "--mqtt-ca", broker.caFile().string()},
                            slowNameServer(scratch.path() / "lookups", 0ms));
    const std::string said = waitSaid(wrongName, "mqtt: cannot connect", 10s);
    EXPECT_NE(said.find("mqtt: cannot connect to the broker at broker.test" + at), std::string::npos) << said;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(wrongName.stderrText().find("mqtt: connected"), std::string::npos) << wrongName.stderrText();
    EXPECT_EQ(wrongName.terminate(10s), 0);

    ServerProcess rightName({"--headless", "--port", std::to_string(port), "--mqtt", "mqtts://localhost" + at,
                             "--mqtt-ca", broker.caFile().string()});
    const std::string connected = waitSaid(rightName, "mqtt: connected", 10s);
    EXPECT_NE(connected.find("mqtt: connected to the broker at localhost" + at), std::string::npos) << connected;
}

TEST_F(MqttProgram, ABrokerOnIpv4AloneIsConnectedByANameWhoseFirstAddressIsIpv6WithTlsAndWithout) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "mqtts" : "mqtt");
        Broker broker({.tls = tls, .notPort = port});  // listens on 127.0.0.1 alone
        const std::string at = "localhost:" + std::to_string(broker.port());
        std::vector<std::string> arguments = {"--headless", "--port", std::to_string(port), "--mqtt",
                                              (tls ? "mqtts://" : "mqtt://") + at};
        if (tls) {
            arguments.insert(arguments.end(), {"--mqtt-ca", broker.caFile().string()});
        }
        std::vector<std::string> environment = slowNameServer(scratch.path() / "lookups", 0ms);
        environment.push_back("VELMORA_TEST_LOCALHOST_IPV6_FIRST=1");
        ServerProcess server(arguments, environment);
        const std::string said = waitSaid(server, "mqtt: connected", 10s);
        EXPECT_NE(said.find("mqtt: connected to the broker at " + at), std::string::npos) << said;
        EXPECT_EQ(said.find("mqtt: cannot connect"), std::string::npos) << said;
        EXPECT_EQ(server.terminate(10s), 0);
    }
}

TEST_F(MqttProgram, AFiftyMegabyteCommandLeavesPeakMemoryWhereItWasAndTheNextCommandActs) {
    Broker broker({.notPort = port});  // a stock mosquitto passes 268 MB
    const std::string board = "velmora-test-large";
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url(), "--mqtt-id", board});
    waitSaid(server, "mqtt: connected", 10s);
    TestClient home(broker, "home-assistant");
    const std::string state = "velmora/" + board + "/relay/21/state";
    home.subscribe(state);
    ASSERT_TRUE(testing::spinUntil([&] { return home.last(state).has_value(); }, 5s, home)) << server.stderrText();
    const long peakBefore = e2e::statusKib(server.pid(), "VmHWM");

    home.publish("velmora/" + board + "/relay/20/set", std::string(50 * 1024 * 1024, 'O'));
    home.publish("velmora/" + board + "/relay/21/set", "ON");
    ASSERT_TRUE(testing::spinUntil([&] { return home.last(state)->payload == "ON"; }, 20s, home))
        << server.stderrText();
    const long peakAfter = e2e::statusKib(server.pid(), "VmHWM");
    std::printf("peak before %ld KiB, after %ld KiB\n", peakBefore, peakAfter);
    EXPECT_LT(peakAfter - peakBefore, 2 * 1024) << "KiB";
}

TEST_F(MqttProgram, AWrongPasswordIsOneLineNeverThePasswordAndTheConsoleServes) {
    Broker broker({.password = true, .notPort = port});
    const std::string file = writeFile("password", "guessed-wrong\n");
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url(Broker::kUser),
                          "--mqtt-password-file", file});
    ASSERT_TRUE(server.waitListening(port, 5s)) << server.stderrText();
    expectTheConsoleServes(port);
    std::this_thread::sleep_for(3500ms);
    const std::string said = server.stderrText();
    EXPECT_EQ(countOf(said, "refused the login"), 1u) << said;
    EXPECT_NE(said.find("check the user in --mqtt and the password file " + file), std::string::npos) << said;
    EXPECT_EQ(said.find("guessed-wrong"), std::string::npos) << "the password is never said";
}

TEST_F(MqttProgram, ThePasswordComesFromTheServiceCredentialAndAStopSaysOffline) {
    Broker broker({.password = true, .notPort = port});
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

TEST_F(MqttProgram, ARenamedBoardKilledSaysOfflineWhereItsEntitiesReadTheAvailability) {
    std::string machineId;
    std::ifstream("/etc/machine-id") >> machineId;
    if (machineId.empty()) {
        GTEST_SKIP() << "needs a machine id in /etc/machine-id: the kept id is keyed by it";
    }
    Broker broker({.notPort = port});
    const std::vector<std::string> arguments = {"--headless", "--port", std::to_string(port), "--mqtt", broker.url()};
    TestClient home(broker, "home-assistant");
    home.subscribe("velmora/identity/#");
    std::optional<Received> record;
    {
        // The first start records the id the host name gives.
        ServerProcess first(arguments);
        ASSERT_TRUE(testing::spinUntil(
            [&] {
                for (const Received& heard : home.received) {
                    if (heard.topic.find("/probe") == std::string::npos && !heard.payload.empty()) {
                        record = heard;
                    }
                }
                return record.has_value();
            },
            10s, home))
            << first.stderrText();
        EXPECT_EQ(first.terminate(10s), 0);
    }

    // As if the host had been renamed since: the record holds the id it had.
    const std::string hall = "velmora-hall-sim";
    ASSERT_NE(record->payload, hall);
    home.publish(record->topic, hall, true);
    ASSERT_TRUE(testing::spinUntil([&] { return home.last(record->topic)->payload == hall; }, 5s, home));
    home.subscribe("homeassistant/+/" + hall + "/+/config");
    ServerProcess renamed(arguments);
    const std::string said = waitSaid(renamed, "the board goes by " + hall, 10s);
    ASSERT_NE(said.find("the board goes by " + hall), std::string::npos) << said;

    // The availability Home Assistant reads is the one every config names.
    std::set<std::string> named;
    ASSERT_TRUE(testing::spinUntil(
        [&] {
            for (const Received& heard : home.received) {
                if (heard.topic.rfind("homeassistant/", 0) == 0) {
                    const QJsonObject config =
                        QJsonDocument::fromJson(QByteArray::fromStdString(heard.payload)).object();
                    named.insert(config["availability_topic"].toString().toStdString());
                }
            }
            return !named.empty();
        },
        10s, home))
        << renamed.stderrText();
    const std::string availability = *named.begin();
    home.subscribe(availability);
    ASSERT_TRUE(testing::spinUntil(
        [&] { return home.last(availability) && home.last(availability)->payload == "online"; }, 10s, home))
        << availability << "\n"
        << renamed.stderrText();
    EXPECT_EQ(named.size(), 1u) << "every config names one availability";

    // A power cut: no clean disconnect, so the broker's last will is all Home Assistant hears.
    ::kill(renamed.pid(), SIGKILL);
    EXPECT_EQ(renamed.waitExit(5s), -1);
    EXPECT_TRUE(testing::spinUntil([&] { return home.last(availability)->payload == "offline"; }, 10s, home))
        << availability;
    TestClient later(broker, "home-assistant-later");
    later.subscribe(availability);
    EXPECT_TRUE(testing::spinUntil([&] { return later.last(availability).has_value(); }, 5s, later));
    EXPECT_EQ(later.last(availability).value_or(Received{}).payload, "offline") << "kept retained";
}

// The service manager's end of NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::system_error(errno, std::generic_category(), "bind " + path.string());
        }
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Messages until one holds `what`; that one, or nothing on time-out.
    std::optional<std::string> receiveHolding(const std::string& what, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            const std::string message(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
            if (message.find(what) != std::string::npos) {
                return message;
            }
        }
        return std::nullopt;
    }

private:
    int fd_;
};

TEST_F(MqttProgram, TheServiceStatusSaysWhetherTheBrokerIsConnected) {
    Broker broker({.notPort = port});
    const std::string where = "127.0.0.1:" + std::to_string(broker.port());
    NotifySocket manager(scratch.path() / "notify");
    ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url()},
                         {"NOTIFY_SOCKET=" + (scratch.path() / "notify").string()});
    const auto connected = manager.receiveHolding("MQTT connected", 10s);
    ASSERT_TRUE(connected) << server.stderrText();
    EXPECT_EQ(*connected, "STATUS=listening on port " + std::to_string(port) + "; MQTT connected to " + where);
    broker.stop();
    const auto lost = manager.receiveHolding("not connected", 10s);
    ASSERT_TRUE(lost) << server.stderrText();
    EXPECT_NE(
        lost->find("STATUS=listening on port " + std::to_string(port) + "; MQTT broker " + where + " not connected"),
        std::string::npos)
        << *lost;
}

TEST_F(MqttProgram, TheBoardViewMarksMqttsChannelsAndShowsEverySwitchFromMqtt) {
    Broker broker({.notPort = port});
    uint16_t webPort = e2e::freeTcpPort();
    while (webPort == port) {
        webPort = e2e::freeTcpPort();
    }
    ServerProcess server({"--headless", "--port", std::to_string(port), "--web", std::to_string(webPort), "--mqtt",
                          broker.url(), "--mqtt-id", "velmora-board-view"});
    ASSERT_NE(waitSaid(server, "mqtt: connected", 10s).find("mqtt: connected"), std::string::npos)
        << server.stderrText();
    e2e::WebClient view = e2e::WebClient::open(webPort, "/board", 5s, e2e::WebClient::pageOrigin(webPort));
    const auto first = view.nextBoard(3s);
    ASSERT_TRUE(first);
    const QJsonArray owned =
        QJsonDocument::fromJson(QByteArray::fromStdString(*first)).object()["mqttChannels"].toArray();
    ASSERT_EQ(owned.size(), 48);
    EXPECT_EQ(owned.first().toInt(), 17);
    EXPECT_EQ(owned.last().toInt(), 64);

    TestClient home(broker, "home-assistant");
    home.publish("velmora/velmora-board-view/relay/20/set", "ON");
    home.pump();
    const auto update = view.nextBoard(3s);
    ASSERT_TRUE(update) << "no board update for the switch from MQTT";
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(*update)).object()["channels"].toArray()[19].toInt(),
              1);
}

// Bad commands on the board's topics, each its own line: half of them on a
// channel that takes commands, half on channels that do not exist.
void publishBadCommands(TestClient& client, const std::string& board, int count) {
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            client.publish("velmora/" + board + "/relay/17/set", "bad-" + std::to_string(i));
        } else {
            client.publish("velmora/" + board + "/relay/" + std::to_string(100 + i) + "/set", "ON");
        }
    }
    for (int i = 0; i < 200; ++i) {
        client.pump(1ms);  // what the socket did not take at once
    }
}

TEST_F(MqttProgram, WithItsStderrAPipeNobodyReadsAFloodOfBadCommandsLeavesTheConsoleAndMqttServed) {
    struct Case {
        const char* name;
        e2e::StderrTo stderrTo;
    };
    const Case cases[] = {
        {"a pipe the flood fills", e2e::StderrTo::UnreadPipe},
        {"a pipe full from the start", e2e::StderrTo::FullPipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker({.notPort = port});
        const std::string board = "velmora-unread-log";
        ServerProcess server({"--headless", "--port", std::to_string(port), "--mqtt", broker.url(), "--mqtt-id", board},
                             {}, e2e::velmoraPath(), c.stderrTo);
        ASSERT_TRUE(server.waitListening(port, 5s));
        TestClient home(broker, "home-assistant");
        home.subscribe("velmora/" + board + "/#");
        ASSERT_TRUE(testing::spinUntil(
            [&] {
                const auto availability = home.last("velmora/" + board + "/availability");
                return availability && availability->payload == "online";
            },
            10s, home));

        // Far more than the pipe holds: 10 000 lines of about 100 bytes.
        const auto flood = std::chrono::steady_clock::now();
        publishBadCommands(home, board, 10000);
        TcpClient client = TcpClient::connectTo("127.0.0.1", port, 5s);
        const std::string first = e2e::firstScreen("127.0.0.1");
        EXPECT_EQ(client.readCount(first.size(), 5s), first) << "the console must serve while its log is not read";
        std::printf("%s: first screen %lld ms after the flood began\n", c.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - flood)
                            .count()));
        home.publish("velmora/" + board + "/relay/17/set", "ON");
        EXPECT_TRUE(testing::spinUntil(
            [&] {
                const auto state = home.last("velmora/" + board + "/relay/17/state");
                return state && state->payload == "ON";
            },
            5s, home))
            << "an MQTT command must act while the log is not read";

        // Read at last: the lines come whole, the flood as ten and one that counts the rest.
        const std::string counted = "velmora: mqtt: ignored the command ... and 9990 more like it\n";
        std::string said = server.stderrText();
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (said.find(counted) == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            said = server.stderrText();
        }
        said.erase(0, said.find_first_not_of('\n'));  // what the pipe held before
        EXPECT_NE(said.find(counted), std::string::npos) << said;
        EXPECT_EQ(countOf(said, "velmora: mqtt: ignored the command on velmora/" + board + "/relay/"), 10u) << said;
        EXPECT_EQ(countOf(said, "\n"), countOf(said, "\nvelmora: ") + 1) << "every line whole: " << said;
        EXPECT_NE(said.find("velmora: listening on TCP port " + std::to_string(port) + "\n"), std::string::npos)
            << said;
    }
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
        EXPECT_EQ(countOf(said, "\n"), 1u) << said;
        EXPECT_NE(said.find(c.option), std::string::npos) << said;
        EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace velmora::mqtt
