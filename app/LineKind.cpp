/*
 * Walks a log line word by word and returns the leading part that comes before the first varying
 * word.
 */
#include "app/LineKind.h"

#include <algorithm>

namespace velmora::app {

namespace {

// The word must not be empty, or size() - 1 would wrap; lineKind starts each one at a non-space.
bool varies(std::string_view word) {
    constexpr std::string_view kMarks = "0123456789/\\'\"`[]()<>{}@%=";
    if (word.find_first_of(kMarks) != std::string_view::npos) {
        return true;
    }
    // "mqtt:" and "done." end in one; "host:port" and "a.b" hold one inside.
    const std::string_view inside = word.substr(0, word.size() - 1);
    return inside.find_first_of(":.") != std::string_view::npos;
}

}  // namespace

std::string_view lineKind(std::string_view line) {
    std::size_t end = 0;
    std::size_t words = 0;
    std::size_t at = 0;
    while (words < kKindWords) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            break;
        }
        // The last word has no space after it: npos becomes the line's end.
        const std::size_t wordEnd = std::min(line.find(' ', at), line.size());
        if (varies(line.substr(at, wordEnd - at))) {
            break;
        }
        end = wordEnd;
        ++words;
        at = wordEnd;
    }
    return line.substr(0, end);
}

}  // namespace velmora::app
