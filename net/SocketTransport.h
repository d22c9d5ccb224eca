#pragma once

#include "net/ConnectionEnd.h"
#include "net/EventSink.h"
#include "net/RequestIds.h"
#include "net/Transport.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class QTcpSocket;
class QWebSocket;

namespace velmora::net {

// What the Qt transports do alike with their sockets of one kind (TCP, the
// web console's WebSocket): the requests and their IDs, the caller's errors
// refused before anything happens, the connection accepted and the report of
// its end, what a request did while it waited, requests turned away. Each
// kind says how it listens, reads, sends, closes and turns one away. Events
// go to the handlers on the Qt event thread.
template <class Socket>
class SocketTransport : public Transport {
public:
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    void setEvents(console::SocketEvents* events) override;
    // 0 to 65535.
    void setLocalPort(int32_t port) override;
    std::optional<std::string> Listen() override;
    void Close() override;
    void Accept(int32_t requestID) override;

    // What Qt holds for the connection; the kernel's own buffers are bounded.
    std::size_t bytesWaiting() const override;
    std::string RemoteHostIP() const override;

    std::string requestHostIP(int32_t requestID) const override;
    void refuse(int32_t requestID) override;
    void turnAwayPending() override;

    bool isConnected() const { return connection_ != nullptr; }

protected:
    // Why a request is not served: another client is, or it was refused.
    enum class TurnAway { Busy, Refused };

    // `owner` names the control in the messages of the caller's errors.
    // `diagnostics` must outlive it.
    SocketTransport(const char* owner, std::ostream& diagnostics);

    // The socket, ours from now on (a child of context()), asks to connect.
    // The handler may Close.
    void requested(Socket* socket);
    // What a pending request's socket sent before the answer, kept for the
    // accept up to `most` bytes, for a kind whose socket keeps none itself.
    void keepUntilAccepted(const Socket* socket, std::string_view bytes, std::size_t most);

    QObject& context() { return context_; }
    console::SocketEvents& events() const { return events_(); }
    std::ostream& diagnostics() const { return diagnostics_; }
    ConnectionEnd& end() { return end_; }
    Socket* connection() const { return connection_; }
    uint16_t localPort() const { return localPort_; }

private:
    struct Pending {
        Socket* socket = nullptr;
        std::string early;
    };

    // The kind's own part of Listen, once the caller's errors are refused.
    virtual std::optional<std::string> listenHere() = 0;
    // The kind's own part of Close: no request can be accepted until Listen.
    virtual void stopListening() = 0;
    // The socket is the connection from now on; `early` is what it sent
    // before, as keepUntilAccepted kept it.
    virtual void accepted(Socket* socket, std::string early) = 0;
    // What was the connection, its end no longer watched, is to close.
    virtual void closeConnection(Socket* socket) = 0;
    // A request's socket, its events to us stopped, is to close.
    virtual void turnAway(Socket* socket, TurnAway why) = 0;
    // Received on the connection and not yet read.
    virtual std::size_t unread() const = 0;

    void watchConnection(Socket* socket);
    void turnAwayRequest(Socket* socket, TurnAway why);
    const Pending& pending(int32_t requestID) const;

    const char* owner_;
    std::ostream& diagnostics_;
    // Receiver of every connection we make to a socket.
    QObject context_;
    EventSink events_;
    ConnectionEnd end_{context_, events_, diagnostics_};
    uint16_t localPort_ = 0;
    RequestIds requestIds_;
    std::map<int32_t, Pending> pending_;
    Socket* connection_ = nullptr;
};

extern template class SocketTransport<QTcpSocket>;
extern template class SocketTransport<QWebSocket>;

}  // namespace velmora::net
