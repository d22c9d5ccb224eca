/*
 * Puts a prefix before each line on its way to another stream's buffer. Text arrives in xsputn(),
 * single characters through overflow(), and goes straight on to the target. Nothing is held back
 * here; only atLineStart_ carries over between writes.
 */
#include "app/PrefixedLines.h"

#include <utility>

namespace velmora::app {

PrefixedLines::PrefixedLines(std::ostream& target, std::string prefix)
    : buffer_(*target.rdbuf(), std::move(prefix)), stream_(&buffer_)
{
    stream_.setf(std::ios::unitbuf);
}

PrefixedLines::Buffer::Buffer(std::streambuf& target, std::string prefix)
    : target_(target), prefix_(std::move(prefix))
{
}

PrefixedLines::Buffer::int_type PrefixedLines::Buffer::overflow(int_type c)
{
    // A call without a character has nothing to pass on; not_eof() reports success, as returning
    // eof would mean failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize PrefixedLines::Buffer::xsputn(const char* text, std::streamsize count)
{
    std::streamsize done = 0;
    while (done < count) {
        // The prefix waits for a line's first character, so a final newline leaves none dangling:
        // with prefix "p: ", "a\nb" becomes "p: a\np: b", and a later "c" continues that line.
        if (atLineStart_) {
            const auto length = static_cast<std::streamsize>(prefix_.size());
            if (target_.sputn(prefix_.data(), length) != length) {
                return done;
            }
            atLineStart_ = false;
        }
        // Up to and with the next newline, in one piece.
        std::streamsize end = done;
        while (end < count && text[end] != '\n') {
            ++end;
        }
        if (end < count) {
            ++end;
            atLineStart_ = true;
        }
        if (target_.sputn(text + done, end - done) != end - done) {
            return done;
        }
        done = end;
    }
    return done;
}

int PrefixedLines::Buffer::sync()
{
    return target_.pubsync();
}

}  // namespace velmora::app
