#include "net/TcpSocketControl.h"

#include "net/AddressText.h"
#include "net/CloseAfterDrain.h"
#include "net/PendingRequest.h"

#include <QHostAddress>
#include <QPointer>

#include <limits>
#include <stdexcept>

namespace velmora::net {

TcpSocketControl::TcpSocketControl(QHostAddress address) : address_(std::move(address)) {}

TcpSocketControl::~TcpSocketControl()
{
    // No event may reach the handlers while the sockets go.
    acceptor_.close();
    if (connection_ != nullptr) {
        end_.drop(connection_);
    }
    for (const auto& [id, socket] : pending_) {
        QObject::disconnect(socket, nullptr, &context_, nullptr);
    }
}

void TcpSocketControl::setEvents(console::SocketEvents* events)
{
    events_.set(events);
}

void TcpSocketControl::setLocalPort(int32_t port)
{
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
        throw std::out_of_range("TcpSocketControl::setLocalPort: port must be 0 to 65535, got " +
                                std::to_string(port));
    }
    localPort_ = static_cast<uint16_t>(port);
}

std::optional<std::string> TcpSocketControl::Listen()
{
    events_.requireSet("Listen");
    if (connection_ != nullptr) {
        throw std::logic_error("TcpSocketControl::Listen: still connected; Close first");
    }
    // Requests nobody accepted or refused belong to the listening that ended.
    turnAwayPending();
    return acceptor_.listen(localPort_, address_);
}

void TcpSocketControl::Close()
{
    if (connection_ != nullptr) {
        QTcpSocket* socket = connection_;
        connection_ = nullptr;
        end_.drop(socket);
        socket->flush();
        closeAfterDrain(socket, [](QTcpSocket* closing) { closing->disconnectFromHost(); });
    }
    acceptor_.hold();
}

void TcpSocketControl::Accept(int32_t requestID)
{
    QTcpSocket* socket = pending(requestID);
    if (connection_ != nullptr) {
        throw std::logic_error("TcpSocketControl::Accept: already connected; Close first");
    }
    pending_.erase(requestID);
    turnAwayPending();

    connection_ = socket;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchConnection(socket);
}

void TcpSocketControl::SendData(const std::string& text)
{
    if (connection_ != nullptr) {
        connection_->write(text.data(), static_cast<qint64>(text.size()));
    }
}

std::size_t TcpSocketControl::bytesWaiting() const
{
    return connection_ == nullptr ? 0 : static_cast<std::size_t>(connection_->bytesToWrite());
}

std::string TcpSocketControl::GetData()
{
    if (connection_ == nullptr) {
        return {};
    }
    const QByteArray bytes = connection_->readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string TcpSocketControl::RemoteHostIP() const
{
    if (connection_ == nullptr) {
        return {};
    }
    return addressText(connection_->peerAddress());
}

std::string TcpSocketControl::requestHostIP(int32_t requestID) const
{
    return addressText(pending(requestID)->peerAddress());
}

void TcpSocketControl::refuse(int32_t requestID)
{
    QTcpSocket* socket = pending(requestID);
    pending_.erase(requestID);
    discard(socket);
}

void TcpSocketControl::turnAwayPending()
{
    for (const auto& [id, socket] : pending_) {
        discard(socket);
    }
    pending_.clear();
}

uint16_t TcpSocketControl::serverPort() const
{
    return acceptor_.port();
}

void TcpSocketControl::arrived(int descriptor)
{
    // Ours until deleted, closing ones included: they go with us at the latest.
    QTcpSocket* socket = adoptAccepted(descriptor, &context_);
    if (socket == nullptr) {
        return;
    }
    // The handler may Close, and the acceptor then takes no more.
    const int32_t requestID = requestIds_.next();
    pending_[requestID] = socket;
    events_().Winsock1_ConnectionRequest(requestID);
}

void TcpSocketControl::watchConnection(QTcpSocket* socket)
{
    QObject::connect(socket, &QIODevice::readyRead, &context_, [this, socket] {
        events_().Winsock1_DataArrival(static_cast<int32_t>(socket->bytesAvailable()));
    });
    end_.watch(socket, &QAbstractSocket::errorOccurred);

    // What happened while the request waited was signalled to nobody.
    if (socket->bytesAvailable() > 0 || socket->state() != QAbstractSocket::ConnectedState) {
        QMetaObject::invokeMethod(
            &context_,
            [this, guard = QPointer<QTcpSocket>(socket)] {
                if (guard.isNull() || guard.data() != connection_) {
                    return;
                }
                QTcpSocket* socket = guard.data();
                if (socket->bytesAvailable() > 0) {
                    events_().Winsock1_DataArrival(static_cast<int32_t>(socket->bytesAvailable()));
                }
                if (socket == connection_ && socket->state() != QAbstractSocket::ConnectedState) {
                    end_.reportClose(socket);
                }
            },
            Qt::QueuedConnection);
    }
}

void TcpSocketControl::discard(QTcpSocket* socket)
{
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    socket->abort();
    socket->deleteLater();
}

QTcpSocket* TcpSocketControl::pending(int32_t requestID) const
{
    return pendingRequest(pending_, requestID, "TcpSocketControl");
}

}  // namespace velmora::net
