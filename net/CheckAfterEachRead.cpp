#include "net/CheckAfterEachRead.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <utility>

namespace velmora::net {

void checkAfterEachRead(QWebSocket* webSocket, QObject* context, std::function<void()> check) {
    webSocket->setReadBufferSize(kReadPieceBytes);
    auto* socket = webSocket->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (socket != nullptr) {
        // After the QWebSocket's own connection, so after its answers.
        QObject::connect(socket, &QIODevice::readyRead, context, std::move(check));
    }
}

}  // namespace velmora::net
