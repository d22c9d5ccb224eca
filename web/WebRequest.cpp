#include "web/WebRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace velmora::web {

namespace {

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The name part of a Host header: "[::1]:8023" gives "::1", "box:8023" "box".
std::string hostName(std::string_view host)
{
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        return end == std::string_view::npos ? std::string() : std::string(host.substr(1, end - 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

bool isAddress(const std::string& name)
{
    in6_addr any{};
    return inet_pton(AF_INET, name.c_str(), &any) == 1 || inet_pton(AF_INET6, name.c_str(), &any) == 1;
}

}  // namespace

std::optional<RequestHead> parseRequestHead(std::string_view bytes)
{
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = bytes.substr(0, end + 2);
    RequestHead head;
    bool first = true;
    while (!rest.empty()) {
        const auto lineEnd = rest.find("\r\n");
        const std::string_view line = rest.substr(0, lineEnd);
        rest.remove_prefix(lineEnd + 2);
        if (first) {
            first = false;
            const auto space = line.find(' ');
            const auto secondSpace = line.find(' ', space == std::string_view::npos ? space : space + 1);
            if (space == std::string_view::npos || secondSpace == std::string_view::npos) {
                continue;
            }
            head.method = line.substr(0, space);
            const std::string_view target = line.substr(space + 1, secondSpace - space - 1);
            head.path = target.substr(0, target.find('?'));
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string name = lowered(trimmed(line.substr(0, colon)));
        if (name == "host") {
            head.host = trimmed(line.substr(colon + 1));
        } else if (name == "origin") {
            head.origin = trimmed(line.substr(colon + 1));
        } else if (name == "upgrade") {
            head.webSocketUpgrade = lowered(line.substr(colon + 1)).find("websocket") != std::string::npos;
        }
    }
    return head;
}

bool isPageOrigin(const RequestHead& head, std::string_view machineName)
{
    if (head.host.empty() || lowered(head.origin) != "http://" + lowered(head.host)) {
        return false;
    }
    const std::string name = lowered(hostName(head.host));
    const std::string machine = lowered(machineName);
    return isAddress(name) || name == "localhost" ||
           (!machine.empty() && (name == machine || name == machine + ".local"));
}

}  // namespace velmora::web
