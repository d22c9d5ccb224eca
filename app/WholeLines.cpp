/*
 * Gathers what is written to the stream into one pending line and passes it to the sink at a
 * newline, at kLongestLine characters or at finish(). Single characters go through xsputn as
 * blocks do, so both are cut by the same rules.
 */
#include "app/WholeLines.h"

#include <algorithm>
#include <utility>

namespace velmora::app {

WholeLines::WholeLines(Sink sink) : buffer_(std::move(sink)), stream_(&buffer_) {}

void WholeLines::finish() { buffer_.finish(); }

void WholeLines::Buffer::finish() {
    if (!line_.empty()) {
        handOn();
    }
}

WholeLines::Buffer::int_type WholeLines::Buffer::overflow(int_type c) {
    // Eof carries no character, and returning it would signal failure, hence not_eof.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize WholeLines::Buffer::xsputn(const char* text, std::streamsize count) {
    const std::string_view rest(text, static_cast<std::size_t>(count));
    std::size_t done = 0;
    while (done < rest.size()) {
        const std::size_t end = std::min(rest.find('\n', done), rest.size());
        // At least 1 here, as a full line is handed on at once; so each pass makes progress.
        const std::size_t room = kLongestLine - line_.size();
        const std::size_t take = std::min(end - done, room);
        line_.append(rest.substr(done, take));
        done += take;
        if (done < rest.size() && rest[done] == '\n') {
            ++done;
            handOn();
        } else if (line_.size() == kLongestLine) {
            handOn();
        }
    }
    return count;
}

void WholeLines::Buffer::handOn() {
    // Cleared first: the sink may write to the stream again.
    const std::string line = std::exchange(line_, {});
    sink_(line);
}

}  // namespace velmora::app
