/*
 * Performs the HTTP upgrade by hand, then builds and parses WebSocket frames over the TCP socket.
 * Incoming bytes collect in one buffer, which is parsed whenever a test asks for state, so the
 * accessors themselves drive reading. Qt's event loop must run between calls for the socket to
 * connect and deliver data. Once reading is stopped, the accessors keep returning what was parsed
 * before.
 */
#include "tests/support/RawWebSocket.h"

#include <QHostAddress>

namespace velmora::testing {

namespace {

constexpr uint8_t kFin = 0x80;
constexpr uint8_t kMasked = 0x80;
constexpr uint8_t kText = 0x1;
constexpr uint8_t kBinary = 0x2;
constexpr uint8_t kClose = 0x8;
constexpr uint8_t kPing = 0x9;
// Any mask will do; the server only has to undo it.
constexpr uint8_t kMask[4] = {0x12, 0x34, 0x56, 0x78};

}  // namespace

RawWebSocket::RawWebSocket(uint16_t port, const std::string& path) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string head = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n";
    // The connection is usually not up yet; Qt buffers the request and sends it once connected.
    socket_.write(head.data(), static_cast<qint64>(head.size()));
}

bool RawWebSocket::opened() {
    readFrames();
    return handshakeDone_;
}

const std::string& RawWebSocket::received() {
    readFrames();
    return received_;
}

bool RawWebSocket::closed() {
    readFrames();
    // The socket state is checked as well, so a connection that ends without a close frame also
    // counts as closed.
    return closeFrame_ || socket_.state() == QAbstractSocket::UnconnectedState;
}

void RawWebSocket::sendBinary(const std::string& bytes) { sendFrame(kBinary, bytes); }

void RawWebSocket::sendText(const std::string& utf8) { sendFrame(kText, utf8); }

void RawWebSocket::sendPing(const std::string& payload) { sendFrame(kPing, payload); }

void RawWebSocket::close() {
    sendFrame(kClose, std::string("\x03\xE8", 2));  // 1000, normal
    socket_.disconnectFromHost();
}

void RawWebSocket::sendFrame(uint8_t opcode, const std::string& payload) {
    QByteArray frame;
    frame.append(static_cast<char>(kFin | opcode));
    const auto size = payload.size();
    // The second byte holds lengths up to 125 directly; 126 announces a 16-bit length and 127 a
    // 64-bit one, both big-endian. A payload of 300 bytes gives 0xFE 0x01 0x2C.
    if (size < 126) {
        frame.append(static_cast<char>(kMasked | size));
    } else if (size <= 0xFFFF) {
        frame.append(static_cast<char>(kMasked | 126));
        frame.append(static_cast<char>(size >> 8));
        frame.append(static_cast<char>(size & 0xFF));
    } else {
        frame.append(static_cast<char>(kMasked | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xFF));
        }
    }
    frame.append(reinterpret_cast<const char*>(kMask), 4);
    // The mask repeats every four bytes: 'A' (0x41) at index 0 or 4 goes out as 0x53.
    for (std::size_t i = 0; i < size; ++i) {
        frame.append(static_cast<char>(payload[i] ^ kMask[i % 4]));
    }
    socket_.write(frame);
}

void RawWebSocket::readFrames() {
    if (!reading_) {
        return;
    }
    buffer_ += socket_.readAll();
    if (!handshakeDone_) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // The status line alone decides. Bytes after the blank line stay in the buffer, since the
        // first frames may have arrived together with the response.
        handshakeDone_ = buffer_.startsWith("HTTP/1.1 101");
        buffer_.remove(0, end + 4);
        if (!handshakeDone_) {
            // A refused upgrade is reported through closed(), with the close code left at 0.
            closeFrame_ = true;
            return;
        }
    }
    // Server frames: unmasked, lengths in 7, 16 or 64 bits.
    while (buffer_.size() >= 2) {
        const auto opcode = static_cast<uint8_t>(buffer_[0]) & 0x0F;
        uint64_t length = static_cast<uint8_t>(buffer_[1]) & 0x7F;
        qsizetype at = 2;
        if (length == 126 || length == 127) {
            const int bytes = length == 126 ? 2 : 8;
            // An incomplete frame returns with the buffer untouched, so the next call parses it
            // again from its first byte. Bytes are removed only when the whole frame is there.
            if (buffer_.size() < at + bytes) {
                return;
            }
            length = 0;
            for (int i = 0; i < bytes; ++i) {
                length = (length << 8) | static_cast<uint8_t>(buffer_[at + i]);
            }
            at += bytes;
        }
        if (static_cast<uint64_t>(buffer_.size() - at) < length) {
            return;
        }
        const QByteArray payload = buffer_.mid(at, static_cast<qsizetype>(length));
        buffer_.remove(0, at + static_cast<qsizetype>(length));
        // Frames with other opcodes, such as pongs, are consumed and dropped.
        if (opcode == kBinary) {
            received_.append(payload.constData(), static_cast<std::size_t>(payload.size()));
        } else if (opcode == kText) {
            texts_.push_back(payload.toStdString());
        } else if (opcode == kClose) {
            closeFrame_ = true;
            // The close payload starts with a big-endian code, 0x03 0xE8 being 1000, and the rest
            // is the reason. A shorter payload leaves code and reason as they were.
            if (payload.size() >= 2) {
                closeCode_ = (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]);
                closeReason_ = payload.mid(2).toStdString();
            }
        }
    }
}

}  // namespace velmora::testing
