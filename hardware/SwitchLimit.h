#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace velmora::hardware {

// Relays are mechanical: a channel switches at most once per spacing (twice
// a second). A command that comes sooner waits, and a later one replaces it,
// so the last command is always the state the channel ends in. Time is given
// by the caller, so that the rule is tested without waiting. A switch counts
// from when it was made: offer() and due() count it at `now`, switchedAt()
// moves that to the moment the write was done, so that a switch made late in
// a batch is not counted earlier than it happened.
class SwitchLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kSpacing = std::chrono::milliseconds(500);

    struct Switch {
        int channel = 0;
        bool on = false;
        bool operator==(const Switch&) const = default;
    };

    // True when the channel may switch now, counted as its switch; false when
    // the command waits (replacing one that waited).
    bool offer(int channel, bool on, Clock::time_point now);
    // Whether a command waits for the channel.
    bool waiting(int channel) const { return waiting_.count(channel) != 0; }
    // The commands whose time has come, in channel order, each counted as
    // its channel's switch.
    std::vector<Switch> due(Clock::time_point now);
    // The channel's switch was made at `at`.
    void switchedAt(int channel, Clock::time_point at) { lastSwitch_[channel] = at; }
    // When the next waiting command is due; nothing when none waits.
    std::optional<Clock::time_point> nextDue() const;

private:
    std::map<int, Clock::time_point> lastSwitch_;
    std::map<int, bool> waiting_;
};

}  // namespace velmora::hardware
