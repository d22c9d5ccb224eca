/*
 * Maps a parsed request head to a Route by fixed rules, with no I/O and no state. Checks on the
 * request as a whole come first and end in refusals that close the connection; after them the path
 * selects a WebSocket, a page file or 404. The file table also feeds the list of resources to
 * load, so a file added there is both served and listed.
 */
#include "web/WebRouter.h"

#include <algorithm>
#include <array>

namespace velmora::web {

namespace {

struct PageFile {
    std::string_view path;
    std::string_view resource;
    std::string_view contentType;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "text/javascript; charset=utf-8";
constexpr std::string_view kStyle = "text/css; charset=utf-8";
constexpr std::string_view kSvg = "image/svg+xml";

constexpr std::array<PageFile, 7> kPageFiles{{
    {"/", ":/web/index.html", kHtml},
    {"/console.js", ":/web/console.js", kScript},
    {"/console.css", ":/web/console.css", kStyle},
    {"/xterm.js", ":/web/xterm.js", kScript},
    {"/xterm.css", ":/web/xterm.css", kStyle},
    {"/favicon.svg", ":/web/favicon.svg", kSvg},
    // Browsers ask for it whatever the page names.
    {"/favicon.ico", ":/web/favicon.svg", kSvg},
}};

// Every resource of the files above once, then empty entries to end the list.
constexpr auto kResources = [] {
    // One entry longer than the file table, so an empty entry remains even if no resource repeats.
    // The seven files share favicon.svg once, which leaves six names and two empty entries.
    std::array<std::string_view, kPageFiles.size() + 1> resources{};
    auto end = resources.begin();
    for (const PageFile& file : kPageFiles) {
        if (std::find(resources.begin(), end, file.resource) == end) {
            *end++ = file.resource;
        }
    }
    return resources;
}();

Route refusal(int status, bool keepAlive = false) {
    Route answer;
    answer.status = status;
    answer.keepAlive = keepAlive;
    return answer;
}

}  // namespace

const std::string_view* pageResources() { return kResources.data(); }

Route route(const RequestHead& head, std::string_view machineName) {
    // The parser leaves the method empty when the request line is not three parts.
    if (head.method.empty()) {
        return refusal(400);
    }
    if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0") {
        // "HTTP/2.0" gets 505, a version this port does not speak; "FTP/1.0" gets 400, not HTTP at
        // all.
        return refusal(head.version.starts_with("HTTP/") ? 505 : 400);
    }
    // Must come before the size check: a bad length leaves contentLength empty, which would pass
    // there as 0.
    if (head.badLength) {
        return refusal(400);
    }
    // A declared 1024 bytes still passes; 1025 does not.
    if (head.chunked || head.contentLength.value_or(0) > Route::kMostBodyBytes) {
        return refusal(413);
    }
    // HTTP/1.0 closes unless asked otherwise; nothing here needs it kept.
    const bool keepAlive = head.version == "HTTP/1.1" && !head.connectionClose;
    const bool isHead = head.method == "HEAD";
    // Starts as a 404 that the branches below overwrite, so each outcome past this point shares
    // the same keepAlive, bodyBytes and withBody.
    Route answer = refusal(404, keepAlive);
    answer.bodyBytes = head.contentLength.value_or(0);
    answer.withBody = !isHead;

    if (head.path == "/console" || head.path == "/board") {
        if (head.method != "GET") {
            answer.status = 405;
            answer.allow = "GET";
        } else if (!head.webSocketUpgrade) {
            answer.status = 426;  // a WebSocket, not a page
        } else {
            answer.kind = head.path == "/console" ? Route::Kind::ConsoleSocket : Route::Kind::BoardSocket;
            answer.status = 101;
            // A foreign origin still yields a socket kind and status 101; the caller has to look
            // at originAllowed before upgrading.
            answer.originAllowed = isPageOrigin(head, machineName);
        }
        return answer;
    }
    for (const PageFile& file : kPageFiles) {
        if (head.path != file.path) {
            continue;
        }
        if (head.method != "GET" && !isHead) {
            answer.status = 405;
            answer.allow = "GET, HEAD";
            return answer;
        }
        answer.kind = Route::Kind::File;
        answer.status = 200;
        answer.resource = file.resource;
        answer.contentType = file.contentType;
        return answer;
    }
    return answer;
}

}  // namespace velmora::web
