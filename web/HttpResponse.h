#pragma once

#include "web/WebRouter.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::web {

// The head of an answer with a body of `bodyLength` bytes: status line,
// Content-Type and Content-Length, the page's security headers, and
// "Connection: close" unless the connection stays open for another request.
std::string responseHead(int status, std::string_view contentType, std::size_t bodyLength, bool keepAlive,
                         std::string_view extraHeaders = {});

// A refusal's whole answer: the route's status with a short text saying
// what to do; for HEAD its head alone.
std::string refusalResponse(const Route& route);

// The answer to a peer the peer policy does not serve, `peer` its address:
// 403, what to start the server with to serve it, and a closing connection.
std::string notServedResponse(std::string_view peer);

}  // namespace velmora::web
