/*
 * Joins a TCP listener and the browser's WebSockets into one socket control that serves a single
 * client at a time. A request from either side gets an ID from one shared counter and waits in
 * pending_ until Accept or refuse takes it out. Accept turns the other waiting requests away and
 * settles which side carries the data: webConnection_ is set for a web client, tcpServed_ for a
 * TCP one, never both. setEvents must come before Listen, and a served connection must be ended
 * with Close before the next Listen or Accept.
 */
#include "net/WebConsoleSocket.h"

#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <limits>
#include <stdexcept>

namespace velmora::net {

namespace {

// As for TCP: how long a closed connection may take to hand its last bytes
// to a peer that does not read before it is cut.
constexpr int kDrainTimeoutMs = 2000;
// Keys come a few bytes at a time; nothing a browser sends is bigger.
constexpr quint64 kLargestMessage = 64 * 1024;

// Why a WebSocket is not served, for the page to tell its user.
const char* const kBusy = "busy: another client is using the console";
const char* const kRefused = "refused: this console serves only the computers it allows";

}  // namespace

WebConsoleSocket::WebConsoleSocket(web::WebFront& web)
{
    // TCP events pass through an adapter instead of going straight to the handler, because the TCP
    // side numbers its requests on its own and its IDs could equal those given to WebSockets.
    tcp_.setEvents(&tcpEvents_);
    web.setConsoleTaker([this](QWebSocket* webSocket) { takeWebSocket(webSocket); });
}

WebConsoleSocket::~WebConsoleSocket()
{
    // No event may reach the handlers while the sockets go.
    for (QObject* child : context_.children()) {
        // takeWebSocket makes each socket a child of context_, so this reaches waiting, served and
        // closing ones alike. It matters because pending_ is declared after context_ and is
        // destroyed before it: a disconnected signal from a socket deleted with context_ would
        // search a map that no longer exists.
        QObject::disconnect(child, nullptr, &context_, nullptr);
    }
}

void WebConsoleSocket::setEvents(console::SocketEvents* events)
{
    if (events == nullptr) {
        throw std::invalid_argument("WebConsoleSocket::setEvents: no handler given");
    }
    events_ = events;
}

void WebConsoleSocket::setLocalPort(int32_t port)
{
    tcp_.setLocalPort(port);
}

std::optional<std::string> WebConsoleSocket::Listen()
{
    if (events_ == nullptr) {
        throw std::logic_error("WebConsoleSocket::Listen: setEvents first");
    }
    if (tcpServed_ || webConnection_ != nullptr) {
        throw std::logic_error("WebConsoleSocket::Listen: still connected; Close first");
    }
    // Requests nobody accepted or refused belong to the listening that ended.
    refuseAllBut(0);
    std::optional<std::string> failure = tcp_.Listen();
    // A TCP port that cannot be opened also keeps the web side shut: WebSockets are then closed as
    // busy until a later Listen succeeds.
    listening_ = !failure;
    return failure;
}

void WebConsoleSocket::Close()
{
    tcp_.Close();
    tcpServed_ = false;
    if (webConnection_ != nullptr) {
        QWebSocket* webSocket = webConnection_;
        // Cleared and disconnected before the closing starts, so an end we cause ourselves is not
        // reported as Winsock1_Close.
        webConnection_ = nullptr;
        dropWebSignals(webSocket);
        closeWebSocket(webSocket, nullptr);
    }
    // Bytes left unread here would otherwise be handed to the next web client's first GetData.
    received_.clear();
    listening_ = false;
}

void WebConsoleSocket::Accept(int32_t requestID)
{
    // A copy, since pending() returns a reference into the map and the erase below would leave it
    // dangling. An unknown ID throws here, before anything has changed.
    const Request request = pending(requestID);
    if (tcpServed_ || webConnection_ != nullptr) {
        throw std::logic_error("WebConsoleSocket::Accept: already connected; Close first");
    }
    // Taken out first, so that turning away the rest cannot close the accepted one. The 0 below
    // spares nobody, as no request has that ID.
    pending_.erase(requestID);
    refuseAllBut(0);
    if (request.webSocket != nullptr) {
        webConnection_ = request.webSocket;
        watchWebConnection(request.webSocket);
    } else {
        tcp_.Accept(request.tcpID);
        tcpServed_ = true;
    }
}

void WebConsoleSocket::SendData(const std::string& text)
{
    if (webConnection_ != nullptr) {
        // A binary frame carries the bytes as they are; a text frame would have to be valid UTF-8.
        webConnection_->sendBinaryMessage(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    } else {
        tcp_.SendData(text);
    }
}

std::string WebConsoleSocket::GetData()
{
    if (webConnection_ != nullptr) {
        return std::exchange(received_, {});
    }
    return tcp_.GetData();
}

std::string WebConsoleSocket::RemoteHostIP() const
{
    if (webConnection_ != nullptr) {
        return TcpSocketControl::addressText(webConnection_->peerAddress());
    }
    return tcp_.RemoteHostIP();
}

std::size_t WebConsoleSocket::bytesWaiting() const
{
    if (webConnection_ != nullptr) {
        return static_cast<std::size_t>(webConnection_->bytesToWrite());
    }
    return tcp_.bytesWaiting();
}

std::string WebConsoleSocket::requestHostIP(int32_t requestID) const
{
    const Request& request = pending(requestID);
    if (request.webSocket != nullptr) {
        return TcpSocketControl::addressText(request.webSocket->peerAddress());
    }
    return tcp_.requestHostIP(request.tcpID);
}

void WebConsoleSocket::refuse(int32_t requestID)
{
    const Request request = pending(requestID);
    pending_.erase(requestID);
    if (request.webSocket != nullptr) {
        closeWebSocket(request.webSocket, kRefused);
    } else {
        tcp_.refuse(request.tcpID);
    }
}

void WebConsoleSocket::TcpEvents::Winsock1_ConnectionRequest(int32_t requestID)
{
    const int32_t ours = owner_.newRequestID();
    // Recorded before the event, because the handler may call Accept, refuse or requestHostIP with
    // this ID from inside it.
    owner_.pending_[ours] = Request{requestID, nullptr};
    owner_.events().Winsock1_ConnectionRequest(ours);
}

void WebConsoleSocket::TcpEvents::Winsock1_DataArrival(int32_t bytesTotal)
{
    owner_.events().Winsock1_DataArrival(bytesTotal);
}

void WebConsoleSocket::TcpEvents::Winsock1_Close()
{
    owner_.events().Winsock1_Close();
}

void WebConsoleSocket::TcpEvents::Winsock1_Error(const console::SocketError& error)
{
    owner_.events().Winsock1_Error(error);
}

void WebConsoleSocket::takeWebSocket(QWebSocket* webSocket)
{
    webSocket->setParent(&context_);
    webSocket->setMaxAllowedIncomingMessageSize(kLargestMessage);
    webSocket->setMaxAllowedIncomingFrameSize(kLargestMessage);
    // listening_ stays true after an Accept, so a WebSocket that comes while a client is served is
    // still announced to the handler.
    if (!listening_) {
        closeWebSocket(webSocket, kBusy);
        return;
    }
    // Gone before anyone answered: the request goes with it.
    QObject::connect(webSocket, &QWebSocket::disconnected, &context_, [this, webSocket] {
        // Found by socket, as the entry may be gone already: once a request is refused, the search
        // finds nothing and the deletion is left to closeWebSocket.
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->second.webSocket == webSocket) {
                pending_.erase(it);
                webSocket->deleteLater();
                return;
            }
        }
    });
    const int32_t requestID = newRequestID();
    pending_[requestID] = Request{0, webSocket};
    events().Winsock1_ConnectionRequest(requestID);
}

int32_t WebConsoleSocket::newRequestID()
{
    const int32_t requestID = nextRequestID_;
    // Runs from 1 to 2147483647 and then starts at 1 again, without a signed overflow. 0 is never
    // given out, which the refuseAllBut(0) calls rely on.
    nextRequestID_ = nextRequestID_ == std::numeric_limits<int32_t>::max() ? 1 : nextRequestID_ + 1;
    return requestID;
}

const WebConsoleSocket::Request& WebConsoleSocket::pending(int32_t requestID) const
{
    const auto found = pending_.find(requestID);
    if (found == pending_.end()) {
        throw std::invalid_argument("WebConsoleSocket: no pending request " +
                                    std::to_string(requestID));
    }
    return found->second;
}

void WebConsoleSocket::refuseAllBut(int32_t keep)
{
    std::map<int32_t, Request> others;
    // Emptied before the loop, because closing a WebSocket may signal disconnected at once, and
    // the handler from takeWebSocket would then erase from the very map being walked.
    others.swap(pending_);
    for (const auto& [id, request] : others) {
        if (id == keep) {
            pending_[id] = request;
        } else if (request.webSocket != nullptr) {
            closeWebSocket(request.webSocket, kBusy);
        } else {
            tcp_.refuse(request.tcpID);
        }
    }
}

void WebConsoleSocket::watchWebConnection(QWebSocket* webSocket)
{
    // Removes the handler that served the waiting request; from here an end of the connection is
    // an event for the console.
    dropWebSignals(webSocket);
    webWatched_ = webSocket;
    const auto arrived = [this, webSocket](const QByteArray& bytes) {
        if (webSocket != webConnection_) {
            return;
        }
        // The event gives the total unread, not the size of this message: with 3 bytes still
        // unread and 2 arriving, it reports 5.
        received_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        events().Winsock1_DataArrival(static_cast<int32_t>(received_.size()));
    };
    QObject::connect(webSocket, &QWebSocket::binaryMessageReceived, &context_, arrived);
    QObject::connect(webSocket, &QWebSocket::textMessageReceived, &context_,
                     [arrived](const QString& text) { arrived(text.toUtf8()); });
    QObject::connect(webSocket, &QWebSocket::disconnected, &context_,
                     [this, webSocket] { reportWebClose(webSocket); });
    QObject::connect(webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &context_,
                     [this, webSocket](QAbstractSocket::SocketError error) {
                         if (webSocket != webWatched_) {
                             return;
                         }
                         // Qt signals an ordinary end by the peer as an error too; the console
                         // gets it as a close.
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             reportWebClose(webSocket);
                             return;
                         }
                         const std::string description = webSocket->errorString().toStdString();
                         // Dropped before the event, so that the disconnected signal which may
                         // follow the error is not reported as a second end.
                         dropWebSignals(webSocket);
                         events().Winsock1_Error(console::SocketError{static_cast<int32_t>(error), description});
                     });
    // An end that came while the request waited was signalled to nobody.
    if (webSocket->state() != QAbstractSocket::ConnectedState) {
        // Queued, so that the handler hears of the close after Accept has returned. By then the
        // socket may be deleted or no longer the one served, hence the guard and the comparison.
        QMetaObject::invokeMethod(
            &context_,
            [this, guard = QPointer<QWebSocket>(webSocket)] {
                if (!guard.isNull() && guard.data() == webConnection_) {
                    reportWebClose(guard.data());
                }
            },
            Qt::QueuedConnection);
    }
}

void WebConsoleSocket::dropWebSignals(QWebSocket* webSocket)
{
    // Only connections received by context_ go. Those closeWebSocket makes have the socket itself
    // as receiver and stay, so it is still deleted after its signals are dropped.
    QObject::disconnect(webSocket, nullptr, &context_, nullptr);
    if (webSocket == webWatched_) {
        webWatched_ = nullptr;
    }
}

void WebConsoleSocket::reportWebClose(QWebSocket* webSocket)
{
    if (webSocket != webWatched_) {
        return;
    }
    dropWebSignals(webSocket);
    // webConnection_ stays set after this event: unread bytes can still be fetched, and Listen and
    // Accept throw until Close is called.
    events().Winsock1_Close();
}

void WebConsoleSocket::closeWebSocket(QWebSocket* webSocket, const char* refusal)
{
    // It may be inside one of its own signals here, so it is never deleted at once.
    QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, &QObject::deleteLater);
    // UnknownSocketError is what a QWebSocket returns while no error has occurred, so any other
    // value means that the connection has failed or ended.
    if (webSocket->error() != QAbstractSocket::UnknownSocketError) {
        // Its connection is gone or going (the peer closed, reset): a close
        // frame would be written into a socket with no descriptor left.
        webSocket->abort();
        webSocket->deleteLater();
        return;
    }
    if (refusal == nullptr) {
        webSocket->close(QWebSocketProtocol::CloseCodeNormal);
    } else {
        webSocket->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(refusal));
    }
    if (webSocket->state() == QAbstractSocket::UnconnectedState) {
        webSocket->deleteLater();
    } else {
        // The socket is also the timer's context: if it is deleted within the two seconds, the
        // call never runs on a dead pointer.
        QTimer::singleShot(kDrainTimeoutMs, webSocket, [webSocket] {
            webSocket->abort();
            webSocket->deleteLater();
        });
    }
}

console::SocketEvents& WebConsoleSocket::events() const
{
    if (events_ == nullptr) {
        throw std::logic_error("WebConsoleSocket: no event handler set");
    }
    return *events_;
}

}  // namespace velmora::net
