#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

namespace velmora::net {

// How long a closed connection may take to hand its last bytes (a kick text)
// to a peer that does not read before it is cut.
inline constexpr int kDrainTimeoutMs = 2000;

// Starts the close (`start`: disconnectFromHost, a WebSocket's close frame),
// lets the last bytes go out and deletes the socket; one that has not taken
// them within kDrainTimeoutMs is cut. The socket may be inside one of its own
// signals here, so it is never deleted at once.
template <class Socket, class Start>
void closeAfterDrain(Socket* socket, Start start) {
    QObject::connect(socket, &Socket::disconnected, socket, &QObject::deleteLater);
    start(socket);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QTimer::singleShot(kDrainTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

}  // namespace velmora::net
