#pragma once

#include "hardware/sim/LineObserver.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::soak {

// Reads a VCD trace of the wires scl and sda as it is written, in pieces cut
// anywhere, and tells the observers of every change of a line, as the board
// told its own.
class VcdStream {
public:
    explicit VcdStream(std::vector<hardware::LineObserver*> observers);

    // Throws std::runtime_error when the header names no scl or sda wire.
    void feed(std::string_view bytes);
    std::size_t changes() const { return changes_; }

private:
    void token(const std::string& word);
    void headerToken(const std::string& word);
    void change(char level, const std::string& id);

    std::vector<hardware::LineObserver*> observers_;
    std::string partial_;
    bool inHeader_ = true;
    std::vector<std::string> var_;  // the words of a $var ... $end
    bool inVar_ = false;
    std::string sclId_;
    std::string sdaId_;
    std::chrono::nanoseconds now_{0};
    bool scl_ = true;  // pulled up before the first change
    bool sda_ = true;
    std::size_t changes_ = 0;
};

}  // namespace velmora::soak
