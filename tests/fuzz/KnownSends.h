#pragma once

#include <set>
#include <string>
#include <vector>

namespace velmora::fuzz {

// Every send the console may make, each as it is given to the socket in one
// call: the fixed texts, the channel rows, the header line for each peer that
// can be served, the cursor-position sequences onto the 24 x 80 screen, and
// the telnet option answers.
// A new send of the console belongs in KnownSends.cpp, nowhere else.
class KnownSends {
public:
    explicit KnownSends(const std::vector<std::string>& peers);

    bool contains(const std::string& send) const;

    // ESC [ row ; col H with row 1..24 and col 1..80.
    static bool isCursorPosition(const std::string& send);
    // IAC WILL, WONT, DO or DONT and one option byte.
    static bool isTelnetOption(const std::string& send);

private:
    std::set<std::string> texts_;
};

}  // namespace velmora::fuzz
