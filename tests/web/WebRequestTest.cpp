/*
 * Checks the two steps between raw request bytes and the decision to let a page upgrade.
 * parseRequestHead turns a buffer into a RequestHead once the blank line is there, and returns
 * nothing before that. isPageOrigin then compares the head's host and origin with each other and
 * with this computer's name. The origin tests fill a RequestHead by hand, so they don't depend on
 * the parser.
 */
#include "web/WebRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::web {
namespace {

TEST(WebRequest, HeadParsesOnlyOnceItsBlankLineHasComeAndKeepsPathHostAndOrigin) {
    // Header names in mixed case and spaces around the host value must make no difference, and the
    // query is cut from the path.
    const std::string head =
        "GET /console?x=1 HTTP/1.1\r\nhost:  127.0.0.1:8023 \r\nUpgrade: websocket\r\n"
        "ORIGIN: http://127.0.0.1:8023\r\n\r\n";
    // Without its last two bytes the text ends after the Origin line, so the blank line is missing
    // and there is no head yet.
    EXPECT_FALSE(parseRequestHead(head.substr(0, head.size() - 2)));

    const auto parsed = parseRequestHead(head + "frame bytes after the head");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->method, "GET");
    EXPECT_EQ(parsed->path, "/console");
    EXPECT_EQ(parsed->host, "127.0.0.1:8023");
    EXPECT_EQ(parsed->origin, "http://127.0.0.1:8023");
    EXPECT_TRUE(parsed->webSocketUpgrade);
    EXPECT_FALSE(parseRequestHead("GET /console HTTP/1.1\r\nHost: x\r\n\r\n")->webSocketUpgrade);

    // A head that ends but can't be read still gives a value, with an empty path. Returning
    // nothing would mean "wait for more bytes", and the client would get no answer.
    const auto garbage = parseRequestHead("\x16\x03\x01\r\n\r\n");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->path, "") << "not HTTP: left to the HTTP server to answer";
}

TEST(WebRequest, HeadKnowsItsLengthVersionBodyAndWhetherTheClientCloses) {
    // The leading line break is skipped in parsing but counts towards the length: 2 + 18 + 19 + 22
    // + 2 = 63 bytes. A caller can so drop exactly the head from its buffer, then the 12 body
    // bytes, and stand at the next request.
    const std::string head = "\r\nPOST /x HTTP/1.0\r\nconnection: Close\r\nContent-Length:  12 \r\n\r\n";
    const auto parsed = parseRequestHead(head + "body bytes..GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->length, head.size()) << "a pipelined request after the body is not part of it";
    EXPECT_EQ(parsed->version, "HTTP/1.0");
    EXPECT_TRUE(parsed->connectionClose);
    EXPECT_EQ(parsed->contentLength, 12u);
    EXPECT_FALSE(parsed->badLength);
    EXPECT_FALSE(parsed->chunked);

    const auto chunked = parseRequestHead("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_TRUE(chunked);
    EXPECT_TRUE(chunked->chunked);
    EXPECT_FALSE(chunked->contentLength);
    // Digits alone are a length. The last value would fit in 64 bits and is still refused, so the
    // limit is tighter than overflow. A bad length leaves the head present with a flag set, which
    // lets the caller answer it.
    for (const char* length : {"1e3", "", "0x10", "12 12", "-0", "1234567890123456789"}) {
        const auto bad = parseRequestHead(std::string("POST / HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n");
        ASSERT_TRUE(bad);
        EXPECT_TRUE(bad->badLength) << length;
    }
    EXPECT_FALSE(parseRequestHead("\r\n\r\n")) << "blank lines alone are no head yet";
}

// One row of the origin table: the two header values as the browser sends them, and whether the
// upgrade may go ahead.
struct OriginCase {
    const char* host;
    const char* origin;
    bool allowed;
};

class PageOrigin : public ::testing::TestWithParam<OriginCase> {};

// The second argument is this computer's own name, which the rows reach as a bare name, in other
// letter case and with ".local" added.
TEST_P(PageOrigin, OnlyThePagesOwnOriginOnAHostNamingThisComputerMayUpgrade) {
    const OriginCase& c = GetParam();
    RequestHead head;
    head.method = "GET";
    head.path = "/console";
    head.host = c.host;
    head.origin = c.origin;
    EXPECT_EQ(isPageOrigin(head, "velbox"), c.allowed) << c.host << " / " << c.origin;
}

INSTANTIATE_TEST_SUITE_P(Table, PageOrigin,
                         ::testing::Values(
                             // The page as a browser loads it, by address or by this computer's name.
                             OriginCase{"127.0.0.1:8023", "http://127.0.0.1:8023", true},
                             OriginCase{"[::1]:8023", "http://[::1]:8023", true},
                             OriginCase{"192.168.1.20:8023", "http://192.168.1.20:8023", true},
                             OriginCase{"localhost:8023", "http://localhost:8023", true},
                             OriginCase{"VelBox:8023", "http://velbox:8023", true},
                             OriginCase{"velbox.local:8023", "http://velbox.local:8023", true},
                             // Another site's page in the user's browser.
                             OriginCase{"127.0.0.1:8023", "http://evil.example", false},
                             OriginCase{"127.0.0.1:8023", "http://127.0.0.1:9000", false},
                             OriginCase{"127.0.0.1:8023", "https://127.0.0.1:8023", false},
                             OriginCase{"127.0.0.1:8023", "null", false}, OriginCase{"127.0.0.1:8023", "", false},
                             OriginCase{"", "", false},
                             // A site whose name was pointed at this computer after its page loaded.
                             OriginCase{"evil.example:8023", "http://evil.example:8023", false},
                             OriginCase{"velbox.evil.example:8023", "http://velbox.evil.example:8023", false}));

}  // namespace
}  // namespace velmora::web
