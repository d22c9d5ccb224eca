#include "app/LineKind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

TEST(LineKind, IsTheOpeningWordsUpToTheFirstThatVariesAndAtMostFour) {
    struct Case {
        const char* line;
        const char* kind;
    };
    const Case cases[] = {
        {"turned away 10.203.0.2: only this computer is served; start with --allow-remote", "turned away"},
        {"turned away fd00::9: only this computer is served", "turned away"},
        {"turned away a peer of unknown address: only this computer is served", "turned away a peer"},
        {"closed the connection from 127.0.0.1: no data for 30 s", "closed the connection from"},
        {"mqtt: ignored the command on velmora/b/relay/17/set: expected ON or OFF", "mqtt: ignored the command"},
        {"mqtt: ignored the retained command on velmora/b/relay/17/set: commands must not be retained",
         "mqtt: ignored the retained"},
        {"mqtt: cannot publish velmora/b/relay/17/state: Broken pipe", "mqtt: cannot publish"},
        {"mqtt: lost the broker at broker.lan: connection reset", "mqtt: lost the broker"},
        {"mqtt: expander 0x74 did not answer: relay 17 stays OFF", "mqtt: expander"},
        {"mqtt: A/D converter 0x90 answers again", "mqtt:"},
        {"listening on TCP port 23 again", "listening on TCP port"},
        {"QSocketNotifier: Invalid socket 12 and type 'Read', disabling...", "QSocketNotifier: Invalid socket"},
        {"no display; running headless", "no display; running headless"},
        {"web console: open http://localhost:8023/ on this computer", "web console: open"},
        {"12 lines left out", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lineKind(c.line), c.kind) << c.line;
    }
}

TEST(LineKind, TenThousandDistinctBadMqttCommandLinesAreOneKind) {
    const std::vector<std::string> reasons = {
        "expected ON or OFF",
        "expected a whole number from 0 to 63",
        "channels 1-16 belong to the console and are read-only here",
        "no such channel: channels 17-64 take commands",
        "not a command topic of this board",
    };
    std::set<std::string> kinds;
    for (int i = 0; i < 10000; ++i) {
        // What a peer chooses: the topic's level, with spaces and words in it.
        const std::string level = i % 3 == 0 ? std::to_string(i) : "word" + std::string(i % 7, 'x') + " more words";
        const std::string line = "mqtt: ignored the command on velmora/board/relay/" + level +
                                 "/set: " + reasons[static_cast<std::size_t>(i) % reasons.size()];
        kinds.insert(std::string(lineKind(line)));
    }
    EXPECT_EQ(kinds, std::set<std::string>{"mqtt: ignored the command"});
}

TEST(LineKind, PeersTurnedAwayFromManyAddressesAreOneKind) {
    std::set<std::string> kinds;
    for (int i = 0; i < 1000; ++i) {
        const std::string peers[] = {
            "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
            "fd00::" + std::to_string(i),
            "fe80::abcd:" + std::to_string(i) + "%eth0",
        };
        for (const std::string& peer : peers) {
            kinds.insert(std::string(
                lineKind("turned away " + peer + ": only this computer is served; start with --allow-remote")));
        }
    }
    EXPECT_EQ(kinds, std::set<std::string>{"turned away"});
}

}  // namespace
}  // namespace velmora::app
