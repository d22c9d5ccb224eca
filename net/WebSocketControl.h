#pragma once

#include "net/EventSink.h"
#include "net/RequestIds.h"
#include "net/ConnectionEnd.h"
#include "net/Transport.h"

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

class QWebSocket;

namespace velmora::net {

// The web console's transport: the /console WebSockets that the web front
// hands over (take), behind the socket contract. A WebSocket carries the bytes
// in binary frames; text frames from the browser count as their UTF-8 bytes.
// While no request can be accepted (between Close and Listen), a WebSocket is
// closed at once, code 1008 with a reason starting "busy:", and gets nothing
// of the console; a refused one the same with "refused:".
//
// Qt answers a client's pings itself and tells nobody, so the unsent bytes
// (bytesWaiting, those answers included) are looked at after each piece Qt
// reads (checkAfterEachRead) and every kOutputCheckMs: above
// console::kMostBytesWaiting the connection ends as after a close, with one
// line on `diagnostics`.
class WebSocketControl : public Transport {
public:
    static constexpr int kOutputCheckMs = 50;

    // `diagnostics` must outlive this object.
    explicit WebSocketControl(std::ostream& diagnostics);
    ~WebSocketControl() override;
    WebSocketControl(const WebSocketControl&) = delete;
    WebSocketControl& operator=(const WebSocketControl&) = delete;

    // Takes an upgraded /console socket and owns it from then on.
    void take(QWebSocket* webSocket);

    void setEvents(console::SocketEvents* events) override;
    // The web front's port is its own: only the range is checked.
    void setLocalPort(int32_t port) override;
    std::optional<std::string> Listen() override;
    void Close() override;
    void Accept(int32_t requestID) override;

    void SendData(const std::string& text) override;
    std::string GetData() override;
    std::string RemoteHostIP() const override;
    std::size_t bytesWaiting() const override;

    std::string requestHostIP(int32_t requestID) const override;
    void refuse(int32_t requestID) override;
    void turnAwayPending() override;

    bool isListening() const { return listening_; }
    bool isConnected() const { return connection_ != nullptr; }

private:
    // A request's socket, and what it sent before it was answered.
    struct Pending {
        QWebSocket* webSocket = nullptr;
        std::string early;
    };

    void arrived(QWebSocket* webSocket, const QByteArray& bytes);
    void watchConnection(QWebSocket* webSocket);
    void checkOutput();
    // Closes a request's socket with a reason and stops its events.
    void turnAway(QWebSocket* webSocket, const char* reason);
    const Pending& pending(int32_t requestID) const;

    std::ostream& diagnostics_;
    // Receiver of every connection we make to a WebSocket.
    QObject context_;
    EventSink events_{"WebSocketControl"};
    ConnectionEnd end_{context_, [this]() -> console::SocketEvents& { return events_(); }};
    QTimer outputCheck_;
    bool listening_ = false;
    RequestIds requestIds_;
    std::map<int32_t, Pending> pending_;
    QWebSocket* connection_ = nullptr;
    std::string received_;
};

}  // namespace velmora::net
