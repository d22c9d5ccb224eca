#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// How many lines of one kind (lineKind) the log takes: the first
// kLinesPerWindow of a kind within kWindow of the first of them are written;
// the rest are counted, and when the window ends one line says how many were
// left out ("turned away ... and 2431 more like it"). The next line of the
// kind opens a new window. Kinds are found from the lines themselves, so at
// most kMostKinds have windows open at once; lines of further kinds within
// that time are counted together ("... and 12 more lines of other kinds").
// Time is given, never read, so that tests choose it.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kLinesPerWindow = 10;
    static constexpr Clock::duration kWindow = std::chrono::seconds(10);
    static constexpr std::size_t kMostKinds = 64;

    // Whether `line` is to be written; if not, it is counted. Take ended()
    // first, so that a window's count comes before the lines after it.
    bool admit(std::string_view line, Clock::time_point now);
    // The count lines of every window that has ended by `now` with lines
    // left out, oldest first; the windows that ended are closed.
    std::vector<std::string> ended(Clock::time_point now);
    // When the first window with lines left out ends; nothing while none has.
    std::optional<Clock::time_point> nextCount() const;
    // The count lines of every window still open with lines left out (at the
    // end), and every window closed.
    std::vector<std::string> rest();

private:
    struct Window {
        Clock::time_point start;
        std::size_t written = 0;
        std::size_t leftOut = 0;
    };

    static std::string countLine(const std::string& kind, std::size_t leftOut);
    // Ends the windows that `until` says have ended, oldest first.
    template <typename Until>
    std::vector<std::string> close(Until until);

    std::map<std::string, Window, std::less<>> windows_;
    std::optional<Window> others_;
};

}  // namespace velmora::app
