/*
 * Recognises clients of other protocols by their first bytes, so that the rest can be taken as
 * keys typed at a telnet console. feed hands over one byte at a time; step settles blank lines and
 * TLS first, then runs the matchers for a request line, an SSH banner and a mail command side by
 * side on the same byte. A matcher drops out when its pattern breaks, and the verdict is Keys once
 * none is left. The state carries over from chunk to chunk until reset.
 */
#include "net/ProtocolGuard.h"

#include <array>

namespace velmora::net {

namespace {

constexpr char kTlsHandshake = '\x16';
constexpr char kTlsMajorVersion = '\x03';
constexpr unsigned char kTlsHighestMinorVersion = 0x04;

// The longest registered HTTP method has 17 characters.
constexpr std::size_t kMostMethodBytes = 24;

struct VersionName {
    std::string_view name;  // lower case
    ProtocolGuard::Verdict verdict;
};
constexpr std::array<VersionName, 3> kVersionNames{{
    {"http/", ProtocolGuard::Verdict::Http},
    {"rtsp/", ProtocolGuard::Verdict::Rtsp},
    {"sip/", ProtocolGuard::Verdict::Sip},
}};
// One bit for each entry of kVersionNames, 0b111 for the three; bit i of versions_ says that entry
// i can still match.
constexpr uint8_t kAllVersionNames = (1U << kVersionNames.size()) - 1;

// "SSH-", then the protocol version: "SSH-2.0-", "SSH-1.99-".
constexpr std::string_view kBanner = "SSH-";

// What a mail client (SMTP, LMTP) or a scan probing for one sends first.
constexpr std::array<std::string_view, 4> kMailCommands{"helo", "ehlo", "lhlo", "help"};
constexpr std::size_t kMailCommandBytes = 4;

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A character of a method token (RFC 9110 tchar).
bool isTokenChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A character of a request target: visible ASCII.
bool isTargetChar(char c) { return c > ' ' && c < '\x7F'; }

// What parts a request line; a tab is read as a space, as servers do.
bool isSeparator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ProtocolGuard::Verdict ProtocolGuard::feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (verdict_ != Verdict::Undecided) {
            break;
        }
        verdict_ = step(byte);
    }
    // A request has to come in the same chunk as the blank line before it: "\r\n" alone gives
    // Keys, "\r\nGET / HTTP/" in one piece gives Http.
    if (verdict_ == Verdict::Undecided && holdsEnter_) {
        // The chunk ended on a line end that no request followed: an Enter.
        verdict_ = Verdict::Keys;
    }
    return verdict_;
}

// Assigning a fresh object returns all state to its initial values, so a field added later needs
// no line here.
void ProtocolGuard::reset() { *this = ProtocolGuard(); }

std::string_view ProtocolGuard::closeReason(Verdict verdict) {
    switch (verdict) {
    case Verdict::Http: return "it sent an HTTP request; this port serves a telnet console";
    case Verdict::Tls: return "it began a TLS handshake (https); this port serves a telnet console";
    case Verdict::Ssh: return "it sent an SSH greeting (ssh); this port serves a telnet console";
    case Verdict::Mail: return "it sent a mail client's greeting (SMTP); this port serves a telnet console";
    case Verdict::Rtsp: return "it sent an RTSP request (a video client); this port serves a telnet console";
    case Verdict::Sip: return "it sent a SIP request (a phone); this port serves a telnet console";
    case Verdict::Undecided:
    case Verdict::Keys: return {};
    }
    return {};
}

ProtocolGuard::Verdict ProtocolGuard::step(char byte) {
    // The byte after a carriage return. A line feed completes the blank line and leaves length_ at
    // 0, so another blank line or a request may follow.
    if (blankLineCr_) {
        blankLineCr_ = false;
        sawBlankLine_ = byte == '\n';
        return sawBlankLine_ ? Verdict::Undecided : Verdict::Keys;
    }
    if (tlsBytes_ == 1) {
        tlsBytes_ = 2;
        return byte == kTlsMajorVersion ? Verdict::Undecided : Verdict::Keys;
    }
    if (tlsBytes_ == 2) {
        return static_cast<unsigned char>(byte) <= kTlsHighestMinorVersion ? Verdict::Tls : Verdict::Keys;
    }
    if (length_ == 0) {
        // A client may send blank lines before its request line.
        if (byte == '\r') {
            blankLineCr_ = true;
            holdsEnter_ = true;
            return Verdict::Undecided;
        }
        if (byte == kTlsHandshake && !sawBlankLine_) {
            tlsBytes_ = 1;
            return Verdict::Undecided;
        }
    }
    const Verdict line = stepLine(byte);
    // Keys from stepLine means just that no request line can follow; the other matchers still get
    // the byte. In "help\n" the line feed ends the request line but completes a mail command.
    if (line != Verdict::Undecided && line != Verdict::Keys) {
        return line;
    }
    if (stepBanner(byte)) {
        return Verdict::Ssh;
    }
    if (stepMailCommand(byte)) {
        return Verdict::Mail;
    }
    // Counted last, because the matchers read length_ as the zero-based position of the current
    // byte. Blank lines and TLS bytes return earlier and are not counted.
    ++length_;
    const bool undecided = line_ != Line::Dead || bannerAlive_ || mailCommands_ != 0;
    return undecided ? Verdict::Undecided : Verdict::Keys;
}

ProtocolGuard::Verdict ProtocolGuard::stepLine(char byte) {
    switch (line_) {
    case Line::Method:
        if (isSeparator(byte) && partLength_ > 0) {
            line_ = Line::Target;
            partLength_ = 0;
            return Verdict::Undecided;
        }
        // A 25th token character rules the method out, so a long run of letters ends as Keys and
        // is not held back without limit.
        if (!isTokenChar(byte) || partLength_ == kMostMethodBytes) {
            break;
        }
        methodIsGet_ = partLength_ < 3 && byte == "GET"[partLength_] && (partLength_ == 0 || methodIsGet_);
        ++partLength_;
        return Verdict::Undecided;
    case Line::Target:
        if (isSeparator(byte) && partLength_ > 0) {
            line_ = Line::Version;
            partLength_ = 0;
            versions_ = kAllVersionNames;
            return Verdict::Undecided;
        }
        // HTTP/0.9: "GET /path" and the line end, no version.
        if (methodIsGet_ && targetIsPath_ && byte == '\n') {
            return Verdict::Http;
        }
        if (methodIsGet_ && targetIsPath_ && byte == '\r') {
            line_ = Line::SimpleEnd;
            // If the chunk ends on this carriage return, feed answers Keys; a line feed right
            // behind it in the same chunk gives Http.
            holdsEnter_ = true;
            return Verdict::Undecided;
        }
        if (!isTargetChar(byte)) {
            break;
        }
        targetIsPath_ = partLength_ == 0 ? byte == '/' : targetIsPath_;
        ++partLength_;
        return Verdict::Undecided;
    case Line::SimpleEnd:
        if (byte == '\n') {
            return Verdict::Http;
        }
        break;
    case Line::Version:
        for (std::size_t i = 0; i < kVersionNames.size(); ++i) {
            const std::string_view name = kVersionNames[i].name;
            if ((versions_ & (1U << i)) == 0) {
                continue;
            }
            // The names are matched in parallel: an "s" leaves sip/ alone. A name is either struck
            // out by a mismatch or returned at its last character, so the index stays inside the
            // shorter ones too.
            if (lowered(byte) != name[partLength_]) {
                versions_ &= static_cast<uint8_t>(~(1U << i));
            } else if (partLength_ + 1 == name.size()) {
                return kVersionNames[i].verdict;
            }
        }
        if (versions_ == 0) {
            break;
        }
        ++partLength_;
        return Verdict::Undecided;
    case Line::Dead: break;
    }
    // Each break above ends here: the request line is ruled out until reset, while the banner and
    // mail matchers go on.
    line_ = Line::Dead;
    return Verdict::Keys;
}

bool ProtocolGuard::stepBanner(char byte) {
    if (!bannerAlive_) {
        return false;
    }
    // Positions 0 to 3 must be "SSH-" in capitals, 4 a digit and 5 a dot, so "SSH-2." is enough
    // for the verdict and "SSH-10" fails.
    if (length_ < kBanner.size()) {
        bannerAlive_ = byte == kBanner[length_];
    } else if (length_ == kBanner.size()) {
        bannerAlive_ = byte >= '0' && byte <= '9';
    } else {
        bannerAlive_ = false;
        return byte == '.';
    }
    return false;
}

bool ProtocolGuard::stepMailCommand(char byte) {
    if (mailCommands_ == 0) {
        return false;
    }
    // The word alone does not decide: "help" needs a space, tab or line end after it, so "helpme"
    // is no mail command. Clearing the bits here also keeps length_ from indexing past the four
    // letters on later bytes.
    if (length_ == kMailCommandBytes) {
        mailCommands_ = 0;
        return isSeparator(byte) || byte == '\r' || byte == '\n';
    }
    for (std::size_t i = 0; i < kMailCommands.size(); ++i) {
        if (lowered(byte) != kMailCommands[i][length_]) {
            mailCommands_ &= static_cast<uint8_t>(~(1U << i));
        }
    }
    return false;
}

}  // namespace velmora::net
