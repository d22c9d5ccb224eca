#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::web {

// The most a request head may take, its blank line included.
inline constexpr std::size_t kRequestHeadLimitBytes = 16 * 1024;

// What the web port reads of a request head: the request line and the
// headers that decide how it is answered.
struct RequestHead {
    std::string method;
    std::string path;               // the target without its query
    std::string version;            // "HTTP/1.1"; empty when the request line is not three parts
    std::string host;               // the Host header; empty when there is none
    std::string origin;             // the Origin header; empty when there is none
    bool webSocketUpgrade = false;  // an Upgrade header naming websocket
    bool connectionClose = false;   // a Connection header naming close
    // Content-Length; nothing without one. A malformed one, or several that
    // differ, leave it empty and set badLength.
    std::optional<uint64_t> contentLength;
    bool badLength = false;
    bool chunked = false;    // any Transfer-Encoding: a body of unknown length
    std::size_t length = 0;  // bytes of the head up to its blank line, blank lines before it too
};

// The head once its blank line has come, nothing before; blank lines before
// the request line are skipped, as RFC 9112 asks. A head that is not HTTP
// still parses, with empty fields, to be answered 400.
std::optional<RequestHead> parseRequestHead(std::string_view bytes);

// Whether a WebSocket upgrade comes from the page this server gave out: its
// Origin is http:// and the Host the browser asked for, and that Host names
// this computer by an address, "localhost" or `machineName` (also with
// ".local"). A page on another site cannot send such an Origin, nor can one
// whose own name was pointed at this computer's address afterwards.
bool isPageOrigin(const RequestHead& head, std::string_view machineName);

}  // namespace velmora::web
