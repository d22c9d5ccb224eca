#include "web/WebFront.h"

#include "net/AddressText.h"
#include "net/PeerPolicy.h"
#include "web/HttpResponse.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <ostream>

namespace velmora::web {

namespace {

// The peer of an accepted descriptor, as the console writes addresses.
std::string peerOf(qintptr descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    return net::addressText(QHostAddress(reinterpret_cast<const sockaddr*>(&address)));
}

}  // namespace

WebFront::WebFront(std::ostream& diagnostics)
    : diagnostics_(diagnostics),
      machineName_(QHostInfo::localHostName().toStdString()),
      acceptor_([this](int descriptor) { arrived(descriptor); }, diagnostics) {
    for (const std::string_view* resource = pageResources(); !resource->empty(); ++resource) {
        QFile file(QString::fromLatin1(resource->data(), static_cast<qsizetype>(resource->size())));
        if (file.open(QIODevice::ReadOnly)) {
            pages_[*resource] = file.readAll();
        }
    }
}

WebFront::~WebFront() {
    acceptor_.close();
    for (auto& [id, connection] : connections_) {
        connection.http.reset();
        // Once upgraded, a socket goes with its QWebSocket; until then, with us.
        if (connection.socket && connection.socket->parent() == nullptr) {
            delete connection.socket.data();
        }
    }
}

std::optional<std::string> WebFront::listen(uint16_t port, const QHostAddress& address) {
    std::optional<std::string> failure = acceptor_.listen(port, address);
    if (failure || mostConnections() > 0) {
        return failure;
    }
    // Said now, not found out by someone whose page never loads.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    diagnostics_ << "web port " << serverPort() << ": the descriptor limit of " << limit.rlim_cur
                 << " leaves it no connection beside the " << kReservedDescriptors
                 << " kept for the console, so the web console will not load; raise the limit (ulimit -n 1024, or "
                    "LimitNOFILE= in the service unit)\n"
                 << std::flush;
    return failure;
}

uint16_t WebFront::serverPort() const { return acceptor_.port(); }

std::size_t WebFront::mostConnections() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMostConnections;
    }
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    return descriptors > kReservedDescriptors ? std::min(kMostConnections, descriptors - kReservedDescriptors) : 0;
}

std::size_t WebFront::connectionCount() const {
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                  [](const auto& entry) { return !entry.second.socket.isNull(); }));
}

void WebFront::sweep() {
    std::erase_if(connections_, [](const auto& entry) { return entry.second.socket.isNull(); });
}

void WebFront::arrived(qintptr descriptor) {
    sweep();
    // One whose peer is gone already (it reset before the accept) is no one to tell.
    const std::string peer = peerOf(descriptor);
    if (peer.empty()) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    if (const std::optional<std::string> full = makeRoom(peer)) {
        ::close(static_cast<int>(descriptor));
        turnAway(peer, *full);
        return;
    }
    HttpConnection* http = adopt(descriptor, peer);
    if (http == nullptr) {
        return;
    }
    if (policy_->admits(peer)) {
        http->serve();
    } else {
        http->refuse(notServedResponse(peer));
        turnAway(peer, policy_->refusal());
    }
}

void WebFront::turnAway(const std::string& peer, const std::string& why) {
    diagnostics_ << "turned away " << peer << ": " << why << '\n' << std::flush;
}

std::optional<std::string> WebFront::makeRoom(const std::string& peer) {
    const std::size_t most = mostConnections();
    const auto fromPeer = static_cast<std::size_t>(std::count_if(
        connections_.begin(), connections_.end(), [&peer](const auto& entry) { return entry.second.peer == peer; }));
    const bool peerFull = fromPeer >= kMostConnectionsPerPeer;
    if (connections_.size() < most && !peerFull) {
        return std::nullopt;
    }
    // What goes to make room: the oldest connection that is closing anyway,
    // else the oldest idle keep-alive one (its client opens another when it
    // needs one). At once, so that its descriptor is free for the new one. An
    // upgraded connection is neither.
    const auto mayGo = [&](const Connection& connection) {
        return connection.http && (!peerFull || connection.peer == peer);
    };
    auto victim = std::find_if(connections_.begin(), connections_.end(),
                               [&](const auto& entry) { return mayGo(entry.second) && entry.second.http->closing(); });
    if (victim == connections_.end()) {
        victim = std::find_if(connections_.begin(), connections_.end(),
                              [&](const auto& entry) { return mayGo(entry.second) && entry.second.http->idle(); });
    }
    if (victim == connections_.end()) {
        if (peerFull) {
            return "it has " + std::to_string(fromPeer) +
                   " connections to the web port open, the most one address may have, and none of them is idle; "
                   "close some of its pages";
        }
        std::string why = "the web port has all its " + std::to_string(most) +
                          " connections busy; close pages "
                          "that are not in use";
        if (most < kMostConnections) {
            why += ", or raise the descriptor limit (ulimit -n, LimitNOFILE=) that keeps it to that";
        }
        return why;
    }
    const std::string victimPeer = victim->second.peer;
    const bool wasIdle = !victim->second.http->closing();
    QTcpSocket* socket = victim->second.socket.data();
    connections_.erase(victim);
    delete socket;
    // One that was closing had its answer; an idle one is a client's connection cut.
    if (wasIdle) {
        diagnostics_ << "closed the connection from " << victimPeer << ": it waited idle, and made room for a new one ("
                     << (peerFull ? std::to_string(kMostConnectionsPerPeer) + " from one address"
                                  : std::to_string(most) + " in all")
                     << " at most)\n"
                     << std::flush;
    }
    return std::nullopt;
}

HttpConnection* WebFront::adopt(qintptr descriptor, const std::string& peer) {
    QTcpSocket* socket = net::adoptAccepted(static_cast<int>(descriptor));
    if (socket == nullptr) {
        return nullptr;
    }
    Connection& connection = connections_[nextId_++];
    connection.peer = peer;
    connection.socket = socket;
    connection.http = std::make_unique<HttpConnection>(
        socket, pages_, machineName_,
        [this, peer](QTcpSocket* upgraded, const Route& route) { upgrade(upgraded, route, peer); },
        [this, peer](std::string_view why) {
            diagnostics_ << "closed the connection from " << peer << ": " << why << '\n' << std::flush;
        });
    return connection.http.get();
}

void WebFront::upgrade(QTcpSocket* socket, const Route& route, const std::string& peer) {
    const bool console = route.kind == Route::Kind::ConsoleSocket;
    const SocketTaker& taker = console ? consoleTaker_ : boardTaker_;
    if (!route.originAllowed) {
        turnAway(peer, std::string("a page this server did not give out asked for ") +
                           (console ? "/console" : "/board") +
                           "; open the web console at this computer's address or name");
    }
    // One handshake server per request, so that it answers for this
    // request's origin alone.
    auto* handshake = new QWebSocketServer(QStringLiteral("velmora"), QWebSocketServer::NonSecureMode, &context_);
    handshake->setHandshakeTimeout(HttpConnection::kRequestTimeoutMs);
    const bool allowed = route.originAllowed;
    QObject::connect(handshake, &QWebSocketServer::originAuthenticationRequired, handshake,
                     [allowed](QWebSocketCorsAuthenticator* authenticator) { authenticator->setAllowed(allowed); });
    // Until a QWebSocket owns the socket, a socket that closes is ours to delete.
    const auto handshaking = std::make_shared<QMetaObject::Connection>(
        QObject::connect(socket, &QAbstractSocket::disconnected, &context_, [socket] { socket->deleteLater(); }));
    QObject::connect(handshake, &QWebSocketServer::newConnection, handshake, [handshake, taker, handshaking, socket] {
        QObject::disconnect(*handshaking);
        while (QWebSocket* webSocket = handshake->nextPendingConnection()) {
            webSocket->setParent(nullptr);
            // The QWebSocket does not own its socket; it goes with it.
            socket->setParent(webSocket);
            if (taker) {
                taker(webSocket);
            } else {
                webSocket->abort();
                webSocket->deleteLater();
            }
        }
        handshake->deleteLater();
    });
    // A refused handshake has its answer written and its socket closed by Qt.
    QObject::connect(handshake, &QWebSocketServer::serverError, handshake, [handshake] { handshake->deleteLater(); });
    QObject::connect(socket, &QObject::destroyed, handshake, &QObject::deleteLater);
    // It reads the head that is there already, as it tells itself.
    handshake->handleConnection(socket);
}

}  // namespace velmora::web
