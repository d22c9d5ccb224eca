#pragma once

#include "net/Acceptor.h"
#include "net/EventSink.h"
#include "net/RequestIds.h"
#include "net/ConnectionEnd.h"
#include "net/Transport.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmora::net {

// The socket control over Qt's TCP classes: one object that listens (on every
// address, IPv4 and IPv6, unless given one) and, once it has accepted, is the
// connection to the one client. While it is closed the port stays bound
// without listening, so a connection is refused and no other program takes
// the port; the destructor lets it go. It carries bytes as they are;
// TelnetPort speaks telnet over it. Events go to the handlers on the Qt event
// thread.
class TcpSocketControl : public Transport {
public:
    explicit TcpSocketControl(QHostAddress address = QHostAddress::Any);
    ~TcpSocketControl() override;
    TcpSocketControl(const TcpSocketControl&) = delete;
    TcpSocketControl& operator=(const TcpSocketControl&) = delete;

    void setEvents(console::SocketEvents* events) override;
    // 0 to 65535; 0 lets the system choose (see serverPort).
    void setLocalPort(int32_t port) override;
    std::optional<std::string> Listen() override;
    void Close() override;
    void Accept(int32_t requestID) override;

    void SendData(const std::string& text) override;
    // What Qt holds for the connection; the kernel's own buffers are bounded.
    std::size_t bytesWaiting() const override;
    std::string GetData() override;
    std::string RemoteHostIP() const override;

    std::string requestHostIP(int32_t requestID) const override;
    void refuse(int32_t requestID) override;
    void turnAwayPending() override;

    // The port actually listened on; 0 while not listening.
    uint16_t serverPort() const;
    bool isListening() const { return acceptor_.isListening(); }
    bool isConnected() const { return connection_ != nullptr; }

private:
    void arrived(int descriptor);
    void watchConnection(QTcpSocket* socket);
    void discard(QTcpSocket* socket);
    QTcpSocket* pending(int32_t requestID) const;

    QHostAddress address_;
    Acceptor acceptor_{[this](int descriptor) { arrived(descriptor); }};
    // Receiver of every connection we make, so that dropping one socket's
    // signals leaves the others alone.
    QObject context_;
    EventSink events_{"TcpSocketControl"};
    ConnectionEnd end_{context_, [this]() -> console::SocketEvents& { return events_(); }};
    uint16_t localPort_ = 0;
    RequestIds requestIds_;
    std::map<int32_t, QTcpSocket*> pending_;
    QTcpSocket* connection_ = nullptr;
};

}  // namespace velmora::net
