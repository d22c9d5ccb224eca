#include "web/MaskedFramesOnly.h"

#include "web/ClientFrames.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace velmora::web {

namespace {

// Where in the stream the first byte of the socket's buffer lies: what the
// kernel took in, less what still waits in the kernel and in the buffer.
// Nothing when the kernel does not say, or bytes kept arriving meanwhile.
std::optional<uint64_t> firstUnreadByte(QTcpSocket* socket) {
    const int descriptor = static_cast<int>(socket->socketDescriptor());
    for (int attempt = 0; attempt < 3; ++attempt) {
        int before = 0;
        int after = 0;
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::ioctl(descriptor, FIONREAD, &before) != 0 ||
            ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ||
            ::ioctl(descriptor, FIONREAD, &after) != 0) {
            return std::nullopt;
        }
        if (before == after) {
            return info.tcpi_bytes_received - static_cast<uint64_t>(after) -
                   static_cast<uint64_t>(socket->bytesAvailable());
        }
    }
    return std::nullopt;
}

struct Watch {
    ClientFrameReader frames;
    uint64_t readTo = 0;  // the stream up to here went through `frames`
    bool following = true;
    bool failed = false;
};

}  // namespace

void closeOnUnmaskedFrames(QTcpSocket* socket, std::size_t headLength) {
    const std::optional<uint64_t> head = firstUnreadByte(socket);
    if (!head) {
        return;
    }
    auto watch = std::make_shared<Watch>();
    watch->readTo = *head + headLength;
    // Connected before the handshake and the QWebSocket connect theirs, so
    // it sees every piece first.
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, watch] {
        if (watch->failed) {
            socket->skip(socket->bytesAvailable());
            return;
        }
        if (!watch->following || !socket->isOpen()) {
            return;
        }
        const std::optional<uint64_t> first = firstUnreadByte(socket);
        if (!first || *first > watch->readTo) {
            watch->following = false;  // lost the place: Qt's own checks alone from here
            return;
        }
        const qint64 available = socket->bytesAvailable();
        const uint64_t end = *first + static_cast<uint64_t>(available);
        if (end <= watch->readTo) {
            return;
        }
        const QByteArray bytes = socket->peek(available);
        const auto from = static_cast<qsizetype>(watch->readTo - *first);
        watch->readTo = end;
        if (watch->frames.feed(
                std::string_view(bytes.constData() + from, static_cast<std::size_t>(bytes.size() - from)))) {
            return;
        }
        // Taken away before the QWebSocket can act on it, and all after it;
        // then the connection fails (RFC 6455, 7.1.7) at once: no write can
        // follow into a socket that is half gone.
        watch->failed = true;
        socket->skip(available);
        if (auto* webSocket = qobject_cast<QWebSocket*>(socket->parent())) {
            webSocket->abort();  // its owner sees it end as after any client's close
        } else {
            socket->abort();  // still in its handshake
        }
    });
}

}  // namespace velmora::web
