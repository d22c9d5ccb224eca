#pragma once

class QWebSocket;

namespace velmora::net {

// Closes a WebSocket, normally or as a refusal (code 1008 and `refusal` as
// its reason), lets its last bytes go, and deletes it. One whose connection
// is gone, or with more than console::kMostBytesWaiting unsent (its peer does
// not read), is cut at once instead.
void closeWebSocket(QWebSocket* webSocket, const char* refusal = nullptr);

}  // namespace velmora::net
