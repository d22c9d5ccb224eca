#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace velmora::app {

// A stream that hands on each line whole, however it was written (in one
// piece, char by char, in parts with a flush between them), so that nothing
// another writer says can land inside it. A line longer than kLongestLine
// goes on in parts of that length.
class WholeLines {
public:
    static constexpr std::size_t kLongestLine = 4096;

    // Gets each line without its newline.
    using Sink = std::function<void(std::string_view line)>;

    explicit WholeLines(Sink sink);
    WholeLines(const WholeLines&) = delete;
    WholeLines& operator=(const WholeLines&) = delete;

    std::ostream& stream() { return stream_; }
    // A line not yet ended goes on as if it had ended (at the end).
    void finish();

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(Sink sink) : sink_(std::move(sink)) {}
        void finish();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

    private:
        void handOn();

        Sink sink_;
        std::string line_;
    };

    Buffer buffer_;
    std::ostream stream_;
};

}  // namespace velmora::app
