#include "net/WebSocketControl.h"

#include "net/CheckAfterEachRead.h"
#include "net/WebSocketClose.h"

#include <QWebSocket>

#include <ostream>
#include <string_view>
#include <utility>

namespace velmora::net {

namespace {

// Keys come a few bytes at a time; nothing a browser sends is bigger.
constexpr quint64 kLargestMessage = 64 * 1024;

// Why a WebSocket is not served, for the page to tell its user.
const char* const kBusy = "busy: another client is using the console";
const char* const kRefused = "refused: this console serves only the computers it allows";

}  // namespace

WebSocketControl::WebSocketControl(std::ostream& diagnostics) : SocketTransport("WebSocketControl", diagnostics) {
    outputCheck_.setInterval(kOutputCheckMs);
    QObject::connect(&outputCheck_, &QTimer::timeout, &context(), [this] { checkOutput(); });
}

void WebSocketControl::take(QWebSocket* webSocket) {
    webSocket->setParent(&context());
    webSocket->setMaxAllowedIncomingMessageSize(kLargestMessage);
    webSocket->setMaxAllowedIncomingFrameSize(kLargestMessage);
    checkAfterEachRead(webSocket, &context(), [this, webSocket] {
        if (webSocket == connection()) {
            checkOutput();
        }
    });
    if (!listening_) {
        closeWebSocket(webSocket, kBusy);
        return;
    }
    QObject::connect(webSocket, &QWebSocket::binaryMessageReceived, &context(),
                     [this, webSocket](const QByteArray& bytes) { arrived(webSocket, bytes); });
    QObject::connect(webSocket, &QWebSocket::textMessageReceived, &context(),
                     [this, webSocket](const QString& text) { arrived(webSocket, text.toUtf8()); });
    requested(webSocket);
}

void WebSocketControl::SendData(const std::string& text) {
    if (connection() != nullptr) {
        connection()->sendBinaryMessage(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }
}

std::string WebSocketControl::GetData() { return std::exchange(received_, {}); }

std::optional<std::string> WebSocketControl::listenHere() {
    listening_ = true;
    return std::nullopt;
}

void WebSocketControl::stopListening() {
    received_.clear();
    listening_ = false;
}

void WebSocketControl::accepted(QWebSocket* /*webSocket*/, std::string early) {
    received_ = std::move(early);
    outputCheck_.start();
}

void WebSocketControl::closeConnection(QWebSocket* webSocket) {
    outputCheck_.stop();
    closeWebSocket(webSocket);
}

void WebSocketControl::turnAway(QWebSocket* webSocket, TurnAway why) {
    closeWebSocket(webSocket, why == TurnAway::Busy ? kBusy : kRefused);
}

void WebSocketControl::arrived(QWebSocket* webSocket, const QByteArray& bytes) {
    const std::string_view chunk(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (webSocket != connection()) {
        // Before the answer: kept for the accept, as a TCP socket keeps it.
        keepUntilAccepted(webSocket, chunk, kLargestMessage);
        return;
    }
    received_.append(chunk);
    events().Winsock1_DataArrival(static_cast<int32_t>(received_.size()));
}

void WebSocketControl::checkOutput() {
    // Once its end is reported, the connection waits for the console's Close.
    if (!end().watches(connection()) || bytesWaiting() <= console::kMostBytesWaiting) {
        return;
    }
    outputCheck_.stop();
    // The console's own words for the same drop over TCP.
    diagnostics() << "closed the connection from " << RemoteHostIP() << ": more than "
                  << console::kMostBytesWaiting / 1024 << " KB of output waiting; the client does not read\n"
                  << std::flush;
    end().reportClose(connection());
}

}  // namespace velmora::net
