// The board's MQTT device over a recording link, on the simulated board.

#include "hardware/Hardware.h"
#include "hardware/sim/SimulatedBoard.h"
#include "mqtt/BoardDevice.h"
#include "tests/mqtt/TextCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <iterator>
#include <sstream>

namespace velmora::mqtt {
namespace {

using namespace std::chrono_literals;
using Clock = BoardDevice::Clock;

struct Publication {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// Calls are kept in the order they came, so a test can index into published to check that order.
// publish records even while up is false, so an empty list shows that the device itself held back,
// not that the link dropped something.
class RecordingLink : public BrokerLink {
public:
    bool connected() const override { return up; }
    void publish(const std::string& topic, const std::string& payload, bool retain) override {
        published.push_back({topic, payload, retain});
    }
    void subscribe(const std::string& filter) override { subscribed.push_back(filter); }

    bool up = true;
    std::vector<Publication> published;
    std::vector<std::string> subscribed;
};

using testing::countLines;

// One config per entity: 64 relays, 32 DAC settings, 4 outputs, 16 inputs,
// the console, and the health of the 16 chips.
constexpr std::size_t kChips = 8 + 4 + 4;
// Adds up to 133, with kChips being 16. As the configs are published first, this is also the index
// of the first message after them.
constexpr std::size_t kConfigs = 64 + 32 + 4 + 16 + 1 + kChips;

// What was published but the chips' health, which a silent chip changes.
std::vector<Publication> besidesBusHealth(const std::vector<Publication>& published) {
    std::vector<Publication> rest;
    // Keeps the order of the remaining messages. The filter goes by the topic level alone, so it
    // works for any device id.
    std::copy_if(published.begin(), published.end(), std::back_inserter(rest),
                 [](const Publication& p) { return p.topic.find("/bus/") == std::string::npos; });
    return rest;
}

// One board, one hardware layer and one device, wired together afresh for each test. Time is
// handed in with each message or tick, so tests of the rate limit need no sleeping.
class BoardDeviceTest : public ::testing::Test {
protected:
    // Brings the board up, switches the relays off and lets the device make its first
    // announcement. The link and the bus log are cleared last, so a test's counts start from zero
    // and hold what the test itself caused.
    void SetUp() override {
        hardware.Hw_Setup();
        hardware.relays().Port_ResetAll();
        device.brokerConnected();
        link.published.clear();
        board.clearLog();
    }

    // Write transactions to `address` in the board's log.
    std::size_t writesTo(int address) const {
        return static_cast<std::size_t>(
            std::count_if(board.transactions().begin(), board.transactions().end(),
                          [&](const hardware::Transaction& t) { return t.address.value == address; }));
    }
    // Sends a command that is not retained. Without a time it arrives at the clock's epoch, so a
    // test that sends several to one channel passes later times to keep clear of the rate limit.
    void command(const std::string& what, const std::string& payload, Clock::time_point at = Clock::time_point{}) {
        device.message("velmora/test-board/" + what, payload, false, at);
    }

    // The order of these members matters: the hardware is built on the board, and the device on
    // the link and the hardware. With the device declared last it is built last and destroyed
    // first, while what it uses still exists.
    hardware::SimulatedBoard board;
    hardware::Hardware hardware{board, 0ns};
    RecordingLink link;
    std::ostringstream diagnostics;
    std::string peer;
    // The lambda reads peer when it is called, so a test can change peer later and the device sees
    // the new value at its next look.
    BoardDevice device{link,
                       hardware,
                       [this] { return peer; },
                       Topics("test-board", "homeassistant"),
                       DeviceDescription{"test-board", "64-relay I2C board", "0.1.0"},
                       diagnostics};
};

TEST_F(BoardDeviceTest, AConnectionSubscribesAndPublishesDiscoveryAvailabilityAndEveryStateRetained) {
    // A second device on the same hardware but with its own link, so that the announcement SetUp
    // cleared away can be seen whole.
    RecordingLink fresh;
    BoardDevice other{fresh,
                      hardware,
                      [] { return std::string("192.0.2.7"); },
                      Topics("other", "ha"),
                      DeviceDescription{"other", "m", "v"},
                      diagnostics};
    other.brokerConnected();
    EXPECT_EQ(fresh.subscribed, (std::vector<std::string>{"velmora/other/relay/+/set", "velmora/other/dac/+/set",
                                                          "velmora/other/analog-out/+/set"}));
    // 133 configs, the availability, 64 relays, 32 DAC settings, 4 outputs, 16 inputs, 16 chips
    // and the console make 267 messages. ASSERT, because the lines below index into the list.
    ASSERT_EQ(fresh.published.size(), kConfigs + 1 + 64 + 32 + 4 + 16 + kChips + 1);
    EXPECT_TRUE(
        std::all_of(fresh.published.begin(), fresh.published.end(), [](const Publication& p) { return p.retain; }));
    // Index 133 is the first message after the configs. The availability thus follows the
    // descriptions and comes before the first state.
    EXPECT_EQ(fresh.published[kConfigs].topic, "velmora/other/availability");
    EXPECT_EQ(fresh.published[kConfigs].payload, "online");
    EXPECT_EQ(fresh.published[kConfigs + 1].topic, "velmora/other/relay/1/state");
    EXPECT_EQ(fresh.published[kConfigs + 1].payload, "OFF");
    EXPECT_EQ(fresh.published.back().topic, "velmora/other/console");
    EXPECT_EQ(fresh.published.back().payload, R"({"peer":"192.0.2.7","state":"ON"})");

    // Again after a reconnect, everything.
    fresh.published.clear();
    // No channel changed in between, so the same 267 messages show that a new connection repeats
    // the full state and not just differences.
    other.brokerLost();
    other.brokerConnected();
    EXPECT_EQ(fresh.published.size(), kConfigs + 1 + 64 + 32 + 4 + 16 + kChips + 1);
}

TEST_F(BoardDeviceTest, ACommandSwitchesItsChannelOnTheBusAndPublishesOnlyThatChange) {
    command("relay/20/set", "ON");
    EXPECT_TRUE(board.relayOn(20));
    // One transaction for one relay: the command writes the port of the expander concerned and
    // leaves the other seven alone.
    ASSERT_EQ(board.transactions().size(), 1u);
    // Eight relays share an expander and the addresses go up in twos from 0x70. Relay 20 has index
    // 19, and 19 / 8 is 2 remainder 3, which gives 0x70 + 2 * 2 = 0x74 and bit 3.
    EXPECT_EQ(board.transactions()[0].address.value, 0x74);
    ASSERT_EQ(board.transactions()[0].bytes.size(), 1u);
    // A relay is on when its bit is low. With the port's other relays off, clearing bit 3 turns
    // 0xFF into 0xF7.
    EXPECT_EQ(board.transactions()[0].bytes[0].value, 0xF7);  // bit 3 low
    ASSERT_EQ(link.published.size(), 1u);
    EXPECT_EQ(link.published[0].topic, "velmora/test-board/relay/20/state");
    EXPECT_EQ(link.published[0].payload, "ON");
    EXPECT_TRUE(link.published[0].retain);

    // Two seconds later the rate limit no longer applies, so the missing write comes from the
    // state being right already.
    command("relay/20/set", "ON", Clock::time_point{} + 2s);
    EXPECT_EQ(board.transactions().size(), 1u) << "already on: nothing to write";

    command("dac/9/set", "63");
    // The board counts from zero, the topics from one. Setting 9 has index 8, and 8 / 8 is 1
    // remainder 0: the second DAC, its first output. 63 is the highest value a setting takes.
    EXPECT_EQ(board.dacOutput(1, 0), 63);
    command("analog-out/3/set", "200");
    EXPECT_EQ(board.analogOutput(2), 200);
    // The relay's first change, the DAC and the analog output make three. The repeated ON
    // published nothing.
    ASSERT_EQ(link.published.size(), 3u);
    // DAC settings and analog outputs have their value on the bare channel topic, while a relay's
    // has /state behind it.
    EXPECT_EQ(link.published[1].topic, "velmora/test-board/dac/9");
    EXPECT_EQ(link.published[1].payload, "63");
    EXPECT_EQ(link.published[2].topic, "velmora/test-board/analog-out/3");
    EXPECT_EQ(link.published[2].payload, "200");
    EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
}

TEST_F(BoardDeviceTest, BadPayloadsAndTopicsSwitchNothingAndEachGetsOneLineNamingItsTopic) {
    struct Case {
        std::string topic;
        std::string payload;
    };
    // Among these are payloads that miss ON by case or by a trailing space, numbers one past the
    // end of their range (64 for a DAC setting, 256 for an analog output), channels past the last
    // (65 and 33), a number with a leading zero, and line breaks in a payload and in a topic.
    const std::vector<Case> cases = {
        {"relay/22/set", "on"},      {"relay/22/set", "1"},    {"relay/22/set", "ON "},
        {"relay/22/set", ""},        {"relay/22/set", "TRUE"}, {"relay/22/set", std::string(1000, 'O')},
        {"relay/22/set", "ON\nOFF"}, {"dac/3/set", "64"},      {"dac/3/set", "-1"},
        {"dac/3/set", "abc"},        {"dac/3/set", "1.5"},     {"dac/3/set", "0x10"},
        {"analog-out/2/set", "256"}, {"analog-out/2/set", ""}, {"relay/5/set", "ON"},
        {"relay/65/set", "ON"},      {"relay/017/set", "ON"},  {"dac/33/set", "1"},
        {"relay/2\n2/set", "ON"},
    };
    for (const Case& c : cases) {
        // Counted anew for each case, so that a case with two lines cannot make up for one with
        // none.
        const std::size_t before = countLines(diagnostics.str());
        command(c.topic, c.payload);
        EXPECT_EQ(countLines(diagnostics.str()), before + 1) << c.topic << " " << c.payload;
        // The text ends in a line break, so the search starts one character before it to find the
        // break that precedes the last line. In "a\nb\n" it starts at 2, finds 1 and yields "b\n".
        // With a single line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
        const std::string last =
            diagnostics.str().substr(diagnostics.str().rfind('\n', diagnostics.str().size() - 2) + 1);
        // The topic is compared in its printable form, because one case has a line break in it
        // that would otherwise split the message in two.
        EXPECT_NE(last.find(printableTopic("velmora/test-board/" + c.topic)), std::string::npos) << last;
        // One payload is a thousand times the letter O. Looking for a hundred in a row also
        // catches an echo that was merely shortened.
        EXPECT_EQ(last.find(std::string(100, 'O')), std::string::npos) << "the payload is not echoed";
    }
    EXPECT_EQ(board.transactionsSeen(), 0u);
    EXPECT_TRUE(link.published.empty());
    // Asks the simulated board for its outputs, not the device for what it believes.
    for (int channel = 1; channel <= 64; ++channel) {
        EXPECT_FALSE(board.relayOn(channel)) << channel;
    }
}

TEST_F(BoardDeviceTest, ARetainedCommandIsIgnoredWithOneLineThatSaysHowToClearIt) {
    // The third argument marks the message as retained. A broker hands such a message to each new
    // subscription, so obeying it would switch the relay again at every reconnect.
    device.message("velmora/test-board/relay/21/set", "ON", true, Clock::time_point{});
    EXPECT_FALSE(board.relayOn(21));
    EXPECT_EQ(board.transactionsSeen(), 0u);
    EXPECT_EQ(countLines(diagnostics.str()), 1u);
    EXPECT_NE(diagnostics.str().find("retained"), std::string::npos);
    // The command must carry the full topic of the message, since it is meant to be copied. Its -r
    // -n sends an empty retained payload, which makes a broker drop what it holds there.
    EXPECT_NE(diagnostics.str().find("mosquitto_pub -r -n -t 'velmora/test-board/relay/21/set'"), std::string::npos)
        << diagnostics.str();
}

TEST_F(BoardDeviceTest, ClearingARetainedCommandTheWayTheLineSaysIsTakenSilently) {
    device.message("velmora/test-board/relay/21/set", "ON", true, Clock::time_point{});
    // An empty payload without the retain flag is refused with a line of its own. With the flag it
    // is the clearing itself, so the count stays at the one line from the first message.
    device.message("velmora/test-board/relay/21/set", "", true, Clock::time_point{});
    EXPECT_EQ(countLines(diagnostics.str()), 1u) << diagnostics.str();
    EXPECT_EQ(board.transactionsSeen(), 0u);
}

TEST_F(BoardDeviceTest, AHundredCommandsInASecondSwitchTwiceASecondAtMostAndEndInTheLast) {
    const Clock::time_point t0 = Clock::time_point{} + 10s;
    std::vector<Clock::time_point> writes;
    // Ticks the device and notes the time if that used the bus. A command held back by the rate
    // limit is written from a tick.
    auto step = [&](Clock::time_point now) {
        const std::size_t before = board.transactionsSeen();
        device.tick(now);
        if (board.transactionsSeen() != before) {
            writes.push_back(now);
        }
    };
    // One command every 10 ms, from 0 to 990 ms. Even steps say ON and odd ones OFF, so step 99,
    // the last, says OFF.
    for (int i = 0; i < 100; ++i) {
        const Clock::time_point now = t0 + i * 10ms;
        // A write can happen at once inside the command or later in the tick, so the two are
        // watched separately.
        const std::size_t before = board.transactionsSeen();
        command("relay/30/set", i % 2 == 0 ? "ON" : "OFF", now);
        if (board.transactionsSeen() != before) {
            writes.push_back(now);
        }
        step(now);
    }
    // Another second of ticks without commands, up to 1990 ms, gives a command still waiting the
    // time to be written.
    for (int i = 100; i < 200; ++i) {
        step(t0 + i * 10ms);
    }
    ASSERT_FALSE(writes.empty());
    // Comparing each write with the one two before it checks every window of a second. Writes at
    // 0, 10 and 1000 ms would pass; 0, 10 and 990 ms would not.
    for (std::size_t i = 2; i < writes.size(); ++i) {
        EXPECT_GE(writes[i] - writes[i - 2], 1s) << "three switches within a second";
    }
    EXPECT_LE(writes.size(), 3u);
    EXPECT_FALSE(board.relayOn(30)) << "the last command was OFF";
    // Relay 30 has index 29, and 29 / 8 is 3, so its expander is 0x70 + 2 * 3 = 0x76. Equal counts
    // mean that no noted step wrote to it twice.
    EXPECT_EQ(writesTo(0x76), writes.size());
    ASSERT_FALSE(link.published.empty());
    EXPECT_EQ(link.published.back().topic, "velmora/test-board/relay/30/state");
    EXPECT_EQ(link.published.back().payload, "OFF");
    // Nothing is waiting any more, so the device asks for no further tick.
    EXPECT_EQ(device.nextTick(), std::nullopt);
}

TEST_F(BoardDeviceTest, AWriteTheDeviceDidNotAcknowledgeLeavesTheStateAndSaysSoOnce) {
    board.setDeviceSilent(0x74, true);
    command("relay/20/set", "ON");
    // The state kept by the hardware layer follows acknowledged writes. Were it changed before the
    // answer, it would say ON while the relay is off.
    EXPECT_EQ(hardware.relays().ChannelState(20), 0);
    // The chip's own health message is expected here and filtered out; a relay state would be
    // wrong, as none changed.
    EXPECT_TRUE(besidesBusHealth(link.published).empty());
    EXPECT_EQ(countLines(diagnostics.str()), 1u);
    EXPECT_NE(diagnostics.str().find("expander 0x74 did not answer: relay 20 stays OFF"), std::string::npos)
        << diagnostics.str();

    // The same for the other two kinds of chip. Setting 12 is on the second DAC, 0x40 + 2 * 1 =
    // 0x42, and output 2 on the second converter, 0x92. Each newly silent chip adds one line,
    // three in all.
    board.setDeviceSilent(0x42, true);
    command("dac/12/set", "40");
    EXPECT_EQ(hardware.converters().DacValue(12), 0);
    board.setDeviceSilent(0x92, true);
    command("analog-out/2/set", "40");
    EXPECT_EQ(hardware.converters().AnalogOut(2), 0);
    EXPECT_TRUE(besidesBusHealth(link.published).empty());
    EXPECT_EQ(countLines(diagnostics.str()), 3u) << diagnostics.str();
}

TEST_F(BoardDeviceTest, EachDeviceThatDoesNotAnswerGetsALineSayingWhatStaysAndAskingAboutTheBoard) {
    struct Case {
        int address;
        std::string what;
        std::string payload;
        std::string line;
    };
    const std::string hint = "; is the board connected and powered?\n";
    // The last chip of each kind, so the address in the line is checked at the end of its range:
    // relay 60 gives 0x70 + 2 * 7 = 0x7E, setting 32 gives 0x40 + 2 * 3 = 0x46 and output 4 gives
    // 0x90 + 2 * 3 = 0x96.
    const std::vector<Case> cases = {
        {0x7E, "relay/60/set", "ON", "mqtt: expander 0x7e did not answer: relay 60 stays OFF" + hint},
        {0x46, "dac/32/set", "7", "mqtt: DAC 0x46 did not answer: setting 32 stays 0" + hint},
        {0x96, "analog-out/4/set", "9", "mqtt: A/D converter 0x96 did not answer: analog output 4 stays 0" + hint},
    };
    for (const Case& c : cases) {
        // Emptied before each case because the comparison below is with the whole text, which also
        // rules out extra lines.
        diagnostics.str("");
        board.setDeviceSilent(c.address, true);
        command(c.what, c.payload);
        EXPECT_EQ(diagnostics.str(), c.line);
    }
    diagnostics.str("");
    // 0x96 is still silent from the last case. The failed write was reported already, yet the poll
    // adds its own line, since for the inputs the consequence is another one.
    device.pollInputs();
    EXPECT_EQ(diagnostics.str(), "mqtt: A/D converter 0x96 did not answer: its inputs keep their last readings" + hint);
    board.setDeviceSilent(0x96, false);
    diagnostics.str("");
    device.pollInputs();
    EXPECT_EQ(diagnostics.str(), "mqtt: A/D converter 0x96 answers again\n");
}

TEST_F(BoardDeviceTest, ThePollPublishesTheInputsThatChanged) {
    // The board counts both converter and input from zero. In the topic the converter counts from
    // one and the input from zero, so (1, 2) becomes 2/2.
    board.setAnalogInput(1, 2, 77);
    device.pollInputs();
    ASSERT_EQ(link.published.size(), 1u);
    EXPECT_EQ(link.published[0].topic, "velmora/test-board/analog-in/2/2");
    EXPECT_EQ(link.published[0].payload, "77");
    // The reading is still 77, so a second poll adds nothing.
    device.pollInputs();
    EXPECT_EQ(link.published.size(), 1u);

    board.setDeviceSilent(0x90, true);
    device.pollInputs();
    device.pollInputs();
    EXPECT_EQ(countLines(diagnostics.str()), 1u) << "said once while it stays silent";
}

TEST_F(BoardDeviceTest, TheConsolesChannelsAndClientArePublishedAsTheyChange) {
    // Reading the ports back changes no state and so publishes nothing: the count below has room
    // for the one switch alone.
    hardware.relays().Port_ReadAll();
    // This goes past the device's message handling. The publication comes from the hardware's
    // notification, so a switch made elsewhere in the program shows up on the broker too.
    hardware.relays().Channel_On(3);  // the hardware tells the device
    ASSERT_EQ(link.published.size(), 1u);
    EXPECT_EQ(link.published[0].topic, "velmora/test-board/relay/3/state");
    EXPECT_EQ(link.published[0].payload, "ON");
    peer = "127.0.0.1";
    // Changing peer alone tells nobody; this call makes the device ask for it again and publish
    // the console's state.
    device.connectionChanged();
    ASSERT_EQ(link.published.size(), 2u);
    EXPECT_EQ(link.published[1].payload, R"({"peer":"127.0.0.1","state":"ON"})");
}

TEST_F(BoardDeviceTest, NothingIsPublishedWhileTheBrokerIsGone) {
    link.up = false;
    device.brokerLost();
    // Losing the broker stops the publishing, not the switching: the relay goes on and its state
    // is kept for the next announcement.
    command("relay/40/set", "ON");
    EXPECT_TRUE(board.relayOn(40));
    EXPECT_TRUE(link.published.empty());
    link.up = true;
    device.brokerConnected();
    // The new connection announces everything, so the relay's state has to be looked up among the
    // other messages.
    const auto state = std::find_if(link.published.begin(), link.published.end(), [](const Publication& p) {
        return p.topic == "velmora/test-board/relay/40/state";
    });
    ASSERT_NE(state, link.published.end());
    EXPECT_EQ(state->payload, "ON");
}

TEST_F(BoardDeviceTest, EachChipsHealthIsPublishedRetainedAsItStopsAndStartsAnswering) {
    struct Case {
        int address;
        std::string what;
        std::string payload;
        std::string health;
    };
    // The health topics count chips of a kind from one: 0x74 is the third expander, 0x46 the
    // fourth DAC and 0x92 the second converter.
    const std::vector<Case> cases = {
        {0x74, "relay/20/set", "ON", "velmora/test-board/bus/expander/3"},
        {0x46, "dac/32/set", "7", "velmora/test-board/bus/dac/4"},
        {0x92, "analog-out/2/set", "9", "velmora/test-board/bus/converter/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health);
        link.published.clear();
        board.setDeviceSilent(c.address, true);
        command(c.what, c.payload);
        // Ten seconds on, the rate limit does not hold this command back, so the chip is tried and
        // fails a second time.
        command(c.what, c.payload, Clock::time_point{} + 10s);  // still silent: said once
        // Just the health message. The channel's own state did not change, so it is not published.
        ASSERT_EQ(link.published.size(), 1u);
        EXPECT_EQ(link.published[0].topic, c.health);
        EXPECT_EQ(link.published[0].payload, "ON") << "a problem while it does not answer";
        EXPECT_TRUE(link.published[0].retain);

        board.setDeviceSilent(c.address, false);
        // This write succeeds and publishes the channel's state as well, which is why the health
        // is picked out by topic below. An empty optional would mean it was not told at all.
        command(c.what, c.payload, Clock::time_point{} + 20s);
        std::optional<std::string> last;
        for (const Publication& p : link.published) {
            if (p.topic == c.health) last = p.payload;
        }
        EXPECT_EQ(last, "OFF") << "answering again";
    }
}

TEST_F(BoardDeviceTest, AnAnnouncementTellsEveryChipThatHasAnsweredOrNotAndNothingOfOneNeverAddressed) {
    hardware::SimulatedBoard quiet;
    quiet.setDeviceSilent(0x90, true);
    // Hw_Setup is not called yet, so no chip has been addressed and there is no answer to report.
    hardware::Hardware unstarted{quiet, 0ns};
    RecordingLink fresh;
    BoardDevice other{fresh, unstarted, {}, Topics("other", "ha"), DeviceDescription{"other", "m", "v"}, diagnostics};
    // The chips' health by topic, the latest payload winning, so two announcements can be compared
    // whatever their order.
    auto health = [&] {
        std::map<std::string, std::string> told;
        for (const Publication& p : fresh.published) {
            if (p.topic.find("/bus/") != std::string::npos) told[p.topic] = p.payload;
        }
        return told;
    };
    // The announcement leaves out chips of unknown health; publishing OFF for them would claim an
    // answer that never came.
    other.brokerConnected();
    EXPECT_TRUE(health().empty()) << "before its first transaction a chip's answer is unknown";

    unstarted.Hw_Setup();  // the hardware tells each chip's first answer
    const auto told = health();
    ASSERT_EQ(told.size(), kChips);
    for (const auto& [topic, payload] : told) {
        // Converter 1 is 0x90, silenced above. ON stands for a problem, so it is the odd one out
        // among sixteen.
        EXPECT_EQ(payload, topic == "velmora/other/bus/converter/1" ? "ON" : "OFF") << topic;
    }
    fresh.published.clear();
    other.announce();
    EXPECT_EQ(health(), told);
}

// The board's identity kept on the broker, over a recording link that plays
// the broker's part: what it holds retained under the record, then the probe.
class KeptIdentityTest : public BoardDeviceTest {
protected:
    static constexpr const char* kRecord = "velmora/identity/0123456789abcdef0123456789abcdef";

    // The key is set before any connection, because brokerConnected asks for the record only when
    // there is one. The base's start-up reaches kept as well, since both devices share the
    // hardware.
    void SetUp() override {
        BoardDeviceTest::SetUp();
        kept.keepIdentity("0123456789abcdef0123456789abcdef");
        keptLink.published.clear();  // the start-up's, told before there was a key
    }
    // Connects and answers as a broker would: the retained record first, if there is one, then the
    // device's own probe. The probe arriving ends the wait, so without a record before it the
    // device knows there is none. Pass nullopt for a broker that holds nothing.
    void connect(const std::optional<std::string>& recorded) {
        keptLink.published.clear();
        keptLink.subscribed.clear();
        kept.brokerConnected();
        if (recorded) {
            kept.message(kRecord, *recorded, true, Clock::time_point{});
        }
        kept.message(std::string(kRecord) + "/probe", "", false, Clock::time_point{});
    }
    // The latest payload on a topic. nullopt means nothing was published there, which differs from
    // an empty payload.
    std::optional<std::string> lastOn(const std::string& topic) const {
        std::optional<std::string> last;
        for (const Publication& p : keptLink.published) {
            if (p.topic == topic) last = p.payload;
        }
        return last;
    }

    RecordingLink keptLink;
    std::ostringstream keptSaid;
    // Renamed: the host is porch now.
    BoardDevice kept{keptLink,
                     hardware,
                     {},
                     Topics("velmora-porch-sim", "homeassistant"),
                     DeviceDescription{"Velmora porch sim", "m", "v"},
                     keptSaid};
};

TEST_F(KeptIdentityTest, UntilTheBrokerHasToldTheRecordNothingIsSubscribedOrPublishedButTheQuestion) {
    kept.brokerConnected();
    EXPECT_TRUE(kept.identityPending());
    // One filter serves both answers: in MQTT a trailing /# also matches the level above it, so
    // the record itself arrives as well as the probe below it.
    EXPECT_EQ(keptLink.subscribed, (std::vector<std::string>{std::string(kRecord) + "/#"}));
    ASSERT_EQ(keptLink.published.size(), 1u);
    EXPECT_EQ(keptLink.published[0].topic, std::string(kRecord) + "/probe");
    // A retained probe would stay on the broker and could answer a later question before the
    // record was told.
    EXPECT_FALSE(keptLink.published[0].retain);

    // Home Assistant starting, a relay switching: both wait for the id.
    kept.message("homeassistant/status", "online", false, Clock::time_point{});
    // The switch is not lost by waiting: the announcement made once the id is settled carries the
    // current states.
    hardware.relays().Port_ReadAll();
    hardware.relays().Channel_On(3);
    EXPECT_EQ(keptLink.published.size(), 1u);
    EXPECT_EQ(keptSaid.str(), "");
}

TEST_F(KeptIdentityTest, ABoardRenamedKeepsTheIdItWasFirstSeenAsForItsTopicsAndEntities) {
    connect("velmora-hall-sim");
    EXPECT_FALSE(kept.identityPending());
    EXPECT_EQ(kept.topics().deviceId(), "velmora-hall-sim");
    // The command filters are subscribed after the record is known, so they carry the old id. A
    // filter with the new name would miss commands sent to the known entities.
    EXPECT_EQ(keptLink.subscribed.back(), "velmora/velmora-hall-sim/analog-out/+/set");
    EXPECT_EQ(lastOn(kRecord), "velmora-hall-sim");
    const auto config = lastOn("homeassistant/switch/velmora-hall-sim/relay20/config");
    ASSERT_TRUE(config);
    EXPECT_NE(config->find(R"("unique_id":"velmora-hall-sim_relay20")"), std::string::npos) << *config;
    EXPECT_NE(config->find(R"("identifiers":["velmora-hall-sim"])"), std::string::npos) << *config;
    EXPECT_NE(config->find(R"("name":"Velmora porch sim")"), std::string::npos) << "the name says the host's new name";
    // The availability stays with the last will, under the name it connected as.
    EXPECT_NE(config->find(R"("availability_topic":"velmora/velmora-porch-sim/availability")"), std::string::npos);
    // A client hands over its last will when it connects, before the record can be read, so this
    // topic cannot follow the id. The configs point to it for that reason.
    EXPECT_EQ(lastOn("velmora/velmora-porch-sim/availability"), "online");
    EXPECT_FALSE(lastOn("velmora/velmora-porch-sim/relay/1/state")) << "no state under the new host's name";
    EXPECT_EQ(lastOn("velmora/velmora-hall-sim/relay/1/state"), "OFF");
    EXPECT_EQ(keptSaid.str(),
              "mqtt: the board goes by velmora-hall-sim, its id since it first connected from this "
              "machine and bus; to go by velmora-porch-sim instead, stop Velmora and clear it with "
              "mosquitto_pub -r -n -t '" +
                  std::string(kRecord) + "' (or give an id with --mqtt-id)\n");

    // Commands are matched against the adopted id, and the resulting state goes out under it too.
    kept.message("velmora/velmora-hall-sim/relay/20/set", "ON", false, Clock::time_point{});
    EXPECT_TRUE(board.relayOn(20));
    EXPECT_EQ(lastOn("velmora/velmora-hall-sim/relay/20/state"), "ON");

    // A later connection asks nothing again and records the id again.
    kept.brokerLost();
    keptLink.published.clear();
    kept.brokerConnected();
    // The id is settled for the life of the device, so a reconnect announces at once without
    // waiting for a probe.
    EXPECT_FALSE(kept.identityPending());
    EXPECT_EQ(lastOn(kRecord), "velmora-hall-sim");
}

TEST_F(KeptIdentityTest, ABoardTheBrokerKnowsNothingOfRecordsTheIdItHas) {
    connect(std::nullopt);
    EXPECT_EQ(kept.topics().deviceId(), "velmora-porch-sim");
    EXPECT_EQ(lastOn(kRecord), "velmora-porch-sim");
    EXPECT_TRUE(lastOn("homeassistant/switch/velmora-porch-sim/relay20/config"));
    EXPECT_EQ(keptSaid.str(), "");
}

TEST_F(KeptIdentityTest, ARecordThatIsNoDeviceIdIsIgnoredWithOneLineAndOverwritten) {
    // The slash would add a level to each topic built from the id, so such a record must not be
    // adopted. Overwriting it keeps the complaint from coming back at the next start.
    connect("not/an id");
    EXPECT_EQ(kept.topics().deviceId(), "velmora-porch-sim");
    EXPECT_EQ(lastOn(kRecord), "velmora-porch-sim");
    EXPECT_EQ(countLines(keptSaid.str()), 1u);
    EXPECT_NE(keptSaid.str().find("not a device id"), std::string::npos) << keptSaid.str();
}

TEST_F(KeptIdentityTest, ABrokerThatNeverAnswersTheQuestionLeavesTheBoardItsIdWithOneLineOnTheLogin) {
    kept.brokerConnected();
    // Tells the device that the wait is over without an answer. It goes on with its configured id
    // and announces itself rather than staying silent.
    kept.identityUnconfirmed();
    EXPECT_FALSE(kept.identityPending());
    EXPECT_TRUE(lastOn("homeassistant/switch/velmora-porch-sim/relay20/config"));
    EXPECT_EQ(countLines(keptSaid.str()), 1u);
    EXPECT_NE(keptSaid.str().find("velmora/identity/#"), std::string::npos) << keptSaid.str();
    EXPECT_NE(keptSaid.str().find("--mqtt-id"), std::string::npos) << keptSaid.str();

    // A probe that comes late changes nothing.
    kept.message(kRecord, "velmora-hall-sim", true, Clock::time_point{});
    kept.message(std::string(kRecord) + "/probe", "", false, Clock::time_point{});
    EXPECT_EQ(kept.topics().deviceId(), "velmora-porch-sim");
}

TEST_F(KeptIdentityTest, AConnectionLostBeforeTheAnswerAsksAgainOnTheNext) {
    kept.brokerConnected();
    kept.brokerLost();
    // The question died with the connection, so nothing is pending until the next one puts it
    // again.
    EXPECT_FALSE(kept.identityPending());
    connect("velmora-hall-sim");
    EXPECT_EQ(kept.topics().deviceId(), "velmora-hall-sim");
}

}  // namespace
}  // namespace velmora::mqtt
