#pragma once

#include "console/SocketControl.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

// What the Qt transports do alike with their sockets: ending one after a
// drain, reporting a connection's end once, naming its peer.

namespace velmora::net {

// How long a closed connection may take to hand its last bytes (a kick text)
// to a peer that does not read before it is cut.
inline constexpr int kDrainTimeoutMs = 2000;

// Dotted IPv4 for an IPv4 or IPv4-mapped address, IPv6 text otherwise.
std::string addressText(const QHostAddress& address);

// Starts the close (`start`: disconnectFromHost, a WebSocket's close frame),
// lets the last bytes go out and deletes the socket; one that has not taken
// them within kDrainTimeoutMs is cut. The socket may be inside one of its own
// signals here, so it is never deleted at once.
template <class Socket, class Start>
void closeAfterDrain(Socket* socket, Start start)
{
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

// The end of the served connection, reported once: the first of a close
// (the peer's, or RemoteHostClosedError) and an error is the only event.
// Every connection it makes has `context` as receiver, so that dropping one
// socket's signals leaves the others' alone.
class ConnectionEnd {
public:
    using Events = std::function<console::SocketEvents&()>;

    ConnectionEnd(QObject& context, Events events) : context_(context), events_(std::move(events)) {}

    // From now on the socket's end goes to the events; `errorSignal` is its
    // class's error signal.
    template <class Socket, class ErrorSignal>
    void watch(Socket* socket, ErrorSignal errorSignal)
    {
        watched_ = socket;
        QObject::connect(socket, &Socket::disconnected, &context_, [this, socket] { reportClose(socket); });
        QObject::connect(socket, errorSignal, &context_, [this, socket](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                reportClose(socket);
            } else {
                reportError(socket, error, socket->errorString().toStdString());
            }
        });
    }
    // Stops every event of the socket to us; its end is no longer reported.
    void drop(QObject* socket);
    bool watches(const QObject* socket) const { return socket != nullptr && socket == watched_; }

    void reportClose(QObject* socket);
    void reportError(QObject* socket, QAbstractSocket::SocketError error, const std::string& description);

private:
    QObject& context_;
    Events events_;
    QObject* watched_ = nullptr;
};

}  // namespace velmora::net
