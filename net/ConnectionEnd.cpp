/*
 * Passes on the first close or error of the watched socket as a single handler event; signals from
 * other sockets are ignored.
 */
#include "net/ConnectionEnd.h"

#include <ostream>

namespace velmora::net {

void ConnectionEnd::drop(QObject* socket) {
    // Connections with another receiver survive, such as the deleteLater that closeAfterDrain ties
    // to the socket itself.
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    if (socket == watched_) {
        watched_ = nullptr;
    }
}

void ConnectionEnd::reportClose(QObject* socket) {
    if (!watches(socket)) {
        return;
    }
    drop(socket);
    events_().Winsock1_Close();
}

void ConnectionEnd::reportError(QObject* socket, QAbstractSocket::SocketError error, const std::string& description) {
    if (!watches(socket)) {
        return;
    }
    // Dropped before the handler runs, so a disconnected signal after the error does not count as
    // a second end.
    drop(socket);
    diagnostics_ << "the connection from " << peer_ << " ended: " << description << '\n' << std::flush;
    events_().Winsock1_Error(console::SocketError{static_cast<int32_t>(error), description});
}

}  // namespace velmora::net
