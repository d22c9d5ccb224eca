/*
 * Checks how ProtocolGuard tells a telnet client's keys from the opening of another protocol:
 * HTTP, TLS, SSH, mail, RTSP or SIP. Chunks go through feed, which holds back judgement while the
 * bytes could still begin one of these and keeps its verdict once reached. Where a chunk ends
 * matters as well: a line end that closes a chunk is taken as the Enter key. For each verdict that
 * ends a connection, closeReason supplies the words, and for the others it is empty.
 */
#include "net/ProtocolGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::net {
namespace {

using Verdict = ProtocolGuard::Verdict;

// Turns verdicts into words for readable failures. With no default label, a compiler that warns
// about unhandled enumerators notices a verdict missing here.
const char* name(Verdict verdict) {
    switch (verdict) {
    case Verdict::Undecided: return "Undecided";
    case Verdict::Http: return "Http";
    case Verdict::Tls: return "Tls";
    case Verdict::Ssh: return "Ssh";
    case Verdict::Mail: return "Mail";
    case Verdict::Rtsp: return "Rtsp";
    case Verdict::Sip: return "Sip";
    case Verdict::Keys: return "Keys";
    }
    // Only a value outside the enumeration gets here.
    return "?";
}

// A request line is HTTP once " HTTP/" has come, in any letter case. The short form "GET /" with
// CR and LF in the same chunk counts too, but only with GET in capitals; the same text ending at
// the CR is someone pressing Enter.
TEST(ProtocolGuard, FirstBytesAreJudgedARequestLineOnlyOnceTheyReachSpaceHttpSlash) {
    struct Case {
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
        {"GET / http/1.1\r\n", Verdict::Http},  // any case, as lenient servers take it
        {"GET /\r\n", Verdict::Http},           // HTTP/0.9
        // Still possibly the start of one.
        {"", Verdict::Undecided},
        {"G", Verdict::Undecided},
        {"GET", Verdict::Undecided},
        {"GET ", Verdict::Undecided},
        {"GET /index.html", Verdict::Undecided},
        {"GET / HTTP", Verdict::Undecided},
        {"hello", Verdict::Undecided},
        // Keys, telnet commands and text that merely looks like a method.
        {"\r", Verdict::Keys},
        {"\x1B", Verdict::Keys},
        {"\x1B[A", Verdict::Keys},
        {"\xFF\xFD\x18", Verdict::Keys},
        {"GET\r", Verdict::Keys},
        {"GET /\r", Verdict::Keys},    // an Enter at the end of the chunk
        {"get /\r\n", Verdict::Keys},  // HTTP/0.9 knew GET alone
        {"GET  / HTTP/1.1\r\n", Verdict::Keys},
        {" GET / HTTP/1.1\r\n", Verdict::Keys},
        {"GET /\x1B[A HTTP/1.1\r\n", Verdict::Keys},
        {"GET / \r HTTP/1.1", Verdict::Keys},
        {"hello world\r", Verdict::Keys},
        {"ls -l\r\n", Verdict::Keys},
        {std::string("GET\0/ HTTP/1.1", 14), Verdict::Keys},
    };
    // A new guard for each case, since a verdict would otherwise carry over to the next.
    for (const Case& c : cases) {
        ProtocolGuard guard;
        EXPECT_STREQ(name(guard.feed(c.bytes)), name(c.verdict)) << '"' << c.bytes << '"';
        EXPECT_STREQ(name(guard.verdict()), name(c.verdict));
    }
}

TEST(ProtocolGuard, ARequestLineSplitAnywhereIsUndecidedUntilItsVersionSlashArrives) {
    const std::string request = "OPTIONS /a HTTP/1.1\r\nHost: x\r\n\r\n";
    // The slash after HTTP is byte 15 here and the first CR is byte 19. So no split before the
    // verdict ends a chunk on a line end, which would be judged as keys.
    const std::size_t decidingByte = request.find("HTTP/") + 4;
    for (std::size_t split = 0; split <= request.size(); ++split) {
        ProtocolGuard guard;
        const Verdict first = guard.feed(request.substr(0, split));
        // A part of length split reaches byte 15 only when split is at least 16.
        EXPECT_STREQ(name(first), name(split > decidingByte ? Verdict::Http : Verdict::Undecided))
            << "split at " << split;
        // Undecided first parts have to be remembered for this to hold: the rest alone, such as "a
        // HTTP/1.1", does not start with a method and a target.
        EXPECT_STREQ(name(guard.feed(request.substr(split))), name(Verdict::Http)) << split;
    }
    ProtocolGuard byteByByte;
    for (std::size_t i = 0; i < request.size(); ++i) {
        const Verdict verdict = byteByByte.feed(request.substr(i, 1));
        // Compares the index of the byte just fed, so the slash itself already gives Http.
        EXPECT_STREQ(name(verdict), name(i >= decidingByte ? Verdict::Http : Verdict::Undecided)) << i;
    }
}

// The start of a TLS 1.2/1.3 ClientHello: record header, then the handshake
// header and hello version; its random bytes follow, here with a CR in them.
const std::string kClientHello("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03\x0D\x1B\xFF", 14);

// The record type 0x16, the major version 0x03 and a minor version up to 0x04 settle it at the
// third byte. Until then the guard waits; a mismatch makes the bytes keys.
TEST(ProtocolGuard, ATlsHandshakeIsJudgedOnItsRecordTypeAndVersionAlone) {
    struct Case {
        std::string bytes;
        Verdict verdict;
    };
    const Case cases[] = {
        {kClientHello, Verdict::Tls},        {std::string("\x16\x03\x00", 3), Verdict::Tls},  // SSL 3.0
        {"\x16\x03\x04", Verdict::Tls},      {"\x16", Verdict::Undecided},  // Ctrl-V alone: no key either way
        {"\x16\x03", Verdict::Undecided},    {"\x16\x03\x05", Verdict::Keys},
        {"\x16\x02\x01", Verdict::Keys},     {"\x16\r", Verdict::Keys},
        {"\x16\x16\x03\x01", Verdict::Keys}, {"\x17\x03\x03", Verdict::Keys},  // application data, never a first record
        {"G\x16\x03\x01", Verdict::Keys},    {"GET \x16\x03\x01", Verdict::Keys},
    };
    for (const Case& c : cases) {
        ProtocolGuard guard;
        EXPECT_STREQ(name(guard.feed(c.bytes)), name(c.verdict)) << ::testing::PrintToString(c.bytes);
    }
    // From a split of 3 on the first part alone is enough. Below that the rest has to complete the
    // header, and at the last split it is empty and leaves the verdict as it is.
    for (std::size_t split = 0; split <= kClientHello.size(); ++split) {
        ProtocolGuard guard;
        EXPECT_STREQ(name(guard.feed(kClientHello.substr(0, split))),
                     name(split >= 3 ? Verdict::Tls : Verdict::Undecided))
            << split;
        EXPECT_STREQ(name(guard.feed(kClientHello.substr(split))), name(Verdict::Tls)) << split;
    }
}

// Each opening is fed whole, then byte by byte, to pin down the exact byte at which the verdict
// falls. Mail greetings need the byte after the word, and request lines need the slash after the
// protocol's name.
TEST(ProtocolGuard, OtherProtocolsOpeningsAreJudgedAtTheirFirstTellingByte) {
    struct Case {
        std::string bytes;
        Verdict verdict;
        // Counted from 0. In "OPTIONS sip:nm SIP/2.0" the last SIP stands at 15 to 17, so its
        // slash, 18, decides; in "SSH-2.0" it is the dot at 5.
        std::size_t decidingByte;  // index of the byte that decides
    };
    const Case cases[] = {
        {"SSH-2.0-OpenSSH_9.2\r\n", Verdict::Ssh, 5},
        {"SSH-1.99-Cisco-1.25\r\n", Verdict::Ssh, 5},
        {"HELP\r\n", Verdict::Mail, 4},
        {"help\r\n", Verdict::Mail, 4},
        {"EHLO nmap.scanme.org\r\n\r\n", Verdict::Mail, 4},
        {"HELO mail.example\r\n", Verdict::Mail, 4},
        {"LHLO x\r\n", Verdict::Mail, 4},
        {"OPTIONS / RTSP/1.0\r\n\r\n", Verdict::Rtsp, 14},
        {"DESCRIBE rtsp://cam/stream RTSP/1.0\r\n", Verdict::Rtsp, 31},
        {"OPTIONS sip:nm SIP/2.0\r\nVia: SIP/2.0/TCP nm\r\n", Verdict::Sip, 18},
        {"INVITE sip:bob@example.com SIP/2.0\r\n", Verdict::Sip, 30},
        {"REGISTER sip:example.com SIP/2.0\r\n", Verdict::Sip, 28},
        {"get / http/1.1\r\n", Verdict::Http, 10},
        {"Get / Http/1.0\r\n", Verdict::Http, 10},
        {"GET /\r\n", Verdict::Http, 6},
        {"GET /nice%20ports%2C/Tri%6Eity.txt%2ebak\n", Verdict::Http, 40},
        {"GET\t/ HTTP/1.1\r\n", Verdict::Http, 10},
        {"GET /\tHTTP/1.1\r\n", Verdict::Http, 10},
        {"\r\nGET / HTTP/1.1\r\n", Verdict::Http, 12},
        {"\r\n\r\nPOST /x HTTP/1.0\r\n", Verdict::Http, 15},
        {"\r\nHELP\r\n", Verdict::Mail, 6},
    };
    for (const Case& c : cases) {
        ProtocolGuard whole;
        EXPECT_STREQ(name(whole.feed(c.bytes)), name(c.verdict)) << ::testing::PrintToString(c.bytes);
        // All verdicts in this table end the connection, so each needs words to give as the
        // reason.
        EXPECT_FALSE(ProtocolGuard::closeReason(c.verdict).empty());
        // Without line ends the bytes before the deciding one are held in any split.
        if (c.bytes.find('\r') < c.decidingByte) continue;
        // The rows passed over above have a CR before their deciding byte, such as "GET /" with CR
        // and LF. Fed singly, that CR would end a chunk and be judged as keys. A row without a CR
        // gives npos, which is larger than any index, and is therefore split.
        ProtocolGuard byteByByte;
        // Stops at the deciding byte; that the verdict then lasts is checked in the last test.
        for (std::size_t i = 0; i <= c.decidingByte; ++i) {
            EXPECT_STREQ(name(byteByByte.feed(c.bytes.substr(i, 1))),
                         name(i == c.decidingByte ? c.verdict : Verdict::Undecided))
                << ::testing::PrintToString(c.bytes) << " byte " << i;
        }
    }
}

// Each of these arrives as one chunk and has to be judged as keys at once, since waiting would
// hold a key press back from the console. Near misses are among them: "SSH-2" without its dot, and
// HELP with another letter or a dash after it.
TEST(ProtocolGuard, ATelnetClientsKeysAreNeverHeldNorJudgedAnotherProtocol) {
    const std::string keys[] = {
        "\r",
        "\r\n",
        std::string("\r\0", 2),
        "\n",
        "\x1B",
        "\x1B[A",
        "\x1B[B",
        "\x1BOA",
        "\x0C",
        "\x03",
        "\x7F",
        "\xFF\xFD\x01\xFF\xFD\x03",
        "\xFF\xFB\x18\xFF\xFB\x1F",
        "\r\n\r\n",
        "GET /\r",
        "SSH\r",
        "SSH-2\r",
        "HELP-\r",
        "HELPS\r",
        "helpful\x1B",
        "s\r",
        "q\r",
        "\r\x1B[A",
        "\r\nx\r",
    };
    // feed takes a std::string, so the CR NUL pair, given with its length of 2, arrives whole.
    for (const std::string& key : keys) {
        ProtocolGuard guard;
        EXPECT_STREQ(name(guard.feed(key)), name(Verdict::Keys)) << ::testing::PrintToString(key);
    }
    // A word typed one key at a time ends the wait at its first key.
    ProtocolGuard typed;
    // Single letters could still become HELP or a method, so they wait. The guard joins them over
    // the calls.
    for (const char* key : {"H", "E", "L"}) EXPECT_EQ(typed.feed(key), Verdict::Undecided) << key;
    // The CR shows that "HEL" was typed and not the start of a greeting. After the full word HELP
    // the same byte would mean Mail.
    EXPECT_EQ(typed.feed("\r"), Verdict::Keys);
    // So does a line end that a chunk ends on, even where a request could go on.
    ProtocolGuard blank;
    // In one chunk with a request behind it the same blank line is skipped and the verdict is
    // Http; alone it is an Enter.
    EXPECT_EQ(blank.feed("\r\n"), Verdict::Keys);
    ProtocolGuard simple;
    EXPECT_EQ(simple.feed("GET /index.html"), Verdict::Undecided);
    // The CR comes as a chunk of its own, so it is Enter, although "GET /" followed by CR and LF
    // in one chunk is a request.
    EXPECT_EQ(simple.feed("\r"), Verdict::Keys);
}

TEST(ProtocolGuard, EveryClosingVerdictNamesWhatCameAndWhatThePortServes) {
    // The verdicts that end a connection are listed by hand, so a new one has to be added here to
    // be checked.
    for (const Verdict verdict :
         {Verdict::Http, Verdict::Tls, Verdict::Ssh, Verdict::Mail, Verdict::Rtsp, Verdict::Sip}) {
        const std::string reason(ProtocolGuard::closeReason(verdict));
        // rfind with position 0 can match only at the start, so this asks whether the reason
        // begins with "it ". The words then fit after the mention of a peer.
        EXPECT_EQ(reason.rfind("it ", 0), 0u) << reason;
        EXPECT_NE(reason.find("; this port serves a telnet console"), std::string::npos) << reason;
    }
    EXPECT_EQ(ProtocolGuard::closeReason(Verdict::Http), "it sent an HTTP request; this port serves a telnet console");
    // No reason for the two verdicts that do not end a connection: still waiting, and keys for the
    // console.
    EXPECT_TRUE(ProtocolGuard::closeReason(Verdict::Undecided).empty());
    EXPECT_TRUE(ProtocolGuard::closeReason(Verdict::Keys).empty());
}

// After an arrow key a full request is still only keys, and after a request a CR is not. The same
// guard can judge a new connection once it is reset.
TEST(ProtocolGuard, AVerdictStaysWhateverFollowsUntilReset) {
    ProtocolGuard guard;
    EXPECT_EQ(guard.feed("\x1B[B"), Verdict::Keys);
    EXPECT_EQ(guard.feed("GET / HTTP/1.1\r\n"), Verdict::Keys) << "only the first bytes count";

    // Clears the bytes held as well as the verdict: the request after it is judged as if it came
    // first.
    guard.reset();
    EXPECT_EQ(guard.verdict(), Verdict::Undecided);
    EXPECT_EQ(guard.feed("GET / HTTP/1.1\r\n"), Verdict::Http);
    EXPECT_EQ(guard.feed("\r"), Verdict::Http);
}

}  // namespace
}  // namespace velmora::net
