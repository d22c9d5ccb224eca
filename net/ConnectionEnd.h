#pragma once

#include "net/EventSink.h"

#include <QAbstractSocket>
#include <QObject>

#include <string>

namespace velmora::net {

// The end of the served connection, reported once: the first of a close
// (the peer's, or RemoteHostClosedError) and an error is the only event.
// Every connection it makes has `context` as receiver, so that dropping one
// socket's signals leaves the others' alone.
class ConnectionEnd {
public:
    // Both must outlive this object.
    ConnectionEnd(QObject& context, const EventSink& events) : context_(context), events_(events) {}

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

private:
    void reportError(QObject* socket, QAbstractSocket::SocketError error, const std::string& description);

    QObject& context_;
    const EventSink& events_;
    QObject* watched_ = nullptr;
};

}  // namespace velmora::net
