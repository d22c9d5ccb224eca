#pragma once

#include "console/SocketControl.h"
#include "net/TcpSocketControl.h"
#include "web/WebFront.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QWebSocket;

namespace velmora::net {

// The socket control of a console that is also on the web: it listens on the
// TCP port and takes the /console WebSockets of the web port, and whichever
// client comes first is the one connection, with the same requests, refusal,
// events and bytes whatever its kind. A WebSocket carries the bytes in binary
// frames; text frames from the browser count as their UTF-8 bytes. While no
// request can be accepted (between Close and Listen), a WebSocket is closed
// at once, code 1008 with a reason starting "busy:", and nothing of the console;
// a refused one the same with "refused:".
class WebConsoleSocket : public console::SocketControl {
public:
    // The web front must outlive this object.
    explicit WebConsoleSocket(web::WebFront& web);
    ~WebConsoleSocket() override;
    WebConsoleSocket(const WebConsoleSocket&) = delete;
    WebConsoleSocket& operator=(const WebConsoleSocket&) = delete;

    void setEvents(console::SocketEvents* events) override;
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

    // The TCP side, for its port and state.
    TcpSocketControl& tcp() { return tcp_; }
    bool webClientServed() const { return webConnection_ != nullptr; }

private:
    // The TCP side's events, its request IDs turned into ours.
    class TcpEvents : public console::SocketEvents {
    public:
        explicit TcpEvents(WebConsoleSocket& owner) : owner_(owner) {}
        void Winsock1_ConnectionRequest(int32_t requestID) override;
        void Winsock1_DataArrival(int32_t bytesTotal) override;
        void Winsock1_Close() override;
        void Winsock1_Error(const console::SocketError& error) override;

    private:
        WebConsoleSocket& owner_;
    };

    // A pending request: a TCP request ID, or a WebSocket.
    struct Request {
        int32_t tcpID = 0;
        QWebSocket* webSocket = nullptr;
    };

    void takeWebSocket(QWebSocket* webSocket);
    int32_t newRequestID();
    const Request& pending(int32_t requestID) const;
    // Closes every pending request but `keep`.
    void refuseAllBut(int32_t keep);
    void watchWebConnection(QWebSocket* webSocket);
    void dropWebSignals(QWebSocket* webSocket);
    void reportWebClose(QWebSocket* webSocket);
    // Closes a WebSocket, normally or with a refusal (policy violation and
    // its reason), lets its last bytes go, and deletes it.
    static void closeWebSocket(QWebSocket* webSocket, const char* refusal);
    console::SocketEvents& events() const;

    TcpSocketControl tcp_;
    TcpEvents tcpEvents_{*this};
    // Receiver of every connection we make to a WebSocket.
    QObject context_;
    console::SocketEvents* events_ = nullptr;
    bool listening_ = false;
    int32_t nextRequestID_ = 1;
    std::map<int32_t, Request> pending_;
    bool tcpServed_ = false;
    QWebSocket* webConnection_ = nullptr;
    // The web connection whose end is still to be reported; at most one event.
    QWebSocket* webWatched_ = nullptr;
    std::string received_;
};

}  // namespace velmora::net
