/*
 * Takes a socket from request to connection to close, the same way for both kinds of Qt socket. A
 * new socket is filed under an ID and announced; the handler answers with Accept or refuse, and
 * Accept makes that socket the connection and turns the other requests away. What differs by kind
 * is left to the virtual functions. Handlers may call back in here during an event, so the state
 * is brought up to date before each one.
 */
#include "net/SocketTransport.h"

#include "net/AddressText.h"
#include "net/PendingRequest.h"

#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <limits>
#include <stdexcept>
#include <utility>

namespace velmora::net {

namespace {

auto errorSignal(QTcpSocket*) { return &QAbstractSocket::errorOccurred; }

// QWebSocket::error also names a getter, so the signal is picked by its argument.
auto errorSignal(QWebSocket*) { return qOverload<QAbstractSocket::SocketError>(&QWebSocket::error); }

}  // namespace

template <class Socket>
SocketTransport<Socket>::SocketTransport(const char* owner, std::ostream& diagnostics)
    : owner_(owner), diagnostics_(diagnostics), events_(owner) {}

template <class Socket>
SocketTransport<Socket>::~SocketTransport() {
    // No event may reach the handlers while the sockets go.
    for (QObject* child : context_.children()) {
        // context_ deletes its children in its own destructor, when events_ and end_ are already
        // gone: members are destroyed in reverse order.
        QObject::disconnect(child, nullptr, &context_, nullptr);
    }
}

template <class Socket>
void SocketTransport<Socket>::setEvents(console::SocketEvents* events) {
    events_.set(events);
}

template <class Socket>
void SocketTransport<Socket>::setLocalPort(int32_t port) {
    // Checked before the cast below, which would silently turn 65536 into 0.
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
        throw std::out_of_range(std::string(owner_) + "::setLocalPort: port must be 0 to 65535, got " +
                                std::to_string(port));
    }
    localPort_ = static_cast<uint16_t>(port);
}

template <class Socket>
std::optional<std::string> SocketTransport<Socket>::Listen() {
    events_.requireSet("Listen");
    if (connection_ != nullptr) {
        throw std::logic_error(std::string(owner_) + "::Listen: still connected; Close first");
    }
    // Requests nobody accepted or refused belong to the listening that ended.
    turnAwayPending();
    return listenHere();
}

template <class Socket>
void SocketTransport<Socket>::Close() {
    if (connection_ != nullptr) {
        Socket* socket = std::exchange(connection_, nullptr);
        // Dropped before the close starts, so that a close we asked for is not reported as the
        // peer's.
        end_.drop(socket);
        closeConnection(socket);
    }
    stopListening();
}

template <class Socket>
void SocketTransport<Socket>::Accept(int32_t requestID) {
    // A copy, since the erase below destroys the map's entry.
    Pending request = pending(requestID);
    if (connection_ != nullptr) {
        throw std::logic_error(std::string(owner_) + "::Accept: already connected; Close first");
    }
    pending_.erase(requestID);
    // The accepted request has left the map by now, so only the others are turned away as busy.
    turnAwayPending();
    connection_ = request.socket;
    accepted(request.socket, std::move(request.early));
    // Comes after connection_ is set, which the catch-up compares with its socket.
    watchConnection(request.socket);
}

template <class Socket>
std::size_t SocketTransport<Socket>::bytesWaiting() const {
    return connection_ != nullptr ? static_cast<std::size_t>(connection_->bytesToWrite()) : 0;
}

template <class Socket>
std::string SocketTransport<Socket>::RemoteHostIP() const {
    return connection_ != nullptr ? addressText(connection_->peerAddress()) : std::string();
}

template <class Socket>
std::string SocketTransport<Socket>::requestHostIP(int32_t requestID) const {
    return addressText(pending(requestID).socket->peerAddress());
}

template <class Socket>
void SocketTransport<Socket>::refuse(int32_t requestID) {
    Socket* socket = pending(requestID).socket;
    pending_.erase(requestID);
    turnAwayRequest(socket, TurnAway::Refused);
}

template <class Socket>
void SocketTransport<Socket>::turnAwayPending() {
    // The exchange empties pending_ first, so the loop walks a map of its own that nothing called
    // from it can change.
    for (const auto& [id, request] : std::exchange(pending_, {})) {
        turnAwayRequest(request.socket, TurnAway::Busy);
    }
}

template <class Socket>
void SocketTransport<Socket>::requested(Socket* socket) {
    const int32_t requestID = requestIds_.next();
    // Filed before the event, because the handler may accept or refuse this ID at once.
    pending_[requestID] = Pending{socket, {}};
    events_().Winsock1_ConnectionRequest(requestID);
}

template <class Socket>
void SocketTransport<Socket>::keepUntilAccepted(const Socket* socket, std::string_view bytes, std::size_t most) {
    for (auto& [id, request] : pending_) {
        if (request.socket == socket && request.early.size() < most) {
            request.early.append(bytes);
        }
    }
}

template <class Socket>
void SocketTransport<Socket>::watchConnection(Socket* socket) {
    end_.watch(socket, errorSignal(socket));
    // What happened while the request waited was signalled to nobody.
    if (unread() == 0 && socket->state() == QAbstractSocket::ConnectedState) {
        return;
    }
    // Queued, so that the handler hears of early bytes or an early end from the event loop, not
    // from inside its own call to Accept.
    QMetaObject::invokeMethod(
        &context_,
        [this, guard = QPointer<Socket>(socket)] {
            // By the time this runs the socket may be deleted, or closed and replaced by a later
            // connection.
            if (guard.isNull() || guard.data() != connection_) {
                return;
            }
            if (unread() > 0) {
                events_().Winsock1_DataArrival(static_cast<int32_t>(unread()));
            }
            // The handler may have closed it.
            if (guard.data() == connection_ && guard->state() != QAbstractSocket::ConnectedState) {
                // Does nothing if the disconnected signal has already reported the end, as the
                // socket is then no longer watched.
                end_.reportClose(guard.data());
            }
        },
        Qt::QueuedConnection);
}

template <class Socket>
void SocketTransport<Socket>::turnAwayRequest(Socket* socket, TurnAway why) {
    // Comes first, so that signals sent while the socket is cut do not reach our handlers.
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    turnAway(socket, why);
}

template <class Socket>
const typename SocketTransport<Socket>::Pending& SocketTransport<Socket>::pending(int32_t requestID) const {
    return pendingRequest(pending_, requestID, owner_);
}

// The member templates are defined only in this file, so both kinds named extern in the header are
// instantiated here.
template class SocketTransport<QTcpSocket>;
template class SocketTransport<QWebSocket>;

}  // namespace velmora::net
