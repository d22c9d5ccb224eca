/*
 * Collects address text interface by interface into an IPv4 and an IPv6 list and joins them at the
 * end, so each family keeps the order Qt reported.
 */
#include "net/LocalAddresses.h"

#include <QNetworkInterface>

#include <algorithm>

namespace velmora::net {

std::vector<std::string> localAddresses() {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            // Loopback is tested again for each entry, since such an address can be assigned to an
            // interface without the loopback flag.
            if (address.isLoopback() || address.isLinkLocal()) {
                continue;
            }
            const std::string text = address.toString().toStdString();
            auto& list = address.protocol() == QAbstractSocket::IPv4Protocol ? ipv4 : ipv6;
            // The same address may sit on several interfaces; it is listed once, at its first
            // place.
            if (std::find(list.begin(), list.end(), text) == list.end()) {
                list.push_back(text);
            }
        }
    }
    ipv4.insert(ipv4.end(), ipv6.begin(), ipv6.end());
    return ipv4;
}

}  // namespace velmora::net
