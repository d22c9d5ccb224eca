/*
 * Splits a VCD trace into words at white space and replays the level changes of scl and sda to the
 * observers. Words go first to the header reader, which learns the identifiers of the two wires,
 * and after $enddefinitions to the body reader, which keeps the current time and levels. This
 * state lives in members, so a word or a $var entry may span two calls of feed.
 */
#include "bench/soak/VcdStream.h"

#include <cctype>
#include <stdexcept>

namespace velmora::soak {

VcdStream::VcdStream(std::vector<hardware::LineObserver*> observers) : observers_(std::move(observers)) {}

void VcdStream::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A word is acted on only once white space follows it; an unfinished one waits in
            // partial_ for the next piece.
            if (!partial_.empty()) {
                token(partial_);
                partial_.clear();
            }
        } else {
            partial_ += c;
        }
    }
}

void VcdStream::token(const std::string& word) {
    if (inHeader_) {
        headerToken(word);
        return;
    }
    if (word[0] == '#') {
        now_ = std::chrono::nanoseconds(std::stoll(word.substr(1)));
    } else if (word[0] == '0' || word[0] == '1') {
        change(word[0], word.substr(1));
    }
    // $dumpvars, $end and the like carry nothing of their own.
}

void VcdStream::headerToken(const std::string& word) {
    if (word == "$var") {
        inVar_ = true;
        var_.clear();
    } else if (inVar_ && word == "$end") {
        inVar_ = false;
        // $var wire 1 <id> <name>
        if (var_.size() >= 4 && var_[3] == "scl") sclId_ = var_[2];
        if (var_.size() >= 4 && var_[3] == "sda") sdaId_ = var_[2];
    } else if (inVar_) {
        var_.push_back(word);
    } else if (word == "$enddefinitions") {
        if (sclId_.empty() || sdaId_.empty()) {
            throw std::runtime_error("trace names no scl or sda wire");
        }
        inHeader_ = false;
    }
}

void VcdStream::change(char level, const std::string& id) {
    const bool high = level == '1';
    if (id == sclId_) {
        // A repeated level is no change: scl_ starts high, so a first 1 for it is neither counted
        // nor passed on.
        if (high == scl_) return;
        scl_ = high;
    } else if (id == sdaId_) {
        if (high == sda_) return;
        sda_ = high;
    } else {
        return;
    }
    ++changes_;
    for (auto* observer : observers_) {
        observer->onLines(now_, scl_, sda_);
    }
}

}  // namespace velmora::soak
