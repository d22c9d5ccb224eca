/*
 * Turns a broker URL into an address, or into a phrase saying why it is none, and writes an
 * address back as HOST:PORT. The parser takes off the scheme, the user and one trailing slash in
 * that order, each step leaving the remainder in `rest`, and only then splits host from port. The
 * first check that fails returns at once, so a result carries either an address or an error.
 */
#include "mqtt/BrokerAddress.h"

#include <algorithm>

namespace velmora::mqtt {

namespace {

constexpr uint16_t kTlsPort = 8883;
constexpr std::size_t kLongestHost = 253;

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// A non-ASCII byte fails whether char is signed or not: it is either negative or at least 0x80.
bool isUserCharacter(char c) { return c > 0x20 && c < 0x7F && c != '@' && c != ':' && c != '/'; }

ParsedBrokerAddress fail(const std::string& why) { return {std::nullopt, why}; }

}  // namespace

std::string BrokerAddress::where() const {
    // The parser lets a colon into a host only from brackets, so a colon is enough to tell IPv6:
    // ::1 with port 1883 gives [::1]:1883.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ParsedBrokerAddress parseBrokerAddress(const std::string& url) {
    const std::string usage = "expected mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]";
    BrokerAddress address;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        address.tls = true;
        address.port = kTlsPort;
        rest = url.substr(8);
    } else {
        return fail(usage);
    }
    // Splitting at the last @ leaves an extra one in the user, where it is refused: a@b@host gives
    // the user a@b.
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
        address.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // Comes before the character check, which refuses a colon too but could not say where the
        // password goes.
        if (address.user.find(':') != std::string::npos) {
            return fail("no password in the URL: put it in a file and give --mqtt-password-file FILE");
        }
        if (address.user.empty() || !std::all_of(address.user.begin(), address.user.end(), isUserCharacter)) {
            return fail(usage + " (USER: printable, no spaces)");
        }
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            return fail(usage);
        }
        // For [::1]:1884 the bracket closes at 4, so the host is the 3 characters ::1 and `after`
        // is :1884.
        address.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return fail(usage);
        }
        portText = after.empty() ? "" : after.substr(1);
        if (address.host.empty() || !std::all_of(address.host.begin(), address.host.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                       c == '.';
            })) {
            return fail(usage);
        }
    } else {
        const std::size_t colon = rest.find(':');
        // Without a colon, npos takes the whole rest. IPv6 without brackets fails: fe80::1 splits
        // into fe80 and the port :1, which is not all digits.
        address.host = rest.substr(0, colon);
        portText = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (colon != std::string::npos && portText.empty()) {
            return fail(usage + " (PORT: 1 to 65535)");
        }
        if (address.host.empty() || address.host.size() > kLongestHost ||
            !std::all_of(address.host.begin(), address.host.end(), isHostCharacter)) {
            return fail(usage + " (HOST: a name or an address)");
        }
    }
    if (!portText.empty()) {
        // Five digits at most keep stoi within int: 99999 converts and is then refused by the
        // range.
        if (portText.size() > 5 ||
            !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return fail(usage + " (PORT: 1 to 65535)");
        }
        const int port = std::stoi(portText);
        if (port < 1 || port > 65535) {
            return fail(usage + " (PORT: 1 to 65535)");
        }
        address.port = static_cast<uint16_t>(port);
    }
    return {address, {}};
}

}  // namespace velmora::mqtt
