/*
 * Follows a request from its text to its answer: parseRequestHead reads the head, route picks a
 * file, a WebSocket or a refusal, and refusalResponse writes the refusal out. The table fixes
 * kind, status and keep-alive for each head. Later tests look at what a Route carries besides
 * these, such as the body bytes to skip and whether the origin is allowed. The last one builds
 * Routes by hand to check the response text alone.
 */
#include "web/HttpResponse.h"
#include "web/WebRouter.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::web {
namespace {

// One row of the routing table: the raw request text, then what route must answer for it.
struct RouteCase {
    std::string head;
    Route::Kind kind;
    int status;
    bool keepAlive;
};

// Comparing these names instead of the enum values makes a failed check print the kind in words.
std::string kindName(Route::Kind kind) {
    switch (kind) {
    case Route::Kind::File: return "File";
    case Route::Kind::ConsoleSocket: return "ConsoleSocket";
    case Route::Kind::BoardSocket: return "BoardSocket";
    case Route::Kind::Refusal: return "Refusal";
    }
    return "?";
}

// Ends with the blank line, so a request line put in front of it makes a complete head. Host and
// origin agree, which lets the origin check pass.
const std::string kUpgrade =
    "Host: 127.0.0.1:8023\r\nOrigin: http://127.0.0.1:8023\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

TEST(WebRouter, EachHeadGetsItsFileItsWebSocketOrTheRefusalThatSaysWhy) {
    using K = Route::Kind;
    // The rows also fix which rule wins. A POST to /console is a 405 even with upgrade headers,
    // and an unreadable length is a 400 even on a GET. Keep-alive is off for HTTP/1.0 and wherever
    // "close" appears in the Connection list, in any letter case. Refusals with 404, 405 or 426
    // keep the connection, since the end of the request is known and a small body can be skipped.
    // Those with 400, 413 or 505 close it, so nothing after such a head is taken for a new
    // request.
    const RouteCase cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", K::File, 200, true},
        {"GET /xterm.js?v=5 HTTP/1.1\r\n\r\n", K::File, 200, true},
        {"HEAD /console.css HTTP/1.1\r\n\r\n", K::File, 200, true},
        {"GET /favicon.ico HTTP/1.0\r\n\r\n", K::File, 200, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", K::File, 200, false},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", K::File, 200, false},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", K::File, 200, true},
        {"GET /console HTTP/1.1\r\n" + kUpgrade, K::ConsoleSocket, 101, true},
        {"GET /board HTTP/1.1\r\n" + kUpgrade, K::BoardSocket, 101, true},
        {"GET /console HTTP/1.1\r\n\r\n", K::Refusal, 426, true},
        {"POST /console HTTP/1.1\r\n" + kUpgrade, K::Refusal, 405, true},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", K::Refusal, 405, true},
        {"DELETE /xterm.js HTTP/1.1\r\n\r\n", K::Refusal, 405, true},
        {"OPTIONS / HTTP/1.1\r\n\r\n", K::Refusal, 405, true},
        {"get / HTTP/1.1\r\n\r\n", K::Refusal, 405, true},  // methods are case-sensitive
        {"GET /nope HTTP/1.1\r\n\r\n", K::Refusal, 404, true},
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", K::Refusal, 404, true},
        {"GET http://evil.example/ HTTP/1.1\r\n\r\n", K::Refusal, 404, true},
        {"POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", K::Refusal, 413, false},
        {"POST / HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n", K::Refusal, 413, false},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", K::Refusal, 400, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", K::Refusal, 413, false},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", K::Refusal, 400, false},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", K::Refusal, 400, false},
        {"GET / HTTP/2.0\r\n\r\n", K::Refusal, 505, false},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", K::Refusal, 505, false},
        {"GET /\r\n\r\n", K::Refusal, 400, false},
        {"GET  / HTTP/1.1\r\n\r\n", K::Refusal, 400, false},
        {"\x16\x03\x01\x02\r\n\r\n", K::Refusal, 400, false},
    };
    for (const RouteCase& c : cases) {
        const auto head = parseRequestHead(c.head);
        // Stops here if there is no head, because the next line dereferences it.
        ASSERT_TRUE(head) << c.head;
        const Route answer = route(*head, "velbox");
        EXPECT_EQ(kindName(answer.kind), kindName(c.kind)) << c.head;
        EXPECT_EQ(answer.status, c.status) << c.head;
        EXPECT_EQ(answer.keepAlive, c.keepAlive) << c.head;
    }
}

// HEAD must pick the same resource as GET and differ in the body alone, as HTTP requires.
TEST(WebRouter, HeadGetsTheSameHeadAsGetWithoutItsBodyAndASmallBodyIsSkipped) {
    const Route get = route(*parseRequestHead("GET / HTTP/1.1\r\n\r\n"), "velbox");
    const Route head = route(*parseRequestHead("HEAD / HTTP/1.1\r\n\r\n"), "velbox");
    EXPECT_TRUE(get.withBody);
    EXPECT_FALSE(head.withBody);
    EXPECT_EQ(head.resource, get.resource);
    EXPECT_EQ(head.contentType, "text/html; charset=utf-8");
    // The blank line's end must be the end of the whole response. A client doesn't expect a body
    // after HEAD and would read one as the start of the next answer.
    const Route notFound = route(*parseRequestHead("HEAD /x HTTP/1.1\r\n\r\n"), "velbox");
    EXPECT_EQ(refusalResponse(notFound).find("\r\n\r\n") + 4, refusalResponse(notFound).size())
        << "a refused HEAD has no body either";

    // 1024 bytes is the largest body that is still skipped; the table has 1025 refused with 413.
    // bodyBytes tells the caller how much to discard before the next head.
    const Route posted = route(*parseRequestHead("POST / HTTP/1.1\r\nContent-Length: 1024\r\n\r\n"), "v");
    EXPECT_EQ(posted.status, 405);
    EXPECT_EQ(posted.bodyBytes, 1024u);
}

// A foreign origin doesn't change the kind: the route still says BoardSocket, with originAllowed
// false. A caller must therefore check both before it upgrades.
TEST(WebRouter, AnUpgradeIsAllowedOnlyFromThePagesOwnOrigin) {
    const auto own = route(*parseRequestHead("GET /console HTTP/1.1\r\n" + kUpgrade), "velbox");
    EXPECT_TRUE(own.originAllowed);
    const auto other = route(*parseRequestHead("GET /board HTTP/1.1\r\nHost: 127.0.0.1:8023\r\n"
                                               "Origin: http://evil.example\r\nUpgrade: websocket\r\n\r\n"),
                             "velbox");
    EXPECT_EQ(other.kind, Route::Kind::BoardSocket);
    EXPECT_FALSE(other.originAllowed);
}

TEST(HttpResponse, RefusalsSayWhatToDoAndCloseUnlessKeptAlive) {
    Route notAllowed;
    notAllowed.status = 405;
    notAllowed.allow = "GET, HEAD";
    notAllowed.keepAlive = true;
    const std::string answer = refusalResponse(notAllowed);
    // rfind with position 0 can match at the start alone, so this means "begins with".
    EXPECT_EQ(answer.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self'"), std::string::npos);

    // keepAlive is left at its default here, and the answer must then announce the close.
    Route tooLarge;
    tooLarge.status = 413;
    const std::string refused = refusalResponse(tooLarge);
    EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos) << refused;
    // Counts the bytes after the blank line and wants the same number in Content-Length; a wrong
    // one would make the client cut the text short or wait for more.
    const std::size_t body = refused.find("\r\n\r\n") + 4;
    EXPECT_NE(refused.find("Content-Length: " + std::to_string(refused.size() - body) + "\r\n"), std::string::npos)
        << refused;

    // The refusal for an address that isn't served names that address and both options that would
    // admit it.
    const std::string notServed = notServedResponse("192.168.1.7");
    EXPECT_EQ(notServed.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    EXPECT_NE(notServed.find("to 192.168.1.7."), std::string::npos) << notServed;
    EXPECT_NE(notServed.find("--allow-remote"), std::string::npos);
    EXPECT_NE(notServed.find("--allow-from"), std::string::npos);
    EXPECT_NE(notServed.find("Connection: close"), std::string::npos);
}

}  // namespace
}  // namespace velmora::web
