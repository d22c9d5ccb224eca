#pragma once

#include "net/Acceptor.h"
#include "net/PeerPolicy.h"
#include "web/HttpConnection.h"
#include "web/WebRouter.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QTcpSocket;
class QWebSocket;

namespace velmora::web {

// The web port: the console page and its files over HTTP, and the WebSockets
// /console and /board. Listens (on every address, IPv4 and IPv6, unless given
// one) from listen() until destruction.
//
// Every connection is first held to the peer policy: a peer it does not
// admit gets a 403 page that says how to let it in, and nothing of its
// request is read. An upgrade is made only for the page's own origin
// (isPageOrigin); any other gets 403 and nothing more. Bounded throughout, so
// that no peer can take the memory or the descriptors the console needs: at
// most mostConnections() connections, kMostConnectionsPerPeer of them from
// one address; at a bound, the oldest connection that waits idle for a
// request makes room, and with none the new one is closed unread. When the
// system has no descriptor left, accepting pauses (net::Acceptor).
//
// Each peer turned away, each connection closed to make room and each one
// dropped for a request that never came whole or an answer never taken is
// one line on `diagnostics`, as the console's ports write them:
// "turned away PEER: WHY; what to do", "closed the connection from PEER: WHY".
class WebFront {
public:
    static constexpr std::size_t kMostConnections = 256;
    static constexpr std::size_t kMostConnectionsPerPeer = 32;
    // Descriptors never taken by the web port: the console's, the broker's, Qt's.
    static constexpr std::size_t kReservedDescriptors = 64;

    // Takes an upgraded socket and owns it from then on.
    using SocketTaker = std::function<void(QWebSocket*)>;

    // `diagnostics` (whom it turns away and drops, and when accepting
    // pauses) must outlive it.
    explicit WebFront(std::ostream& diagnostics);
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // 0 lets the system choose (see serverPort). Nothing when listening,
    // else why not. Listening under a descriptor limit that leaves it no
    // connection (mostConnections), it says so, once, then and there.
    std::optional<std::string> listen(uint16_t port, const QHostAddress& address = QHostAddress::Any);
    // 0 while not listening.
    uint16_t serverPort() const;

    // Where the sockets of each path go; without a taker they are closed.
    void setConsoleTaker(SocketTaker taker) { consoleTaker_ = std::move(taker); }
    void setBoardTaker(SocketTaker taker) { boardTaker_ = std::move(taker); }
    // Who is served; until set, only peers on this computer (loopback). The
    // policy must outlive the front.
    void setPolicy(const net::PeerPolicy& policy) { policy_ = &policy; }

    // Connections open now, upgraded ones included.
    std::size_t connectionCount() const;
    // kMostConnections, or fewer where the descriptor limit (RLIMIT_NOFILE)
    // leaves less beside kReservedDescriptors; read at every accept.
    static std::size_t mostConnections();

private:
    struct Connection {
        std::string peer;
        QPointer<QTcpSocket> socket;  // null once gone, whoever ended it
        std::unique_ptr<HttpConnection> http;
    };

    void arrived(qintptr descriptor);
    // Forgets the connections whose sockets are gone.
    void sweep();
    // Nothing when a connection from `peer` may be added, once an idle one
    // made room if one had to; else why not, and what to do.
    std::optional<std::string> makeRoom(const std::string& peer);
    void turnAway(const std::string& peer, const std::string& why);
    // The new connection, not yet reading; nothing if the socket would not take the descriptor.
    HttpConnection* adopt(qintptr descriptor, const std::string& peer);
    void upgrade(QTcpSocket* socket, const Route& route, const std::string& peer);

    std::ostream& diagnostics_;
    PageData pages_;
    std::string machineName_;
    SocketTaker consoleTaker_;
    SocketTaker boardTaker_;
    const net::PeerPolicy thisComputerOnly_;
    const net::PeerPolicy* policy_ = &thisComputerOnly_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Connection> connections_;  // by age, oldest first
    net::Acceptor acceptor_;
    // Receiver of our connections to the sockets; goes first.
    QObject context_;
};

}  // namespace velmora::web
