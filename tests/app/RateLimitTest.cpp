/*
 * Drives a RateLimit with made-up times and checks which log lines come out. The fixture's pass()
 * plays the part of a log: it collects the count lines due by then, asks whether the new line may
 * go out, and hands back both. Lines that differ just in their addresses or numbers are one kind;
 * past ten of a kind in a window, the rest are held back and counted. The count comes from ended()
 * once the window is over, or from rest() before that.
 */
#include "app/RateLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimit::Clock;

class RateLimitTest : public ::testing::Test {
protected:
    // What the log writes for these lines at these times, count lines included.
    std::vector<std::string> pass(const std::string& line, Clock::time_point at) {
        // Windows that are over are closed before the new line is judged, so a line at the very
        // end of one window follows its count and opens the next.
        std::vector<std::string> written = limit_.ended(at);
        if (limit_.admit(line, at)) {
            written.push_back(line);
        }
        return written;
    }

    std::string refused(int peer) const {
        return "turned away 10.0." + std::to_string(peer / 256) + "." + std::to_string(peer % 256) +
               ": only this computer is served; start with --allow-remote or --allow-from NETWORK";
    }

    RateLimit limit_;
    const Clock::time_point start_ = Clock::now();
};

TEST_F(RateLimitTest, AFloodOfOneKindIsItsFirstTenLinesAndThenOneLineThatCountsTheRest) {
    std::vector<std::string> written;
    for (int peer = 0; peer < 10000; ++peer) {
        for (std::string& line : pass(refused(peer), start_ + peer * 100us)) {
            written.push_back(line);
        }
    }
    ASSERT_EQ(written.size(), RateLimit::kLinesPerWindow);
    EXPECT_EQ(written.front(), refused(0));
    EXPECT_EQ(written.back(), refused(9));
    EXPECT_EQ(limit_.nextCount(), start_ + RateLimit::kWindow);

    EXPECT_EQ(limit_.ended(start_ + RateLimit::kWindow - 1ms), std::vector<std::string>{});
    EXPECT_EQ(limit_.ended(start_ + RateLimit::kWindow),
              std::vector<std::string>{"turned away ... and 9990 more like it"});
    EXPECT_EQ(limit_.nextCount(), std::nullopt);
    EXPECT_EQ(pass(refused(1), start_ + RateLimit::kWindow + 1s), std::vector<std::string>{refused(1)})
        << "a new window";
}

TEST_F(RateLimitTest, AFloodGoingOnIsTenLinesAndOneCountLineAWindow) {
    std::vector<std::string> written;
    // Three full windows and 5 s of a fourth. At one line a millisecond the last holds 5000 lines,
    // 4990 of them left for its count.
    const auto length = 3 * RateLimit::kWindow + 5s;
    int peer = 0;
    for (auto at = start_; at < start_ + length; at += 1ms) {
        for (std::string& line : pass(refused(++peer % 10000), at)) {
            written.push_back(line);
        }
    }
    // The fourth window is still open, so its count has to be fetched with rest().
    for (std::string& line : limit_.rest()) {
        written.push_back(line);
    }
    std::size_t counts = 0;
    for (const std::string& line : written) {
        // True for a line that starts with the words of a count; a refusal has an address where
        // the dots stand.
        counts += line.rfind("turned away ... and ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(counts, 4u);
    EXPECT_EQ(written.size(), 4 * (RateLimit::kLinesPerWindow + 1));
    EXPECT_EQ(written.back(),
              "turned away ... and " + std::to_string(5000 - RateLimit::kLinesPerWindow) + " more like it");
}

TEST_F(RateLimitTest, AFloodOfOneKindLeavesTheLinesOfAnotherAlone) {
    for (int peer = 0; peer < 1000; ++peer) {
        pass(refused(peer), start_ + peer * 1ms);
    }
    // Other words make another kind with its own tally, though the window of the flood is still
    // open.
    const std::string drop = "closed the connection from 127.0.0.1: no data for 30 s";
    EXPECT_EQ(pass(drop, start_ + 2s), std::vector<std::string>{drop});
}

TEST_F(RateLimitTest, NothingLeftOutGivesNoCountLine) {
    for (int peer = 0; peer < static_cast<int>(RateLimit::kLinesPerWindow); ++peer) {
        EXPECT_EQ(pass(refused(peer), start_ + peer * 1ms).size(), 1u);
    }
    // Exactly ten lines leave nothing to count, so no time is due although a window was opened.
    EXPECT_EQ(limit_.nextCount(), std::nullopt);
    EXPECT_EQ(limit_.ended(start_ + 1h), std::vector<std::string>{});
    EXPECT_EQ(limit_.rest(), std::vector<std::string>{});
}

TEST_F(RateLimitTest, CountsStillOpenAtTheEndAreTheRestOldestFirst) {
    for (int i = 0; i < 12; ++i) {
        pass("mqtt: cannot publish velmora/b/relay/" + std::to_string(i) + "/state: Broken pipe", start_);
    }
    for (int i = 0; i < 15; ++i) {
        pass(refused(i), start_ + 1s);
    }
    EXPECT_EQ(limit_.rest(), (std::vector<std::string>{"mqtt: cannot publish ... and 2 more like it",
                                                       "turned away ... and 5 more like it"}));
    // The first call handed the counts over, so they are not reported twice.
    EXPECT_EQ(limit_.rest(), std::vector<std::string>{});
}

TEST_F(RateLimitTest, KindsBeyondTheMostOpenAtOnceAreCountedTogether) {
    // Lines of as many kinds: no word of them varies, so each is its own.
    const auto line = [](int kind) {
        std::string words;
        // Kind 5 has bits 0 and 2 set and gives yes, no, yes and then five times no. Eight bits
        // keep 256 kinds apart, which bounds kMostKinds + 20.
        for (int bit = 0; bit < 8; ++bit) {
            words += (kind >> bit & 1) != 0 ? "yes" : "no";
        }
        return "kind " + words + " line";
    };
    std::size_t written = 0;
    for (int kind = 0; kind < static_cast<int>(RateLimit::kMostKinds) + 20; ++kind) {
        written += pass(line(kind), start_).size();
    }
    EXPECT_EQ(written, RateLimit::kMostKinds);
    EXPECT_EQ(limit_.ended(start_ + RateLimit::kWindow),
              std::vector<std::string>{"... and 20 more lines of other kinds"});
    EXPECT_EQ(pass(line(0), start_ + RateLimit::kWindow), std::vector<std::string>{line(0)})
        << "room again once the windows ended";
}

}  // namespace
}  // namespace velmora::app
