#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::net {

// Tells from a connection's first bytes whether they are another protocol's
// opening rather than keys: a request line of HTTP (its method and version in
// any case, a tab for a space, HTTP/0.9's "GET /path" alone, blank lines
// before it), RTSP or SIP; an SSH banner ("SSH-2.0-..."); a mail client's
// HELO, EHLO, LHLO or HELP; the TLS handshake of HTTPS (a handshake record:
// 0x16, then version 3.0 to 3.4). A web page can make a browser on this
// computer send some of them to the console's port, a service scan sends the
// rest, and a CR in them would read as an Enter: in a TLS hello, among its
// random bytes, as often as not.
//
// Fed chunk by chunk, it stays undecided only while everything so far could
// still begin one of them and holds no key. Such bytes are visible ASCII, a
// tab, or 0x16 0x03: no CR, no ESC, no telnet command. The CR LF of a blank
// line or of an HTTP/0.9 request is held only within one chunk: a chunk that
// ends there is a key (an Enter), so no key is ever held back.
class ProtocolGuard {
public:
    // Undecided: the bytes so far could still open one. Keys: they open
    // none, so they are keys. Every other verdict names the protocol opened.
    enum class Verdict { Undecided, Http, Tls, Ssh, Mail, Rtsp, Sip, Keys };

    // The verdict once `bytes` follow what was fed before; once decided it
    // stays so, whatever is fed later.
    Verdict feed(std::string_view bytes);
    Verdict verdict() const { return verdict_; }

    // Undecided again, for a new connection.
    void reset();

    // Why a connection with this verdict is closed, for the line that tells
    // it: "it sent an SSH greeting (ssh); this port serves a telnet console".
    // Empty for Undecided and Keys, which close nothing.
    static std::string_view closeReason(Verdict verdict);

private:
    // Where the bytes stand in a request line, "METHOD SP TARGET SP PROTO/".
    enum class Line { Method, Target, Version, SimpleEnd, Dead };

    Verdict step(char byte);
    Verdict stepLine(char byte);
    bool stepBanner(char byte);
    bool stepMailCommand(char byte);

    Verdict verdict_ = Verdict::Undecided;
    // Bytes seen since the blank lines, if any.
    std::size_t length_ = 0;
    // A CR LF is part of what is held; it may not outlast the chunk.
    bool holdsEnter_ = false;
    bool blankLineCr_ = false;
    bool sawBlankLine_ = false;
    int tlsBytes_ = 0;  // 0x16 0x03 seen so far, as the very first bytes

    Line line_ = Line::Method;
    std::size_t partLength_ = 0;
    bool methodIsGet_ = false;  // the method is GET, so far
    bool targetIsPath_ = false;
    uint8_t versions_ = 0;  // the protocol names the version may still be

    bool bannerAlive_ = true;
    uint8_t mailCommands_ = 0b1111;  // which of the four mail commands the bytes may still be
};

}  // namespace velmora::net
