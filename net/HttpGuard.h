#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::net {

// Tells from a connection's first bytes whether they begin an HTTP request
// line (a method token, a space, a target, a space and "HTTP/") or the TLS
// handshake of HTTPS (a handshake record: 0x16, then version 3.0 to 3.4). A
// web page can make a browser on this computer send either to the console's
// port, and a CR in it would read as an Enter: in a TLS hello, among its
// random bytes, as often as not.
//
// Fed chunk by chunk, it stays undecided only while everything so far could
// still begin one of them. Such bytes are token characters, spaces, visible
// ASCII, or 0x16 0x03: no CR, no ESC, no telnet command, so not one of them
// is a key, and holding them back until the verdict changes nothing a
// terminal could see.
class HttpGuard {
public:
    enum class Verdict { Undecided, Http, Tls, NotHttp };

    // The verdict once `bytes` follow what was fed before; once decided it
    // stays so, whatever is fed later.
    Verdict feed(std::string_view bytes);
    Verdict verdict() const { return verdict_; }

    // Undecided again, for a new connection.
    void reset();

private:
    enum class Part { Method, Target, Version, TlsRecord };

    Verdict step(char byte);

    Verdict verdict_ = Verdict::Undecided;
    Part part_ = Part::Method;
    // Bytes seen of the current part.
    std::size_t length_ = 0;
};

}  // namespace velmora::net
