#pragma once

#include <QtGlobal>

#include <functional>

class QObject;
class QWebSocket;

namespace velmora::net {

// Qt answers a WebSocket's pings as it reads them and tells nobody: a peer
// that sends pings faster than a timer looks and never reads would pile up
// its answers in between. This makes Qt take the stream kReadPieceBytes at
// a time (more than the largest frame we let in, so a whole one always fits)
// and runs `check` on `context` after each piece it read, and so answered.
// It works on a WebSocket the web front handed over (its TCP socket its
// child); on another, nothing is hooked.
inline constexpr qint64 kReadPieceBytes = 128 * 1024;
void checkAfterEachRead(QWebSocket* webSocket, QObject* context, std::function<void()> check);

}  // namespace velmora::net
