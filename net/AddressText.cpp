/*
 * Rebuilds the address from its IPv4 value where it has one, which drops the ::ffff: of a mapped
 * peer.
 */
#include "net/AddressText.h"

namespace velmora::net {

std::string addressText(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        return QHostAddress(ipv4).toString().toStdString();
    }
    return address.toString().toStdString();
}

}  // namespace velmora::net
