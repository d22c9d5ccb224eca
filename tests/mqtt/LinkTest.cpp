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
#include <regex>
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

// Every test in this suite starts real broker processes. A skip in SetUp keeps the test's body
// from running, so a computer without the tools reports the tests as skipped and not as failed.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::brokerToolsInstalled()) {
            GTEST_SKIP() << "needs mosquitto, mosquitto-clients and openssl (scripts/setup installs them)";
        }
    }
};

// Searches everything written so far, not just the newest line. That suits a wait inside
// spinUntil, but it cannot tell how often something was said; tests that care count the lines as
// well.
bool says(const Velmora& velmora, const std::string& what) {
    return velmora.diagnostics.str().find(what) != std::string::npos;
}

// SSL_CERT_DIR for one test: where OpenSSL, and so Velmora, finds the system's CAs.
class SystemCas {
public:
    // The variable belongs to the whole process and replaces any value already set. An instance
    // must therefore be made before the Velmora that should see the folder and must outlive it,
    // which declaring it earlier in the same scope ensures.
    explicit SystemCas(const std::filesystem::path& folder) { ::setenv("SSL_CERT_DIR", folder.c_str(), 1); }
    ~SystemCas() { ::unsetenv("SSL_CERT_DIR"); }
    // A copy's destructor would unset the variable while the first instance still counts on it, so
    // there is none.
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
    // A command sent after the connection still switches the relay, which shows that refused
    // publishes neither end the connection nor stop the small packets. The wait also gives the
    // link time to say more than it should before the lines are counted.
    ASSERT_TRUE(spinUntil([&] { return velmora.board.relayOn(20); }, 3s, home)) << velmora.diagnostics.str();

    const std::string said = velmora.diagnostics.str();
    // Many configs are refused, yet only one line may tell of it. A line per config would bury the
    // rest, and the exact count of 2 catches that where a search for the text would not.
    EXPECT_EQ(countLines(said), 2u) << said;  // connected, one for all the configs
    EXPECT_TRUE(says(velmora, "mqtt: cannot publish homeassistant/")) << said;
    EXPECT_TRUE(says(velmora, "raise max_packet_size in the broker's configuration")) << said;
}

TEST_F(LinkTest, ASubscriptionTheBrokerRefusesIsOneLineNamingItsFilterAndTheAcl) {
    if (testing::dynamicSecurityPlugin().empty()) {
        GTEST_SKIP() << "needs mosquitto's dynamic security plugin (Debian's mosquitto has it)";
    }
    // The denied pattern has a + where the link's own filter has its id, so it covers
    // velmora/velmora-test-sim/relay/+/set. The DAC's commands stay allowed, and the test uses
    // them to see that the link still works.
    Broker broker({.deniedSubscriptions = {"velmora/+/relay/+/set"}});
    Velmora velmora(broker.url(), "velmora-test-sim");
    // Held in an optional because the broker is stopped between the two uses: each call of
    // commandArrives starts over with a new client instead of counting on the old one to find its
    // way back.
    std::optional<TestClient> home;
    // Subscriptions are answered in turn: with the DAC's command carried out,
    // the relays' subscription has had its answer.
    auto commandArrives = [&](int16_t level) {
        home.reset();
        home.emplace(broker, "home-assistant");
        home->publish(velmora.topic("dac/3/set"), std::to_string(level));
        // Waits for the very level that was sent. The two calls use 1 and 2, so the value left by
        // the first cannot satisfy the second.
        return spinUntil([&] { return velmora.hardware.converters().DacValue(3) == level; }, 3s, *home);
    };
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    ASSERT_TRUE(commandArrives(1)) << velmora.diagnostics.str();
    // The restart makes the link subscribe anew and be refused anew, which is the only way to see
    // that the refusal is not repeated.
    broker.stop();
    ASSERT_TRUE(spinUntil([&] { return !velmora.bridge->connected(); }, 5s));
    broker.start();
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    ASSERT_TRUE(commandArrives(2)) << velmora.diagnostics.str();

    const std::string said = velmora.diagnostics.str();
    // Connected, refused, lost and connected make 4. Had the second refusal been said too, there
    // would be 5, and the second command above has made sure its answer had already come.
    EXPECT_EQ(countLines(said), 4u) << said;  // connected, refused, lost, connected: said once
    EXPECT_TRUE(says(velmora,
                     "mqtt: the broker refused the subscription to velmora/velmora-test-sim/relay/+/set "
                     "(Not authorized): no command on it arrives; check the broker's ACL for the topic "
                     "(see the mosquitto ACL example in the README)"))
        << said;
}

TEST_F(LinkTest, NoLineDoublesAPeriodWhereALibrarysTextMeetsOurs) {
    Broker broker({.password = true});
    // Two boards for two kinds of library text: this one's login is refused, while the next one
    // logs in properly and later loses its broker.
    Velmora wrong(broker.url(Broker::kUser), "velmora-wrong", "not the password");
    Velmora lost(broker.url(Broker::kUser), "velmora-lost", Broker::kPassword);
    // Both must have had their say before the broker stops. Otherwise the first board might only
    // ever report a broker that cannot be reached, and the refusal's text would go unchecked.
    ASSERT_TRUE(spinUntil([&] { return lost.bridge->connected() && wrong.failures >= 1; }, 5s));
    broker.stop();
    ASSERT_TRUE(spinUntil([&] { return lost.failures >= 3; }, 5s));

    for (const Velmora* velmora : {&wrong, &lost}) {
        const std::string said = velmora->diagnostics.str();
        EXPECT_GE(countLines(said), 2u) << said;
        // What a text ending in a period leaves when it is put into a longer line: "refused."
        // followed by "; trying again" gives ".;", and in front of a bracket it gives ". (". The
        // addresses in the lines hold single periods only, so they do not match.
        for (const char* doubled : {".;", ".:", ".)", "..", ". ("}) {
            EXPECT_EQ(said.find(doubled), std::string::npos) << doubled << " in\n" << said;
        }
    }
}

// Workaround: the system's CAs as a folder.
TEST_F(LinkTest, WithTheSystemsCasABrokerThatRestartsIsConnectedAgain) {
    Broker broker({.tls = true});
    // No CA file is given to Velmora in this test, so the broker's certificate can only be checked
    // against this folder. It is declared before velmora and so is still in force for each attempt
    // until velmora is gone.
    const SystemCas systemCas(broker.caDirectory());
    Velmora velmora(broker.url(), "velmora-tls");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    broker.stop();
    // Waiting for the second failure means at least one attempt has failed against the stopped
    // broker, so the connection below comes after a failed retry and not straight after the loss.
    ASSERT_TRUE(spinUntil([&] { return velmora.failures >= 2; }, 5s));
    broker.start();
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
}

// A handshake that failed does not spoil the next attempt.
TEST_F(LinkTest, ATlsAttemptThatFailsIsFollowedByOneThatSucceeds) {
    Broker broker({.tls = true});
    // Stopped at once: the broker was made first to have its port and its CA file, and the port
    // must be free for the one that takes its place.
    broker.stop();
    // Another broker's certificate on its port, until the broker is back.
    auto impostor = std::make_unique<Broker>(Broker::Options{.tls = true, .port = broker.port()});
    // Trusts the CA of the real broker only, so each handshake with the one now on the port gets
    // as far as the certificate and fails there.
    Velmora velmora(broker.url(), "velmora-tls", std::nullopt, broker.caFile().string());
    ASSERT_TRUE(spinUntil([&] { return velmora.failures >= 2; }, 5s)) << velmora.diagnostics.str();
    EXPECT_FALSE(velmora.bridge->connected());
    // Must come before the start, since both brokers use the same port and the real one could not
    // listen while the other still holds it.
    impostor.reset();
    broker.start();
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
}

// Workaround: the POLLHUP probe, for a refused TLS attempt ...
TEST_F(LinkTest, ATlsBrokerThatIsDownAtFirstIsConnectedOnceItIsUp) {
    Broker broker({.tls = true});
    // Made and then stopped, so that the port, the certificate and the CA file are known while
    // nothing listens. Unlike in the restart test, the link has never been connected when its
    // first attempts are refused.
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
    // Five failures, where other tests take two or three, give the two possible reasons room to
    // alternate, so that one coming round again would show.
    EXPECT_TRUE(spinUntil([&] { return velmora.failures >= 5; }, 5s)) << velmora.diagnostics.str();
    EXPECT_FALSE(velmora.bridge->connected());
    const std::string said = velmora.diagnostics.str();
    EXPECT_TRUE(says(velmora, "does the broker speak TLS for mqtts:// and plain MQTT for mqtt://?")) << said;
    // An attempt may also end in the library's own "A TLS error occurred":
    // each reason is said once, however the attempts alternate.
    std::set<std::string> lines;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) {
        // insert() reports false for a line already in the set. With the lines A, B, A it is the
        // third that fails, which a comparison with just the line before would miss.
        EXPECT_TRUE(lines.insert(line).second) << "said again: " << line;
    }
}

TEST_F(LinkTest, TwoBoardsWithOneIdAreToldOnceThatAnotherClientMayUseItAndNamedTheOption) {
    // An MQTT broker that gets a second login under an id closes the first connection. Two boards
    // with one id therefore keep throwing each other out, each time the other one reconnects.
    Broker broker;
    // Dropped within a few of its 80 ms waits, where a connection of 500 ms holds.
    const RetrySchedule quick{10ms, 80ms, 500ms};
    // Optionals, so that one board can be taken down later in the test while the other keeps
    // running.
    std::optional<Velmora> boards[2];
    for (auto& board : boards) {
        board.emplace(broker.url(), "velmora-twice", std::nullopt, std::nullopt, quick);
    }
    const std::string hint = "another client may be using the id velmora-twice; give each board its own with --mqtt-id";
    // Either board may be the first to see enough drops, so the test waits for whichever it is and
    // works out below which one was told.
    ASSERT_TRUE(spinUntil([&] { return says(*boards[0], hint) || says(*boards[1], hint); }, 30s))
        << boards[0]->diagnostics.str() << boards[1]->diagnostics.str();
    // Long enough for more drops than the hint needs.
    spinUntil([] { return false; }, 400ms);
    // Each board is held to the rule by itself: it may have given the hint once or not at all, but
    // not twice.
    for (const auto& board : boards) {
        const std::string said = board->diagnostics.str();
        std::size_t hints = 0;
        for (auto at = said.find(hint); at != std::string::npos; at = said.find(hint, at + 1)) {
            ++hints;
        }
        EXPECT_LE(hints, 1u) << said;
        if (hints == 1) {
            // Takes what follows the end of the hint's line, which must be nothing. If that line
            // had no newline yet, find gives npos, adding 1 wraps to 0 and the whole text is
            // compared, so an unfinished line fails too.
            const std::string after = said.substr(said.find('\n', said.find(hint)) + 1);
            EXPECT_EQ(after, "") << "connected and lost are not said again at every drop";
        }
    }

    // The other board gone, the one told says when its connection holds.
    const std::size_t told = says(*boards[0], hint) ? 0 : 1;
    // With told as 0 this removes board 1, and the other way round. If both gave the hint, board 0
    // counts as the one told. Only with the rival gone can the connection that is left last the
    // 500 ms after which the link says so.
    boards[1 - told].reset();
    Velmora& left = *boards[told];
    EXPECT_TRUE(
        spinUntil([&] { return says(left, "as velmora-twice for 500 ms now: nothing else drops it any more"); }, 10s))
        << left.diagnostics.str();
}

// The lines about one broker's trouble, each said once.
std::vector<std::string> linesOf(const Velmora& velmora) {
    // Keeps the order of writing, so a test can ask for lines[1] as the second thing said. getline
    // takes off the newline, and a last line without one is still counted.
    std::vector<std::string> lines;
    std::istringstream in(velmora.diagnostics.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(LinkTest, ATlsHandshakeThatFailsSaysWhichCheckFailedAndWhatToDoInOneLine) {
    enum class Trust { BrokersCa, AnotherCa, SystemCas };
    // One broker setup with one way of connecting to it. The texts in said are pieces, not whole
    // lines: each has to occur somewhere in the single line that was written, so parts that vary
    // can lie between them.
    struct Case {
        const char* name;
        Broker::Options broker;
        std::string host;
        Trust trust;
        std::vector<std::string> said;  // with PORT, CA and OTHER for the broker's port, its CA file and another's
    };
    const std::vector<Case> cases = {
        {"a name the certificate is not for",
         {.tls = true, .certificateFor = "DNS:broker.example,IP:127.0.0.2"},
         "localhost",
         Trust::BrokersCa,
         {"mqtt: cannot connect to the broker at localhost:PORT: its certificate is not for the name localhost (it is "
          "for broker.example, 127.0.0.2); connect by a name it is for, --mqtt mqtts://broker.example:PORT, or give "
          "the broker a certificate for localhost; trying again every"}},
        {"an address the certificate does not hold",
         {.tls = true, .certificateFor = "DNS:localhost"},
         "127.0.0.1",
         Trust::BrokersCa,
         {"its certificate is not for the address 127.0.0.1 (it is for localhost); connect by a name it is for, "
          "--mqtt mqtts://localhost:PORT, or add IP:127.0.0.1 to the subjectAltName of the broker's certificate"}},
        {"a CA file of another CA",
         {.tls = true},
         "127.0.0.1",
         Trust::AnotherCa,
         // mosquitto sends its CA in the chain
         {"its certificate comes from the CA CN=Velmora test CA, which is not in the CA file OTHER; give the CA that "
          "signed it with --mqtt-ca FILE"}},
        {"the system's CAs, none of them the broker's",
         {.tls = true},
         "127.0.0.1",
         Trust::SystemCas,
         {"its certificate comes from the CA CN=Velmora test CA, which is not in this computer's CAs (",
          "give the CA that signed it with --mqtt-ca FILE"}},
        {"an expired certificate",
         {.tls = true, .certificateDays = -1},
         "127.0.0.1",
         Trust::BrokersCa,
         {"mqtt: cannot connect to the broker at 127.0.0.1:PORT: its certificate expired on ",
          " GMT; renew it on the broker (or, if this computer's clock is wrong, set it right); trying again"}},
        {"a broker that wants a client certificate",
         {.tls = true, .clientCertificates = true},
         "127.0.0.1",
         Trust::BrokersCa,
         // Its alert when it is read; the login may cross the broker's close
         // and the reset drop the alert unread, and the line says the same.
         {"client certificate, which Velmora does not send: set require_certificate false on the broker's "
          "listener"}},
    };
    // Serves only for its CA file, the wrong one to trust, and is shared by all cases as nothing
    // connects to it.
    Broker other({.tls = true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker(c.broker);
        // A folder with no certificates in it stands in for a system that knows no CA at all, so
        // the result does not depend on the CAs installed where the test runs.
        const auto emptyFolder = broker.dir() / "no-cas";
        std::filesystem::create_directories(emptyFolder);
        std::optional<SystemCas> systemCas;
        std::optional<std::string> ca;
        // Exactly one source of trust is set for each case. For SystemCas, ca stays empty, so
        // Velmora falls back to the system's folder, here the empty one.
        switch (c.trust) {
        case Trust::BrokersCa: ca = broker.caFile().string(); break;
        case Trust::AnotherCa: ca = other.caFile().string(); break;
        case Trust::SystemCas: systemCas.emplace(emptyFolder); break;
        }
        Velmora velmora("mqtts://" + c.host + ":" + std::to_string(broker.port()), "velmora-tls", std::nullopt, ca);
        // Three failed attempts and then exactly one line, checked below, show that the same
        // trouble is not said again at each retry.
        ASSERT_TRUE(spinUntil([&] { return velmora.failures >= 3; }, 5s)) << velmora.diagnostics.str();
        EXPECT_FALSE(velmora.bridge->connected());
        const std::vector<std::string> lines = linesOf(velmora);
        ASSERT_EQ(lines.size(), 1u) << velmora.diagnostics.str();
        // Taken by value because the placeholders are replaced in it; the cases themselves are
        // const.
        for (std::string expected : c.said) {
            // Port and path are known only once the brokers run, so they are filled in here. Only
            // PORT and OTHER are replaced; the letters CA in the expected texts are meant as they
            // stand.
            for (const auto& [name, value] :
                 {std::pair<std::string, std::string>{"PORT", std::to_string(broker.port())},
                  {"OTHER", other.caFile().string()}}) {
                // Searches from the start after each replacement, so that :PORT is filled in both
                // where the line names the broker and in the --mqtt it proposes. It ends only if
                // the value does not contain the name itself, or it would find it again for ever.
                for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name)) {
                    expected.replace(at, name.size(), value);
                }
            }
            EXPECT_NE(lines[0].find(expected), std::string::npos) << expected << "\nin\n" << lines[0];
        }
        EXPECT_EQ(lines[0].find("A TLS error occurred"), std::string::npos) << lines[0];
        // This question is the advice for a broker that cannot be reached. Here the broker did
        // answer, and asking whether it runs would send the reader the wrong way.
        EXPECT_EQ(lines[0].find("is it running?"), std::string::npos) << "the line's own remedy, not the usual";
    }
}

// A whole number of seconds in `line` after `before`, or -1.
long secondsAfter(const std::string& line, const std::string& before) {
    std::smatch found;
    // The text goes into the pattern as it is, so it must hold no characters with a meaning in a
    // regex, such as brackets or a question mark. With "nothing from it for " the line "nothing
    // from it for 10 s" gives 10.
    const std::regex pattern(before + "([0-9]+) s");
    // The -1 lies below each lower bound the tests check, so a line without a time fails them
    // instead of passing as zero seconds.
    return std::regex_search(line, found, pattern) ? std::stol(found[1]) : -1;
}

TEST_F(LinkTest, ABrokerThatNeverAnswersTheLoginIsSaidWithTheTimeWaitedAndConnectedOnceItAnswers) {
    Broker broker;
    broker.pause();  // the kernel still takes the connection
    // A short keep-alive keeps the test short: the time allowed for the answer to the login goes
    // by it, as the bounds of 4 to 7 s around these 5 s show.
    Velmora velmora(broker.url(), "velmora-stalled", [](MqttSettings& settings) { settings.link.keepAlive = 5s; });
    const std::string silent = "it took the connection but did not answer the login in ";
    ASSERT_TRUE(spinUntil([&] { return says(velmora, silent); }, 20s)) << velmora.diagnostics.str();
    const std::string said = velmora.diagnostics.str();
    EXPECT_EQ(countLines(said), 1u) << said;
    EXPECT_NE(
        said.find("mqtt: cannot connect to the broker at 127.0.0.1:" + std::to_string(broker.port()) + ": " + silent),
        std::string::npos)
        << said;
    // The number is read from the line itself and not measured here, so the test checks what the
    // user is told.
    const long waited = secondsAfter(said, silent);
    EXPECT_GE(waited, 4) << said;  // the library counts whole seconds
    EXPECT_LE(waited, 7) << said;
    EXPECT_NE(said.find("; check that 127.0.0.1:" + std::to_string(broker.port()) +
                        " is an MQTT broker's port and that the broker is not stalled (its log may say); trying again"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Unknown error"), std::string::npos) << said;

    // The same Velmora has to recover by itself: giving up on a silent login must leave it trying,
    // with nothing started anew.
    broker.resume();
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 20s)) << velmora.diagnostics.str();
}

TEST_F(LinkTest, ABrokerThatStopsAnsweringKeepAlivesIsSaidLostWithHowLongItWasSilent) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-stalled", [](MqttSettings& settings) { settings.link.keepAlive = 5s; });
    // Connected before the pause, unlike in the test before, so the silence is a loss and not a
    // failed connection, and its line begins with "lost the broker".
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    broker.pause();
    const std::string silent = "it stopped answering: nothing from it for ";
    // The limit lies well above the 10 s or so that an idle wait of 5 s and 5 s for the ping's
    // answer come to.
    ASSERT_TRUE(spinUntil([&] { return says(velmora, silent); }, 30s)) << velmora.diagnostics.str();
    EXPECT_FALSE(velmora.bridge->connected());
    const std::vector<std::string> lines = linesOf(velmora);
    // One line for the connection and one for the loss. It is asserted, since lines[1] below would
    // otherwise read past the end.
    ASSERT_EQ(lines.size(), 2u) << velmora.diagnostics.str();
    // rfind with position 0 can match only at the very start, so this checks that the line begins
    // with the text, not merely that it holds it.
    EXPECT_EQ(lines[1].rfind("mqtt: lost the broker at 127.0.0.1:" + std::to_string(broker.port()) + ": " + silent, 0),
              0u)
        << lines[1];
    // A ping after 5 s with nothing sent, then 5 s for its answer.
    EXPECT_GE(secondsAfter(lines[1], silent), 5) << lines[1];
    EXPECT_NE(lines[1].find("not even the answer to a keep-alive ping; check that the broker still runs and that the "
                            "network to it holds; trying again, relays keep their state"),
              std::string::npos)
        << lines[1];

    broker.resume();
    EXPECT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 20s)) << velmora.diagnostics.str();
}

TEST_F(LinkTest, ALoginRefusedWithNoPasswordOrNoUserSaysWhatWasNotGivenAndHowToGiveIt) {
    Broker broker({.password = true});
    // Logs in with a user and no password, and the next one with neither. The broker refuses both,
    // but what the reader has to add differs, and so must the advice.
    Velmora noPassword(broker.url(Broker::kUser), "velmora-no-password");
    Velmora noUser(broker.url(), "velmora-no-user");
    // Three refusals each, so that the counts of one line below also show that a repeated refusal
    // stays unsaid.
    ASSERT_TRUE(spinUntil([&] { return noPassword.failures >= 3 && noUser.failures >= 3; }, 5s));
    // The same closing advice for both boards, kept in one place so that the two expectations
    // cannot drift apart.
    const std::string howToGive =
        "give it on the first line of a file, --mqtt-password-file FILE, or under the service as the credential "
        "mqtt-password (LoadCredential=mqtt-password:/etc/velmora/mqtt-password, by systemctl edit velmora)";

    const std::string toldNoPassword = noPassword.diagnostics.str();
    EXPECT_EQ(countLines(toldNoPassword), 1u) << toldNoPassword;
    EXPECT_NE(toldNoPassword.find("refused the login ("), std::string::npos) << toldNoPassword;
    EXPECT_NE(toldNoPassword.find("): no password was given for the user velmora; " + howToGive), std::string::npos)
        << toldNoPassword;
    // That remedy fits a password that was given and is wrong. Here none was given, so pointing at
    // the password file would mislead.
    EXPECT_EQ(toldNoPassword.find("check the user in --mqtt and the password file"), std::string::npos)
        << toldNoPassword;

    const std::string toldNoUser = noUser.diagnostics.str();
    EXPECT_EQ(countLines(toldNoUser), 1u) << toldNoUser;
    EXPECT_NE(toldNoUser.find("): no user was given; log in as one, --mqtt mqtt://USER@127.0.0.1:" +
                              std::to_string(broker.port()) + ", with its password: " + howToGive),
              std::string::npos)
        << toldNoUser;
}

TEST_F(LinkTest, ACommandOnATopicOfOtherBytesThanAsciiIsSaidWithThoseBytesEscaped) {
    Broker broker;
    Velmora velmora(broker.url(), "velmora-test-sim");
    ASSERT_TRUE(spinUntil([&] { return velmora.bridge->connected(); }, 5s)) << velmora.diagnostics.str();
    TestClient home(broker, "home-assistant");
    // The bytes c3 a9 are one letter in UTF-8. The relay filter's + takes any single level, so the
    // command does reach the link and is turned down there. In C++ a hex escape runs on as long as
    // hex digits follow; the t and the slash after a9 end it here.
    home.publish(velmora.topic("relay/\xc3\xa9t\xc3\xa9/set"), "ON");
    // The doubled backslashes stand for real ones in the output: each byte beyond ASCII is written
    // as four plain characters such as \xc3, while the t between them stays as it is.
    const std::string line =
        "mqtt: ignored the command on velmora/velmora-test-sim/relay/\\xc3\\xa9t\\xc3\\xa9/set: no such channel";
    EXPECT_TRUE(spinUntil([&] { return says(velmora, line); }, 3s, home)) << velmora.diagnostics.str();
}

}  // namespace
}  // namespace velmora::mqtt
