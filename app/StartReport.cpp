#include "app/StartReport.h"

#include "net/Acceptor.h"
#include "net/LocalAddresses.h"

#include <QNetworkInterface>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora::app {

namespace {

std::string text(const QHostAddress& address) { return address.toString().toStdString(); }

// The address as a URL's host: IPv6 in brackets, its zone's % escaped.
std::string urlHost(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
        return text(address);
    }
    return "[" + address.toString().replace("%", "%25").toStdString() + "]";
}

// Whether a socket can bind the address here: all of 127.0.0.0/8, ::1, and
// the interfaces' own, up or not. A link-local address counts with any zone.
bool isThisMachines(const QHostAddress& address) {
    QHostAddress unzoned = address;
    unzoned.setScopeId({});
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return address.isLoopback() || std::any_of(own.begin(), own.end(), [&unzoned](QHostAddress ownAddress) {
               ownAddress.setScopeId({});
               return ownAddress == unzoned;
           });
}

// This machine's addresses that --listen takes as written: a link-local one
// needs a zone, so none of those.
std::string listenChoices() {
    std::string choices;
    const char* separator = "";
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() != QAbstractSocket::IPv6Protocol || !address.isLinkLocal()) {
            choices += std::exchange(separator, ", ") + text(address);
        }
    }
    return choices;
}

// Where the web console is to be opened: here, and from the other computers
// by this machine's own addresses (a bare host name is often not resolvable
// from a phone).
void reportWebAddresses(std::ostream& log, uint16_t port, const Options& options, bool window) {
    const std::string suffix = ":" + std::to_string(port) + "/";
    const char* const untilAllowed = !options.allowRemote && options.allowFrom.empty()
                                         ? (window ? " once \"Allow other computers to connect\" is ticked"
                                                   : " once started with --allow-remote or --allow-from")
                                         : "";
    if (options.listenAddress) {
        // Bound to one address: that is the only URL that answers, and on a
        // loopback one only this computer reaches it.
        const QHostAddress& address = *options.listenAddress;
        log << "web console: open http://" << urlHost(address) << suffix
            << (address.isLoopback() ? " on this computer" : untilAllowed) << '\n';
        return;
    }
    log << "web console: open http://localhost" << suffix << " on this computer";
    const std::vector<std::string> addresses = net::localAddresses();
    if (addresses.empty()) {
        log << " (no network address for other computers)\n";
        return;
    }
    log << "; from another computer";
    const char* separator = " ";
    for (const std::string& address : addresses) {
        const bool ipv6 = address.find(':') != std::string::npos;
        log << std::exchange(separator, " or ") << "http://" << (ipv6 ? "[" + address + "]" : address) << suffix;
    }
    log << untilAllowed << '\n';
}

}  // namespace

void reportListenFailure(std::ostream& log, const char* what, const char* option, uint16_t port,
                         const std::optional<QHostAddress>& address, const std::string& reason,
                         const std::optional<ServiceOptions>& service) {
    log << "cannot listen on " << what << ' ' << port;
    if (address) {
        log << " at " << text(*address);
    }
    log << ": " << reason << "; ";
    if (address && !isThisMachines(*address)) {
        log << text(*address) << " is not an address of this machine: give --listen one of " << listenChoices()
            << ", or leave --listen out to listen on every address";
    } else if (reason == net::Acceptor::kNotPermitted) {
        log << "ports below 1024 need root or CAP_NET_BIND_SERVICE, or choose another port with " << option;
    } else {
        log << "is another server on it? stop it, or choose another port with " << option;
    }
    if (service) {
        log << " in VELMORA_OPTS in " << service->file << ", then systemctl restart " << service->unit;
    }
    log << '\n';
}

void reportListening(std::ostream& log, const Options& options, bool window) {
    log << "listening on TCP port " << options.port;
    if (options.listenAddress) {
        log << " at " << text(*options.listenAddress);
    }
    log << '\n';
    if (!options.allowFrom.empty()) {
        log << "also serving peers in ";
        const char* separator = "";
        for (const net::Network& network : options.allowFrom) {
            log << std::exchange(separator, ", ") << net::networkText(network);
        }
        log << '\n';
    }
    if (options.webPort) {
        reportWebAddresses(log, *options.webPort, options, window);
    }
}

}  // namespace velmora::app
