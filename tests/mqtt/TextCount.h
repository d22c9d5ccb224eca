#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace velmora::mqtt::testing {

// How many lines `text` holds, each ended by a newline.
inline std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// How many times `what` stands in `text`, overlapping ones counted.
inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace velmora::mqtt::testing
