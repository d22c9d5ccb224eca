#include "net/WebSocketClose.h"

#include "console/SocketControl.h"
#include "net/CloseAfterDrain.h"

#include <QWebSocket>

#include <cstddef>

namespace velmora::net {

void closeWebSocket(QWebSocket* webSocket, const char* refusal) {
    // Its connection is gone or going (the peer closed, reset): a close frame
    // would be written into a socket with no descriptor left. Or its peer
    // does not read: the close frame would never reach it, and Qt would go
    // on answering its pings into the pile until the drain time ran out.
    if (webSocket->error() != QAbstractSocket::UnknownSocketError ||
        static_cast<std::size_t>(webSocket->bytesToWrite()) > console::kMostBytesWaiting) {
        webSocket->abort();
        webSocket->deleteLater();
        return;
    }
    closeAfterDrain(webSocket, [refusal](QWebSocket* closing) {
        if (refusal == nullptr) {
            closing->close(QWebSocketProtocol::CloseCodeNormal);
        } else {
            closing->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(refusal));
        }
    });
}

}  // namespace velmora::net
