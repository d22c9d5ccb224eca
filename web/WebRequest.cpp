/*
 * Turns the raw bytes of an HTTP request head into a RequestHead and judges whether an upgrade's
 * Origin belongs to this server's own page. Parsing works on views into the caller's bytes and
 * copies out only the fields it keeps, so the result outlives the buffer. Malformed input is not
 * an error here: it leaves fields empty or sets badLength, and the router picks the status from
 * that.
 */
#include "web/WebRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace velmora::web {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// plain char can hold for bytes above 127.
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The name part of a Host header: "[::1]:8023" gives "::1", "box:8023" "box".
std::string hostName(std::string_view host) {
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        // A bracket that is never closed gives an empty name, which isPageOrigin refuses.
        return end == std::string_view::npos ? std::string() : std::string(host.substr(1, end - 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

bool isAddress(const std::string& name) {
    // in6_addr is the larger of the two address types, so it has room for whatever either call
    // writes; the parsed address itself is not used.
    in6_addr any{};
    return inet_pton(AF_INET, name.c_str(), &any) == 1 || inet_pton(AF_INET6, name.c_str(), &any) == 1;
}

// A Content-Length value: decimal digits only, and no more than fits.
std::optional<uint64_t> contentLength(std::string_view value) {
    // Eighteen digits reach at most 10^18 - 1, well inside uint64_t, so the loop below cannot
    // overflow. Leading zeros count towards the limit.
    constexpr std::size_t kMostDigits = 18;
    if (value.empty() || value.size() > kMostDigits) {
        return std::nullopt;
    }
    uint64_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    return length;
}

}  // namespace

std::optional<RequestHead> parseRequestHead(std::string_view bytes) {
    std::size_t blankLines = 0;
    while (bytes.substr(blankLines).starts_with("\r\n")) {
        blankLines += 2;
    }
    const auto end = bytes.find("\r\n\r\n", blankLines);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // Keeps the line end of the last header, so every line in `rest` ends in CRLF and the find in
    // the loop always succeeds. For "GET / HTTP/1.1\r\n\r\n", end is 14, rest is 16 bytes and
    // length is 18.
    std::string_view rest = bytes.substr(blankLines, end + 2 - blankLines);
    RequestHead head;
    head.length = end + 4;
    bool first = true;
    while (!rest.empty()) {
        const auto lineEnd = rest.find("\r\n");
        const std::string_view line = rest.substr(0, lineEnd);
        rest.remove_prefix(lineEnd + 2);
        if (first) {
            first = false;
            const auto space = line.find(' ');
            const auto secondSpace = line.find(' ', space == std::string_view::npos ? space : space + 1);
            // Anything but exactly three parts leaves method, path and version empty, yet the
            // headers after it are still read.
            if (space == std::string_view::npos || secondSpace == std::string_view::npos ||
                line.find(' ', secondSpace + 1) != std::string_view::npos) {
                continue;
            }
            head.method = line.substr(0, space);
            const std::string_view target = line.substr(space + 1, secondSpace - space - 1);
            head.path = target.substr(0, target.find('?'));
            head.version = line.substr(secondSpace + 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string name = lowered(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "host") {
            head.host = value;
        } else if (name == "origin") {
            head.origin = value;
        } else if (name == "upgrade") {
            head.webSocketUpgrade = lowered(value).find("websocket") != std::string::npos;
        } else if (name == "connection") {
            // Sticky across repeated Connection headers: one that names close is enough, whatever
            // the others say.
            head.connectionClose = head.connectionClose || lowered(value).find("close") != std::string::npos;
        } else if (name == "transfer-encoding") {
            head.chunked = true;
        } else if (name == "content-length") {
            const std::optional<uint64_t> length = contentLength(value);
            // Once set, badLength stays set. "5" then "5" is accepted as 5; "5" then "7" is bad,
            // and a later "5" does not repair it.
            head.badLength = head.badLength || !length || (head.contentLength && *head.contentLength != *length);
            head.contentLength = head.badLength ? std::nullopt : length;
        }
    }
    return head;
}

bool isPageOrigin(const RequestHead& head, std::string_view machineName) {
    if (head.host.empty() || lowered(head.origin) != "http://" + lowered(head.host)) {
        return false;
    }
    const std::string name = lowered(hostName(head.host));
    const std::string machine = lowered(machineName);
    // Without the check for an empty machine name, a Host such as ":8023", whose name part is
    // empty, would match it.
    return isAddress(name) || name == "localhost" ||
           (!machine.empty() && (name == machine || name == machine + ".local"));
}

}  // namespace velmora::web
