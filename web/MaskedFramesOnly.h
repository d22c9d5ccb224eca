#pragma once

#include <cstddef>

class QTcpSocket;

namespace velmora::web {

// Ends a WebSocket connection once its client sends a frame unmasked
// (RFC 6455, 5.1: the server must close it), before that frame reaches the
// QWebSocket, which would take it. Called while the socket's upgrade request
// is still unread at the front of its buffer, `headLength` bytes long, and
// before the socket goes to a QWebSocketServer: it reads each piece of the
// stream as it arrives, ahead of everyone else. Where the kernel cannot say
// how far the stream has been read (no TCP_INFO), nothing is checked.
void closeOnUnmaskedFrames(QTcpSocket* socket, std::size_t headLength);

}  // namespace velmora::web
