#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace velmora::app {

// A stream whose every line goes to `target` with `prefix` in front, so that
// each message the program prints reads as its own, whoever wrote it (the
// console and the transports write plain lines). Flushes at every output, as
// std::cerr does.
class PrefixedLines {
public:
    PrefixedLines(std::ostream& target, std::string prefix);
    PrefixedLines(const PrefixedLines&) = delete;
    PrefixedLines& operator=(const PrefixedLines&) = delete;

    std::ostream& stream() { return stream_; }

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(std::streambuf& target, std::string prefix);

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        std::streambuf& target_;
        std::string prefix_;
        bool atLineStart_ = true;
    };

    Buffer buffer_;
    std::ostream stream_;
};

}  // namespace velmora::app
