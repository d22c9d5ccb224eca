#include "net/WebSocketControl.h"

#include "net/AddressText.h"
#include "net/CheckAfterEachRead.h"
#include "net/PendingRequest.h"
#include "net/WebSocketClose.h"

#include <QPointer>
#include <QWebSocket>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace velmora::net {

namespace {

// Keys come a few bytes at a time; nothing a browser sends is bigger.
constexpr quint64 kLargestMessage = 64 * 1024;

// Why a WebSocket is not served, for the page to tell its user.
const char* const kBusy = "busy: another client is using the console";
const char* const kRefused = "refused: this console serves only the computers it allows";

}  // namespace

WebSocketControl::WebSocketControl(std::ostream& diagnostics) : diagnostics_(diagnostics)
{
    outputCheck_.setInterval(kOutputCheckMs);
    QObject::connect(&outputCheck_, &QTimer::timeout, &context_, [this] { checkOutput(); });
}

WebSocketControl::~WebSocketControl()
{
    // No event may reach the handlers while the sockets go.
    for (QObject* child : context_.children()) {
        QObject::disconnect(child, nullptr, &context_, nullptr);
    }
}

void WebSocketControl::take(QWebSocket* webSocket)
{
    webSocket->setParent(&context_);
    webSocket->setMaxAllowedIncomingMessageSize(kLargestMessage);
    webSocket->setMaxAllowedIncomingFrameSize(kLargestMessage);
    checkAfterEachRead(webSocket, &context_, [this, webSocket] {
        if (webSocket == connection_) {
            checkOutput();
        }
    });
    if (!listening_) {
        closeWebSocket(webSocket, kBusy);
        return;
    }
    QObject::connect(webSocket, &QWebSocket::binaryMessageReceived, &context_,
                     [this, webSocket](const QByteArray& bytes) { arrived(webSocket, bytes); });
    QObject::connect(webSocket, &QWebSocket::textMessageReceived, &context_,
                     [this, webSocket](const QString& text) { arrived(webSocket, text.toUtf8()); });
    const int32_t requestID = requestIds_.next();
    pending_[requestID] = Pending{webSocket, {}};
    events_().Winsock1_ConnectionRequest(requestID);
}

void WebSocketControl::setEvents(console::SocketEvents* events)
{
    events_.set(events);
}

void WebSocketControl::setLocalPort(int32_t port)
{
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
        throw std::out_of_range("WebSocketControl::setLocalPort: port must be 0 to 65535, got " +
                                std::to_string(port));
    }
}

std::optional<std::string> WebSocketControl::Listen()
{
    events_.requireSet("Listen");
    if (connection_ != nullptr) {
        throw std::logic_error("WebSocketControl::Listen: still connected; Close first");
    }
    // Requests nobody accepted or refused belong to the listening that ended.
    turnAwayPending();
    listening_ = true;
    return std::nullopt;
}

void WebSocketControl::Close()
{
    if (connection_ != nullptr) {
        QWebSocket* webSocket = connection_;
        connection_ = nullptr;
        outputCheck_.stop();
        end_.drop(webSocket);
        closeWebSocket(webSocket);
    }
    received_.clear();
    listening_ = false;
}

void WebSocketControl::Accept(int32_t requestID)
{
    Pending request = pending(requestID);
    if (connection_ != nullptr) {
        throw std::logic_error("WebSocketControl::Accept: already connected; Close first");
    }
    pending_.erase(requestID);
    turnAwayPending();
    connection_ = request.webSocket;
    received_ = std::move(request.early);
    watchConnection(request.webSocket);
}

void WebSocketControl::SendData(const std::string& text)
{
    if (connection_ != nullptr) {
        connection_->sendBinaryMessage(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }
}

std::string WebSocketControl::GetData()
{
    return std::exchange(received_, {});
}

std::string WebSocketControl::RemoteHostIP() const
{
    return connection_ != nullptr ? addressText(connection_->peerAddress()) : std::string();
}

std::size_t WebSocketControl::bytesWaiting() const
{
    return connection_ != nullptr ? static_cast<std::size_t>(connection_->bytesToWrite()) : 0;
}

std::string WebSocketControl::requestHostIP(int32_t requestID) const
{
    return addressText(pending(requestID).webSocket->peerAddress());
}

void WebSocketControl::refuse(int32_t requestID)
{
    QWebSocket* webSocket = pending(requestID).webSocket;
    pending_.erase(requestID);
    turnAway(webSocket, kRefused);
}

void WebSocketControl::turnAwayPending()
{
    for (const auto& [id, request] : std::exchange(pending_, {})) {
        turnAway(request.webSocket, kBusy);
    }
}

void WebSocketControl::turnAway(QWebSocket* webSocket, const char* reason)
{
    QObject::disconnect(webSocket, nullptr, &context_, nullptr);
    closeWebSocket(webSocket, reason);
}

void WebSocketControl::arrived(QWebSocket* webSocket, const QByteArray& bytes)
{
    if (webSocket == connection_) {
        received_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        events_().Winsock1_DataArrival(static_cast<int32_t>(received_.size()));
        return;
    }
    // Before the answer: kept for the accept, as a TCP socket keeps it.
    for (auto& [id, request] : pending_) {
        if (request.webSocket == webSocket && request.early.size() < kLargestMessage) {
            request.early.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    }
}

void WebSocketControl::watchConnection(QWebSocket* webSocket)
{
    end_.watch(webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
    outputCheck_.start();
    // What happened while the request waited was signalled to nobody.
    if (!received_.empty() || webSocket->state() != QAbstractSocket::ConnectedState) {
        QMetaObject::invokeMethod(
            &context_,
            [this, guard = QPointer<QWebSocket>(webSocket)] {
                if (guard.isNull() || guard.data() != connection_) {
                    return;
                }
                if (!received_.empty()) {
                    events_().Winsock1_DataArrival(static_cast<int32_t>(received_.size()));
                }
                if (guard.data() == connection_ && guard->state() != QAbstractSocket::ConnectedState) {
                    end_.reportClose(guard.data());
                }
            },
            Qt::QueuedConnection);
    }
}

void WebSocketControl::checkOutput()
{
    // Once its end is reported, the connection waits for the console's Close.
    if (!end_.watches(connection_) || bytesWaiting() <= console::kMostBytesWaiting) {
        return;
    }
    outputCheck_.stop();
    diagnostics_ << "closed the connection from " << RemoteHostIP() << ": more than "
                 << console::kMostBytesWaiting / 1024
                 << " KB of output waiting, answers to its pings included; the client does not read\n"
                 << std::flush;
    end_.reportClose(connection_);
}

const WebSocketControl::Pending& WebSocketControl::pending(int32_t requestID) const
{
    return pendingRequest(pending_, requestID, "WebSocketControl");
}

}  // namespace velmora::net
