#pragma once

#include "net/AddressText.h"
#include "net/EventSink.h"
#include "net/QtErrorText.h"

#include <QAbstractSocket>
#include <QObject>

#include <iosfwd>
#include <string>

namespace velmora::net {

// The end of the served connection, reported once: the first of a close
// (the peer's, or RemoteHostClosedError) and an error is the only event.
// An error also gets one line on `diagnostics` naming the peer and Qt's
// words for it: "the connection from 127.0.0.1 ended: Connection timed out".
// A close is a session's ordinary end and gets none; Qt reads a reset
// (ECONNRESET) as a close too, and by the time it says so the descriptor
// that could tell them apart is gone.
//
// Every connection it makes has `context` as receiver, so that dropping one
// socket's signals leaves the others' alone.
class ConnectionEnd {
public:
    // All three must outlive this object.
    ConnectionEnd(QObject& context, const EventSink& events, std::ostream& diagnostics)
        : context_(context), events_(events), diagnostics_(diagnostics) {}

    // From now on the socket's end goes to the events; `errorSignal` is its
    // class's error signal. Its peer is named now, while the socket has one.
    template <class Socket, class ErrorSignal>
    void watch(Socket* socket, ErrorSignal errorSignal) {
        watched_ = socket;
        peer_ = addressText(socket->peerAddress());
        QObject::connect(socket, &Socket::disconnected, &context_, [this, socket] { reportClose(socket); });
        QObject::connect(socket, errorSignal, &context_, [this, socket](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                reportClose(socket);
            } else {
                reportError(socket, error, qtErrorText(socket->errorString()));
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
    std::ostream& diagnostics_;
    QObject* watched_ = nullptr;
    std::string peer_;
};

}  // namespace velmora::net
