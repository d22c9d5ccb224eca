#pragma once

#include "web/WebRequest.h"

#include <cstdint>
#include <string_view>

namespace velmora::web {

// How the web port answers one request, decided from its head alone: one of
// the page's files, an upgrade to one of the two WebSockets, or a refusal
// with its status. The page takes no request bodies: one up to
// kMostBodyBytes is skipped, a longer one or one of unknown length is
// answered 413 and the connection closes without reading it.
struct Route {
    enum class Kind { File, ConsoleSocket, BoardSocket, Refusal };

    static constexpr uint64_t kMostBodyBytes = 1024;

    Kind kind = Kind::Refusal;
    int status = 400;
    std::string_view resource;     // File: the Qt resource that holds it
    std::string_view contentType;  // File
    std::string_view allow;        // 405: the methods the path takes
    bool withBody = true;          // false for HEAD: the same head, no body
    bool keepAlive = false;        // the connection takes another request after this one
    bool originAllowed = false;    // an upgrade from the page's own origin (isPageOrigin)
    uint64_t bodyBytes = 0;        // the request body to skip before the next request
};

Route route(const RequestHead& head, std::string_view machineName);

// The Qt resource of every page file route() may name, for loading them
// once; ends with an empty entry.
const std::string_view* pageResources();

}  // namespace velmora::web
