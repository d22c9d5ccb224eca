/*
 * Turns addresses into text and reports a watched socket's end at most once: both report functions
 * drop the socket before they call the handler, so a second signal finds nothing watched.
 */
#include "net/SocketBookkeeping.h"

namespace velmora::net {

std::string addressText(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        return QHostAddress(ipv4).toString().toStdString();
    }
    return address.toString().toStdString();
}

void ConnectionEnd::drop(QObject* socket)
{
    // Connections with another receiver stay, such as the deleteLater of closeAfterDrain.
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    if (socket == watched_) {
        watched_ = nullptr;
    }
}

void ConnectionEnd::reportClose(QObject* socket)
{
    if (!watches(socket)) {
        return;
    }
    drop(socket);
    events_().Winsock1_Close();
}

void ConnectionEnd::reportError(QObject* socket, QAbstractSocket::SocketError error,
                                const std::string& description)
{
    if (!watches(socket)) {
        return;
    }
    drop(socket);
    events_().Winsock1_Error(console::SocketError{static_cast<int32_t>(error), description});
}

}  // namespace velmora::net
