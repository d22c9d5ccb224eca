/*
 * Checks how HttpGuard sorts the first bytes of a connection into HTTP, TLS, neither, or not yet
 * known. Bytes go in through feed in chunks of any size; the guard remembers what came before, and
 * verdict gives the last judgement again. The tables feed each opening whole to a fresh guard, and
 * the loops cut one opening at each position to show that chunking does not change the outcome.
 * Once decided, a verdict holds until reset.
 */
#include "net/HttpGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::net {
namespace {

using Verdict = HttpGuard::Verdict;

// Gives verdicts as words, so that a failed comparison can be read. Without a default label,
// compilers that warn about unhandled enumerators point here when a verdict is added.
const char* name(Verdict verdict) {
    switch (verdict) {
    case Verdict::Undecided: return "Undecided";
    case Verdict::Http: return "Http";
    case Verdict::Tls: return "Tls";
    case Verdict::NotHttp: return "NotHttp";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// A request line counts as HTTP as soon as a method, one space, a target and " HTTP/" have come,
// in capitals: "GET / HTTP/" is enough, "GET / HTTP" still waits. A control byte or a second space
// before that point rules it out.
TEST(HttpGuard, FirstBytesAreJudgedARequestLineOnlyOnceTheyReachSpaceHttpSlash) {
    struct Case {
        // A std::string rather than a C string, because one case holds a NUL byte and has to be
        // given with its length.
        std::string bytes;
        Verdict verdict;
    };
    const Case cases[] = {
        // What browsers and other HTTP clients send first.
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:2323\r\n\r\n", Verdict::Http},
        {"OPTIONS /relay HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n", Verdict::Http},
        {"POST /x HTTP/1.0\r\nContent-Length: 2\r\n\r\n\r\n", Verdict::Http},
        {"HEAD /?a=1&b=%20 HTTP/1.1\r\n", Verdict::Http},
        {"CONNECT 127.0.0.1:2323 HTTP/1.1\r\n", Verdict::Http},
        {"OPTIONS * HTTP/1.1\r\n", Verdict::Http},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", Verdict::Http},
        {"PROPFIND /dav HTTP/1.1\r\n", Verdict::Http},
        {"GET / HTTP/", Verdict::Http},
        // Still possibly the start of one.
        {"", Verdict::Undecided},
        {"G", Verdict::Undecided},
        {"GET", Verdict::Undecided},
        {"GET ", Verdict::Undecided},
        {"GET /index.html", Verdict::Undecided},
        {"GET / HTTP", Verdict::Undecided},
        {"hello", Verdict::Undecided},
        // Keys, telnet commands and text that merely looks like a method.
        {"\r", Verdict::NotHttp},
        {"\x1B", Verdict::NotHttp},
        {"\x1B[A", Verdict::NotHttp},
        {"\xFF\xFD\x18", Verdict::NotHttp},
        {"GET\r", Verdict::NotHttp},
        {"GET /\r\n", Verdict::NotHttp},
        {"GET / http/1.1\r\n", Verdict::NotHttp},
        {"GET  / HTTP/1.1\r\n", Verdict::NotHttp},
        {" GET / HTTP/1.1\r\n", Verdict::NotHttp},
        {"GET /\x1B[A HTTP/1.1\r\n", Verdict::NotHttp},
        {"GET / \r HTTP/1.1", Verdict::NotHttp},
        {"hello world\r", Verdict::NotHttp},
        {"ls -l\r\n", Verdict::NotHttp},
        {std::string("GET\0/ HTTP/1.1", 14), Verdict::NotHttp},
    };
    for (const Case& c : cases) {
        HttpGuard guard;
        EXPECT_STREQ(name(guard.feed(c.bytes)), name(c.verdict)) << '"' << c.bytes << '"';
        // Asking again gives what feed returned, without feeding more.
        EXPECT_STREQ(name(guard.verdict()), name(c.verdict));
    }
}

TEST(HttpGuard, ARequestLineSplitAnywhereIsUndecidedUntilItsVersionSlashArrives) {
    const std::string request = "OPTIONS /a HTTP/1.1\r\nHost: x\r\n\r\n";
    // Index of the slash after HTTP. In this request "HTTP/" starts at 11, so the slash is byte
    // 15.
    const std::size_t decidingByte = request.find("HTTP/") + 4;
    for (std::size_t split = 0; split <= request.size(); ++split) {
        HttpGuard guard;
        const Verdict first = guard.feed(request.substr(0, split));
        // A first part of length split ends at byte split - 1, so it holds the slash only from a
        // split of 16 on.
        EXPECT_STREQ(name(first), name(split > decidingByte ? Verdict::Http : Verdict::Undecided))
            << "split at " << split;
        // The rest always completes the request. At the last split it is empty, and the verdict
        // already reached has to stand.
        EXPECT_STREQ(name(guard.feed(request.substr(split))), name(Verdict::Http)) << split;
    }
    HttpGuard byteByByte;
    for (std::size_t i = 0; i < request.size(); ++i) {
        const Verdict verdict = byteByByte.feed(request.substr(i, 1));
        // Here i is the index of the byte just fed, not a length, hence >= where the loop above
        // has >.
        EXPECT_STREQ(name(verdict), name(i >= decidingByte ? Verdict::Http : Verdict::Undecided)) << i;
    }
}

// The start of a TLS 1.2/1.3 ClientHello: record header, then the handshake
// header and hello version; its random bytes follow, here with a CR in them.
const std::string kClientHello("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03\x0D\x1B\xFF", 14);

// Three bytes decide: 0x16, then 0x03, then a minor version from 0x00 to 0x04. Fewer matching
// bytes leave it open, and a wrong one at any of the three places, or anything in front of them,
// rules TLS out.
TEST(HttpGuard, ATlsHandshakeIsJudgedOnItsRecordTypeAndVersionAlone) {
    struct Case {
        std::string bytes;
        Verdict verdict;
    };
    const Case cases[] = {
        {kClientHello, Verdict::Tls},
        {std::string("\x16\x03\x00", 3), Verdict::Tls},  // SSL 3.0
        {"\x16\x03\x04", Verdict::Tls},
        {"\x16", Verdict::Undecided},  // Ctrl-V alone: no key either way
        {"\x16\x03", Verdict::Undecided},
        {"\x16\x03\x05", Verdict::NotHttp},
        {"\x16\x02\x01", Verdict::NotHttp},
        {"\x16\r", Verdict::NotHttp},
        {"\x16\x16\x03\x01", Verdict::NotHttp},
        {"\x17\x03\x03", Verdict::NotHttp},  // application data, never a first record
        {"G\x16\x03\x01", Verdict::NotHttp},
        {"GET \x16\x03\x01", Verdict::NotHttp},
    };
    for (const Case& c : cases) {
        HttpGuard guard;
        EXPECT_STREQ(name(guard.feed(c.bytes)), name(c.verdict)) << ::testing::PrintToString(c.bytes);
    }
    // The later bytes of the hello include a CR and an ESC, which alone would mean NotHttp. They
    // arrive after the third byte has settled the verdict and cannot change it.
    for (std::size_t split = 0; split <= kClientHello.size(); ++split) {
        HttpGuard guard;
        EXPECT_STREQ(name(guard.feed(kClientHello.substr(0, split))),
                     name(split >= 3 ? Verdict::Tls : Verdict::Undecided))
            << split;
        EXPECT_STREQ(name(guard.feed(kClientHello.substr(split))), name(Verdict::Tls)) << split;
    }
}

// A request that follows a key press does not turn the connection into HTTP, and a key press after
// a request does not undo it. Only reset makes the guard judge first bytes again.
TEST(HttpGuard, AVerdictStaysWhateverFollowsUntilReset) {
    HttpGuard guard;
    EXPECT_EQ(guard.feed("\x1B[B"), Verdict::NotHttp);
    EXPECT_EQ(guard.feed("GET / HTTP/1.1\r\n"), Verdict::NotHttp) << "only the first bytes count";

    guard.reset();
    EXPECT_EQ(guard.verdict(), Verdict::Undecided);
    EXPECT_EQ(guard.feed("GET / HTTP/1.1\r\n"), Verdict::Http);
    EXPECT_EQ(guard.feed("\r"), Verdict::Http);
}

}  // namespace
}  // namespace velmora::net
