#include "net/TcpSocketControl.h"

#include "net/CloseAfterDrain.h"

#include <utility>

namespace velmora::net {

TcpSocketControl::TcpSocketControl(std::ostream& diagnostics, QHostAddress address)
    : SocketTransport("TcpSocketControl", diagnostics), address_(std::move(address)) {}

TcpSocketControl::~TcpSocketControl() {
    // No connection may arrive while the sockets go.
    acceptor_.close();
}

void TcpSocketControl::SendData(const std::string& text) {
    if (connection() != nullptr) {
        connection()->write(text.data(), static_cast<qint64>(text.size()));
    }
}

std::string TcpSocketControl::GetData() {
    if (connection() == nullptr) {
        return {};
    }
    const QByteArray bytes = connection()->readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> TcpSocketControl::listenHere() { return acceptor_.listen(localPort(), address_); }

void TcpSocketControl::stopListening() { acceptor_.hold(); }

void TcpSocketControl::accepted(QTcpSocket* socket, std::string /*early*/) {
    // The socket keeps what came before; the catch-up reports it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket, &QIODevice::readyRead, &context(),
                     [this, socket] { events().Winsock1_DataArrival(static_cast<int32_t>(socket->bytesAvailable())); });
}

void TcpSocketControl::closeConnection(QTcpSocket* socket) {
    socket->flush();
    closeAfterDrain(socket, [](QTcpSocket* closing) { closing->disconnectFromHost(); });
}

void TcpSocketControl::turnAway(QTcpSocket* socket, TurnAway /*why*/) {
    // A TCP client cannot be told why: refused or busy, it is cut alike.
    socket->abort();
    socket->deleteLater();
}

std::size_t TcpSocketControl::unread() const {
    return connection() != nullptr ? static_cast<std::size_t>(connection()->bytesAvailable()) : 0;
}

void TcpSocketControl::arrived(int descriptor) {
    // Ours until deleted, closing ones included: they go with us at the latest.
    QTcpSocket* socket = adoptAccepted(descriptor, &context());
    if (socket != nullptr) {
        // The handler may Close, and the acceptor then takes no more.
        requested(socket);
    }
}

}  // namespace velmora::net
