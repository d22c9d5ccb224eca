/*
 * Decides whether a relay command may go out at once or must wait in waiting_ until kSpacing after
 * the channel's entry in lastSwitch_; nextDue() gives the earliest moment at which due() has one
 * to hand over.
 */
#include "hardware/SwitchLimit.h"

namespace velmora::hardware {

bool SwitchLimit::offer(int channel, bool on, Clock::time_point now) {
    const auto last = lastSwitch_.find(channel);
    // A waiting command keeps even a late offer from going straight through: with one still
    // waiting at 600 ms, the new state replaces it and leaves by due().
    if (!waiting(channel) && (last == lastSwitch_.end() || now - last->second >= kSpacing)) {
        lastSwitch_[channel] = now;
        return true;
    }
    waiting_[channel] = on;
    return false;
}

std::vector<SwitchLimit::Switch> SwitchLimit::due(Clock::time_point now) {
    std::vector<Switch> switches;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const auto last = lastSwitch_.find(it->first);
        if (last != lastSwitch_.end() && now - last->second < kSpacing) {
            ++it;
            continue;
        }
        switches.push_back({it->first, it->second});
        lastSwitch_[it->first] = now;
        it = waiting_.erase(it);
    }
    return switches;
}

std::optional<SwitchLimit::Clock::time_point> SwitchLimit::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [channel, on] : waiting_) {
        const auto last = lastSwitch_.find(channel);
        const Clock::time_point at = last == lastSwitch_.end() ? Clock::time_point{} : last->second + kSpacing;
        if (!next || at < *next) {
            next = at;
        }
    }
    return next;
}

}  // namespace velmora::hardware
