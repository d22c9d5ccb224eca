#include "web/WebFront.h"

#include <QHostInfo>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace velmora::web {

namespace {

// A request whose head is longer, or takes longer to come, is no browser's.
constexpr qint64 kHeadLimitBytes = 16 * 1024;
constexpr int kHeadTimeoutMs = 10000;

// The page and everything it loads; no other host is ever named.
constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

struct PageFile {
    const char* path;
    const char* resource;
};

constexpr PageFile kPageFiles[] = {
    {"/", ":/web/index.html"},
    {"/console.js", ":/web/console.js"},
    {"/console.css", ":/web/console.css"},
    {"/xterm.js", ":/web/xterm.js"},
    {"/xterm.css", ":/web/xterm.css"},
    {"/favicon.svg", ":/web/favicon.svg"},
    // Browsers ask for it whatever the page names.
    {"/favicon.ico", ":/web/favicon.svg"},
};

}  // namespace

// Accepts every connection and hands it to WebFront before the HTTP server
// sees it; the connections that are plain HTTP it then queues for the server.
class WebFront::Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(QTcpSocket*)> arrived) : arrived_(std::move(arrived)) {}

    void passToHttp(QTcpSocket* socket)
    {
        addPendingConnection(socket);
        Q_EMIT newConnection();
        // The head is read already: the server must be told it is there.
        QMetaObject::invokeMethod(socket, [socket] { Q_EMIT socket->readyRead(); },
                                  Qt::QueuedConnection);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        arrived_(socket);
    }

private:
    std::function<void(QTcpSocket*)> arrived_;
};

WebFront::WebFront() : machineName_(QHostInfo::localHostName().toStdString())
{
    for (const PageFile& file : kPageFiles) {
        const QString resource = QString::fromLatin1(file.resource);
        http_.route(QString::fromLatin1(file.path),
                    [resource] { return QHttpServerResponse::fromFile(resource); });
    }
    http_.afterRequest([](QHttpServerResponse&& response) {
        response.addHeader("Content-Security-Policy", kPolicy);
        response.addHeader("X-Content-Type-Options", "nosniff");
        response.addHeader("Cache-Control", "no-cache");
        return std::move(response);
    });
}

// The context goes first, and with it every connection to the sockets that
// the HTTP server then deletes.
WebFront::~WebFront() = default;

std::optional<std::string> WebFront::listen(uint16_t port)
{
    if (listener_ != nullptr) {
        return std::string("already listening");
    }
    auto* listener = new Listener([this](QTcpSocket* socket) {
        QObject::connect(socket, &QIODevice::readyRead, &context_, [this, socket] { readHead(socket); });
        QObject::connect(socket, &QAbstractSocket::disconnected, &context_,
                         [socket] { socket->deleteLater(); });
        QTimer::singleShot(kHeadTimeoutMs, &context_, [this, socket = QPointer<QTcpSocket>(socket)] {
            // Still ours if it still talks to us.
            if (socket && QObject::disconnect(socket, &QIODevice::readyRead, &context_, nullptr)) {
                socket->abort();
                socket->deleteLater();
            }
        });
    });
    if (!listener->listen(QHostAddress::Any, port)) {
        const std::string reason = listener->errorString().toStdString();
        delete listener;
        return reason;
    }
    listener_ = listener;
    http_.bind(listener_);
    return std::nullopt;
}

uint16_t WebFront::serverPort() const
{
    return listener_ != nullptr ? listener_->serverPort() : 0;
}

void WebFront::readHead(QTcpSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        return;  // its disconnected() deletes it
    }
    const QByteArray bytes = socket->peek(kHeadLimitBytes);
    const std::optional<RequestHead> head =
        parseRequestHead(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!head) {
        if (bytes.size() >= kHeadLimitBytes) {
            QObject::disconnect(socket, nullptr, &context_, nullptr);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    const bool allowed = isPageOrigin(*head, machineName_);
    const bool webSocket = head->method == "GET" && head->webSocketUpgrade;
    if (webSocket && head->path == "/console") {
        upgrade(socket, allowed, consoleTaker_);
    } else if (webSocket && head->path == "/board") {
        upgrade(socket, allowed, boardTaker_);
    } else {
        listener_->passToHttp(socket);
    }
}

void WebFront::upgrade(QTcpSocket* socket, bool allowed, const SocketTaker& taker)
{
    // One handshake server per request, so that it answers for this
    // request's origin alone.
    auto* handshake = new QWebSocketServer(QStringLiteral("velmora"), QWebSocketServer::NonSecureMode,
                                           &context_);
    handshake->setHandshakeTimeout(kHeadTimeoutMs);
    QObject::connect(handshake, &QWebSocketServer::originAuthenticationRequired, handshake,
                     [allowed](QWebSocketCorsAuthenticator* authenticator) {
                         authenticator->setAllowed(allowed);
                     });
    QObject::connect(handshake, &QWebSocketServer::newConnection, handshake, [handshake, taker] {
        while (QWebSocket* webSocket = handshake->nextPendingConnection()) {
            webSocket->setParent(nullptr);
            if (taker) {
                taker(webSocket);
            } else {
                webSocket->abort();
                webSocket->deleteLater();
            }
        }
        handshake->deleteLater();
    });
    QObject::connect(handshake, &QWebSocketServer::serverError, socket, [socket, handshake] {
        socket->disconnectFromHost();
        handshake->deleteLater();
    });
    QObject::connect(socket, &QObject::destroyed, handshake, &QObject::deleteLater);
    handshake->handleConnection(socket);
    Q_EMIT socket->readyRead();
}

}  // namespace velmora::web
