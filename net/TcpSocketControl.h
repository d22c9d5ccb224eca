#pragma once

#include "net/Acceptor.h"
#include "net/SocketTransport.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace velmora::net {

// The socket control over Qt's TCP classes: one object that listens (on every
// address, IPv4 and IPv6, unless given one) and, once it has accepted, is the
// connection to the one client. While it is closed the port stays bound
// without listening, so a connection is refused and no other program takes
// the port; the destructor lets it go. It carries bytes as they are;
// TelnetPort speaks telnet over it. Port 0 (setLocalPort) lets the system
// choose; serverPort says which. Events go to the handlers on the Qt event
// thread; an error on the connection and a pause in accepting are said on
// `diagnostics`.
class TcpSocketControl : public SocketTransport<QTcpSocket> {
public:
    // `diagnostics` must outlive this object.
    explicit TcpSocketControl(std::ostream& diagnostics, QHostAddress address = QHostAddress::Any);
    ~TcpSocketControl() override;

    void SendData(const std::string& text) override;
    std::string GetData() override;

    // The port actually listened on; 0 while not listening.
    uint16_t serverPort() const { return acceptor_.port(); }
    bool isListening() const { return acceptor_.isListening(); }

private:
    std::optional<std::string> listenHere() override;
    void stopListening() override;
    void accepted(QTcpSocket* socket, std::string early) override;
    void closeConnection(QTcpSocket* socket) override;
    void turnAway(QTcpSocket* socket, TurnAway why) override;
    std::size_t unread() const override;

    void arrived(int descriptor);

    QHostAddress address_;
    Acceptor acceptor_{[this](int descriptor) { arrived(descriptor); }, diagnostics()};
};

}  // namespace velmora::net
