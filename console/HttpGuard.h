#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::console {

// Tells from a connection's first bytes whether they begin an HTTP request
// line: a method token, a space, a target, a space and "HTTP/". A web page can
// make a browser on this computer send one to the console's port, and its CR
// would read as an Enter.
//
// Fed chunk by chunk, it stays undecided only while everything so far could
// still begin a request line. Such bytes are token characters, spaces and
// visible ASCII: no CR, no ESC, no telnet command, so not one of them is a
// key, and holding them back until the verdict changes nothing a terminal
// could see.
class HttpGuard {
public:
    enum class Verdict { Undecided, Http, NotHttp };

    // The verdict once `bytes` follow what was fed before; once decided it
    // stays so, whatever is fed later.
    Verdict feed(std::string_view bytes);
    Verdict verdict() const { return verdict_; }

    // Undecided again, for a new connection.
    void reset();

private:
    enum class Part { Method, Target, Version };

    Verdict step(char byte);

    Verdict verdict_ = Verdict::Undecided;
    Part part_ = Part::Method;
    // Bytes seen of the current part.
    std::size_t length_ = 0;
};

}  // namespace velmora::console
