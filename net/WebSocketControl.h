#pragma once

#include "net/SocketTransport.h"

#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

class QByteArray;
class QWebSocket;

namespace velmora::net {

// The web console's transport: the /console WebSockets that the web front
// hands over (take), behind the socket contract. A WebSocket carries the bytes
// in binary frames; text frames from the browser count as their UTF-8 bytes.
// While no request can be accepted (between Close and Listen), a WebSocket is
// closed at once, code 1008 with a reason starting "busy:", and gets nothing
// of the console; a refused one the same with "refused:". The web front's
// port is its own: setLocalPort only checks the range.
//
// Qt answers a client's pings itself and tells nobody, so the unsent bytes
// (bytesWaiting, those answers included) are looked at after each piece Qt
// reads (checkAfterEachRead) and every kOutputCheckMs: above
// console::kMostBytesWaiting the connection ends as after a close, with the
// line the console writes for the same drop on `diagnostics`.
class WebSocketControl : public SocketTransport<QWebSocket> {
public:
    static constexpr int kOutputCheckMs = 50;

    // `diagnostics` must outlive this object.
    explicit WebSocketControl(std::ostream& diagnostics);

    // Takes an upgraded /console socket and owns it from then on.
    void take(QWebSocket* webSocket);

    void SendData(const std::string& text) override;
    std::string GetData() override;

    bool isListening() const { return listening_; }

private:
    std::optional<std::string> listenHere() override;
    void stopListening() override;
    void accepted(QWebSocket* webSocket, std::string early) override;
    void closeConnection(QWebSocket* webSocket) override;
    void turnAway(QWebSocket* webSocket, TurnAway why) override;
    std::size_t unread() const override { return received_.size(); }

    void arrived(QWebSocket* webSocket, const QByteArray& bytes);
    void checkOutput();

    QTimer outputCheck_;
    bool listening_ = false;
    std::string received_;
};

}  // namespace velmora::net
