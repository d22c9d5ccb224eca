#include "web/HttpResponse.h"

#include "web/WebRequest.h"

namespace velmora::web {

namespace {

// The page and everything it loads; no other host is ever named.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

constexpr std::string_view kText = "text/plain; charset=utf-8";

std::string_view reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

// The head limit as the 431 answer says it.
static_assert(kRequestHeadLimitBytes % 1024 == 0, "the limit is said in whole KB");
constexpr auto kHeadLimitKb = kRequestHeadLimitBytes / 1024;

std::string refusalText(int status) {
    switch (status) {
    case 404: return "There is no such page here; the web console is at /.\n";
    case 405: return "This address does not take that method; open / in a web browser.\n";
    case 413: return "This server takes no request bodies; send the request without one.\n";
    case 426: return "This address is the web console's WebSocket; open / in a web browser.\n";
    case 431:
        return "The request head is too long (" + std::to_string(kHeadLimitKb) +
               " KB at most); open / in a web browser.\n";
    case 505: return "This server speaks HTTP/1.1 and HTTP/1.0; open / in a web browser.\n";
    default: return "This is not a request this server understands; open / in a web browser.\n";
    }
}

}  // namespace

std::string responseHead(int status, std::string_view contentType, std::size_t bodyLength, bool keepAlive,
                         std::string_view extraHeaders) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(reason(status)) + "\r\n";
    head += "Content-Type: ";
    head += contentType;
    head += "\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n";
    head += "Content-Security-Policy: ";
    head += kPolicy;
    head += "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\n";
    head += extraHeaders;
    if (!keepAlive) {
        head += "Connection: close\r\n";
    }
    return head + "\r\n";
}

std::string refusalResponse(const Route& route) {
    const std::string text = refusalText(route.status);
    std::string extra;
    if (route.status == 405) {
        extra = "Allow: " + std::string(route.allow) + "\r\n";
    } else if (route.status == 426) {
        extra = "Upgrade: websocket\r\n";
    }
    std::string answer = responseHead(route.status, kText, text.size(), route.keepAlive, extra);
    if (route.withBody) {
        answer += text;
    }
    return answer;
}

std::string notServedResponse(std::string_view peer) {
    const std::string text =
        "This server does not serve its web console to " + std::string(peer) +
        ".\nTo serve other computers, start it with --allow-remote, or with --allow-from and their "
        "networks (--allow-from 192.168.1.0/24), or tick \"Allow other computers to connect\" in its "
        "window.\n";
    return responseHead(403, kText, text.size(), false) + text;
}

}  // namespace velmora::web
