/*
 * Classifies a connection's opening bytes with a small state machine that keeps a position, not
 * the bytes. feed passes them one by one to step until a verdict falls; step moves from method to
 * target to version, or into the TLS branch. The state survives between calls, so a request split
 * across chunks gets the same verdict as a whole one.
 */
#include "net/HttpGuard.h"

namespace velmora::net {

namespace {

constexpr std::string_view kVersionStart = "HTTP/";
constexpr char kTlsHandshake = '\x16';
constexpr char kTlsMajorVersion = '\x03';
constexpr unsigned char kTlsHighestMinorVersion = 0x04;

// A character of a method token (RFC 9110 tchar).
bool isTokenChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A character of a request target: visible ASCII.
bool isTargetChar(char c) {
    return c > ' ' && c < '\x7F';
}

}  // namespace

HttpGuard::Verdict HttpGuard::feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (verdict_ != Verdict::Undecided) {
            break;
        }
        verdict_ = step(byte);
    }
    return verdict_;
}

void HttpGuard::reset() {
    verdict_ = Verdict::Undecided;
    part_ = Part::Method;
    length_ = 0;
}

HttpGuard::Verdict HttpGuard::step(char byte) {
    // Tested ahead of the switch because 0x16 is no token character and would end in NotHttp
    // there.
    if (part_ == Part::Method && length_ == 0 && byte == kTlsHandshake) {
        part_ = Part::TlsRecord;
        length_ = 1;
        return Verdict::Undecided;
    }
    switch (part_) {
    case Part::TlsRecord:
        if (length_ == 1) {
            ++length_;
            return byte == kTlsMajorVersion ? Verdict::Undecided : Verdict::NotHttp;
        }
        // Without the cast, bytes from 0x80 up would be negative where char is signed and pass the
        // comparison.
        return static_cast<unsigned char>(byte) <= kTlsHighestMinorVersion ? Verdict::Tls
                                                                            : Verdict::NotHttp;
    case Part::Method:
    case Part::Target:
        // A space with nothing before it, leading or doubled, falls through to the character
        // tests, which refuse it.
        if (byte == ' ' && length_ > 0) {
            part_ = part_ == Part::Method ? Part::Target : Part::Version;
            length_ = 0;
            return Verdict::Undecided;
        }
        if (part_ == Part::Method ? !isTokenChar(byte) : !isTargetChar(byte)) {
            return Verdict::NotHttp;
        }
        ++length_;
        return Verdict::Undecided;
    case Part::Version:
        // Case counts. The index stays in range because feed stops at the slash: "GET / HTTP/1.1"
        // is decided at its 11th byte.
        if (byte != kVersionStart[length_]) {
            return Verdict::NotHttp;
        }
        ++length_;
        return length_ == kVersionStart.size() ? Verdict::Http : Verdict::Undecided;
    }
    return Verdict::NotHttp;
}

}  // namespace velmora::net
