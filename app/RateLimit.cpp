/*
 * Decides line by line what may be written and turns the surplus into count lines. admit() opens a
 * window per kind and counts into it; ended() and rest() both close windows through close(),
 * differing only in which they pick. nextCount() tells the caller when to come back for a count. A
 * window with lines left out stays until close() reports it, so no count is lost in admit().
 */
#include "app/RateLimit.h"

#include "app/LineKind.h"

#include <algorithm>
#include <utility>

namespace velmora::app {

bool RateLimit::admit(std::string_view line, Clock::time_point now) {
    const std::string_view kind = lineKind(line);
    auto window = windows_.find(kind);
    if (window != windows_.end() && now - window->second.start >= kWindow && window->second.leftOut == 0) {
        // Ended with nothing to say: the kind starts afresh.
        windows_.erase(window);
        window = windows_.end();
    }
    if (window == windows_.end()) {
        // Only a new kind pays for this sweep. It drops ended windows that owe no count, making
        // room before the limit is checked; those with a count remain and still take up a place.
        std::erase_if(windows_, [now](const auto& entry) {
            return now - entry.second.start >= kWindow && entry.second.leftOut == 0;
        });
        if (windows_.size() >= kMostKinds) {
            if (!others_) {
                // The shared window starts at the first line that found no room, and that line is
                // counted too, so leftOut is at least 1 whenever others_ is set.
                others_ = Window{now};
            }
            ++others_->leftOut;
            return false;
        }
        window = windows_.emplace(std::string(kind), Window{now}).first;
    }
    Window& open = window->second;
    // Of 13 lines of a kind within one window, 10 pass here and 3 raise leftOut, giving "... and 3
    // more like it".
    if (open.written < kLinesPerWindow) {
        ++open.written;
        return true;
    }
    ++open.leftOut;
    return false;
}

std::string RateLimit::countLine(const std::string& kind, std::size_t leftOut) {
    return (kind.empty() ? std::string() : kind + " ") + "... and " + std::to_string(leftOut) + " more like it";
}

template <typename Until>
std::vector<std::string> RateLimit::close(Until until) {
    std::vector<std::pair<Clock::time_point, std::string>> counts;
    for (auto window = windows_.begin(); window != windows_.end();) {
        if (!until(window->second)) {
            ++window;
            continue;
        }
        if (window->second.leftOut > 0) {
            counts.emplace_back(window->second.start, countLine(window->first, window->second.leftOut));
        }
        window = windows_.erase(window);
    }
    if (others_ && until(*others_)) {
        counts.emplace_back(others_->start,
                            "... and " + std::to_string(others_->leftOut) + " more lines of other kinds");
        others_.reset();
    }
    // The map is ordered by kind, not by time. All windows last equally long, so sorting by start
    // also puts them in the order they ended.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> lines;
    for (auto& [start, line] : counts) {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> RateLimit::ended(Clock::time_point now) {
    return close([now](const Window& window) { return now - window.start >= kWindow; });
}

std::vector<std::string> RateLimit::rest() {
    return close([](const Window&) { return true; });
}

std::optional<RateLimit::Clock::time_point> RateLimit::nextCount() const {
    std::optional<Clock::time_point> first;
    const auto consider = [&first](const Window& window) {
        // Windows with nothing left out are skipped, as they will have no line to print.
        if (window.leftOut > 0 && (!first || window.start + kWindow < *first)) {
            first = window.start + kWindow;
        }
    };
    for (const auto& [kind, window] : windows_) {
        consider(window);
    }
    if (others_) {
        consider(*others_);
    }
    return first;
}

}  // namespace velmora::app
