#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::testing {

// A WebSocket client written out over a bare TCP socket, so that a test can
// do what a browser's socket never does: stop reading, send pings by the
// thousand, end with a reset. It speaks as the page on 127.0.0.1:port
// (that Host and Origin); frames to the server are masked, as RFC 6455 asks.
class RawWebSocket {
public:
    // Starts the handshake for `path`; the socket is open once opened() holds.
    RawWebSocket(uint16_t port, const std::string& path);

    bool opened();
    // Binary and close frames are read as they come, unless the client has
    // stopped reading; everything binary so far.
    const std::string& received();
    // True once the server's close frame came or the connection is gone.
    bool closed();
    int closeCode() const { return closeCode_; }
    const std::string& closeReason() const { return closeReason_; }

    // Text messages so far, each whole.
    const std::vector<std::string>& texts() {
        readFrames();
        return texts_;
    }

    void sendBinary(const std::string& bytes);
    void sendText(const std::string& utf8);
    void sendPing(const std::string& payload);
    // An orderly end: a close frame, then the TCP close.
    void close();
    // The connection cut at once.
    void reset() { socket_.abort(); }
    // From now on the client takes nothing from its socket, and only what
    // its kernel buffer holds leaves the server.
    void stopReading() {
        reading_ = false;
        socket_.setReadBufferSize(1);
    }

    QTcpSocket& socket() { return socket_; }

private:
    void sendFrame(uint8_t opcode, const std::string& payload);
    void readFrames();

    QTcpSocket socket_;
    QByteArray buffer_;
    bool handshakeDone_ = false;
    bool reading_ = true;
    bool closeFrame_ = false;
    int closeCode_ = 0;
    std::string closeReason_;
    std::string received_;
    std::vector<std::string> texts_;
};

}  // namespace velmora::testing
