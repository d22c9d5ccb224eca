#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::web {

// What the web port reads of a request before it passes the connection on:
// the request line and the two headers that decide a WebSocket upgrade.
struct RequestHead {
    std::string method;
    std::string path;    // the target without its query
    std::string host;    // the Host header; empty when there is none
    std::string origin;  // the Origin header; empty when there is none
    bool webSocketUpgrade = false;  // an Upgrade header naming websocket
};

// The head once its blank line has come, nothing before. A head that is not
// HTTP still parses, with empty fields, for the HTTP server to answer.
std::optional<RequestHead> parseRequestHead(std::string_view bytes);

// Whether a WebSocket upgrade comes from the page this server gave out: its
// Origin is http:// and the Host the browser asked for, and that Host names
// this computer by an address, "localhost" or `machineName` (also with
// ".local"). A page on another site cannot send such an Origin, nor can one
// whose own name was pointed at this computer's address afterwards.
bool isPageOrigin(const RequestHead& head, std::string_view machineName);

}  // namespace velmora::web
