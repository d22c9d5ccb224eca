#pragma once

#include "console/SocketControl.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmora::net {

// The socket control over Qt's TCP classes: one object that listens on every
// address (IPv4 and IPv6) and, once it has accepted, is the connection to the
// one client. Events go to the handlers on the Qt event thread.
class TcpSocketControl : public console::SocketControl {
public:
    TcpSocketControl();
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

    // The port actually listened on; 0 while not listening.
    uint16_t serverPort() const;
    bool isListening() const { return server_.isListening(); }
    bool isConnected() const { return connection_ != nullptr; }

    // Dotted IPv4 for an IPv4 or IPv4-mapped address, IPv6 text otherwise.
    static std::string addressText(const QHostAddress& address);

private:
    void takePendingConnections();
    void watchConnection(QTcpSocket* socket);
    // Stops every event of the connection; the first end reported is the only one.
    void dropConnectionSignals(QTcpSocket* socket);
    void reportClose(QTcpSocket* socket);
    void reportError(QTcpSocket* socket, QAbstractSocket::SocketError error);
    void discard(QTcpSocket* socket);
    QTcpSocket* pending(int32_t requestID) const;
    console::SocketEvents& events() const;

    QTcpServer server_;
    // Receiver of every connection we make, so that dropping one socket's
    // signals leaves the others alone.
    QObject context_;
    console::SocketEvents* events_ = nullptr;
    uint16_t localPort_ = 0;
    int32_t nextRequestID_ = 1;
    std::map<int32_t, QTcpSocket*> pending_;
    QTcpSocket* connection_ = nullptr;
    // The connection whose end is still to be reported; at most one event.
    QTcpSocket* watched_ = nullptr;
};

}  // namespace velmora::net
