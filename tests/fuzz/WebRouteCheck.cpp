/*
 * Drives one arbitrary byte string through the web port's frame reader, head parser, router and
 * refusal renderer, and aborts at the first broken promise. The bytes go to the frame readers and
 * to the parser independently. Only a parsed head reaches the router, and only a refusal goes on
 * to be rendered. As a failed check ends the process, later checks lean on earlier ones, such as
 * the head length being in range before it is used as an offset.
 */
#include "tests/fuzz/WebRouteCheck.h"

#include "web/ClientFrames.h"
#include "web/HttpResponse.h"
#include "web/WebRequest.h"
#include "web/WebRouter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmora::fuzz {

namespace {

// Aborts instead of using assert, so the check also holds in builds with NDEBUG, and a fuzzer sees
// a crash with its reason on stderr.
void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "web route contract broken: %s\n", what);
        std::abort();
    }
}

// The table ends at an empty view, so no count is needed, and an empty resource is never found in
// it.
bool isPageResource(std::string_view resource) {
    for (const std::string_view* known = web::pageResources(); !known->empty(); ++known) {
        if (*known == resource) return true;
    }
    return false;
}

}  // namespace

void checkWebRoute(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The same bytes as a WebSocket client's frames: the verdict on them does
    // not depend on how they came in pieces.
    if (size > 0) {
        web::ClientFrameReader whole;
        web::ClientFrameReader pieces;
        const bool wholeMasked = whole.feed(bytes);
        // The first byte picks the cut, so a given input replays the same way. With size 5 and a
        // first byte of 7 the cut is at 2. It lies in 0..size-1: the first piece may be empty, the
        // second is not. The size check above keeps the modulo from dividing by zero.
        const std::size_t cut = data[0] % size;
        pieces.feed(bytes.substr(0, cut));
        const bool piecesMasked = pieces.feed(bytes.substr(cut));  // a verdict, once given, stays
        require(wholeMasked == piecesMasked, "the frame check depends on how the bytes were cut");
    }
    const auto head = web::parseRequestHead(bytes);
    if (!head) {
        // Blank lines before a request line are skipped, not a head.
        std::size_t blankLines = 0;
        while (bytes.substr(blankLines).starts_with("\r\n")) blankLines += 2;
        // No head may mean only "not complete yet": once a blank line ends the bytes of a request,
        // even a malformed one has to come back as a head. For four bytes "\r\n\r\n" the skip
        // reaches 4, nothing is left to search, and no head is right.
        require(bytes.find("\r\n\r\n", blankLines) == std::string_view::npos, "a complete head was not parsed");
        return;
    }
    // The lower bound of 4 also keeps the subtraction on the next line from wrapping below zero.
    require(head->length >= 4 && head->length <= size, "head length outside the bytes");
    require(bytes.substr(head->length - 4, 4) == "\r\n\r\n", "head does not end at its blank line");

    const web::Route route = web::route(*head, "velbox");
    using Kind = web::Route::Kind;
    switch (route.kind) {
    case Kind::File:
        require(route.status == 200 && isPageResource(route.resource), "a file route without its file");
        require(head->method == "GET" || head->method == "HEAD", "a file for a method it does not take");
        require(!route.contentType.empty(), "a file without its type");
        break;
    case Kind::ConsoleSocket:
    case Kind::BoardSocket:
        require(route.status == 101 && head->method == "GET" && head->webSocketUpgrade, "an upgrade not asked for");
        break;
    case Kind::Refusal:
        require(route.status >= 400 && route.status < 600, "a refusal without an error status");
        require(route.status != 405 || !route.allow.empty(), "405 without Allow");
        break;
    }
    // Checked in one direction: closing is allowed at any time, staying open only under these
    // conditions.
    if (route.keepAlive) {
        require(route.bodyBytes <= web::Route::kMostBodyBytes, "kept alive with a body it will not skip");
        require(head->version == "HTTP/1.1" && !head->connectionClose, "kept alive against the client's word");
    }
    if (route.kind != Kind::Refusal) return;

    const std::string answer = web::refusalResponse(route);
    const std::string statusLine = "HTTP/1.1 " + std::to_string(route.status) + ' ';
    require(answer.rfind(statusLine, 0) == 0, "answer without its status line");
    const std::size_t end = answer.find("\r\n\r\n");
    require(end != std::string::npos, "answer without the end of its head");
    const std::string_view answerHead(answer.data(), end + 2);
    require(answerHead.find("\r\n\r\n") == std::string_view::npos, "answer head split");
    // What follows the four bytes of the blank line is the body.
    const std::size_t body = answer.size() - end - 4;
    // The line breaks on both sides make the whole header line match: a body of 12 bytes is not
    // satisfied by "Content-Length: 123".
    require(!route.withBody || answer.find("\r\nContent-Length: " + std::to_string(body) + "\r\n") != std::string::npos,
            "Content-Length is not the body's");
    require(route.withBody || body == 0, "HEAD answered with a body");
    require(route.keepAlive == (answer.find("\r\nConnection: close\r\n") == std::string::npos),
            "Connection: close where the connection stays, or missing where it closes");
}

}  // namespace velmora::fuzz
