#include "web/HttpConnection.h"

#include "net/CloseAfterDrain.h"
#include "web/HttpResponse.h"
#include "web/MaskedFramesOnly.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace velmora::web {

namespace {

// What goes to the socket at a time, and what it may hold before the next
// part of an answer (or the next pipelined request) is taken on.
constexpr qint64 kWriteChunk = 16 * 1024;
// After a closing answer, while the peer takes it (for as long as any
// transport drains): how much is read and dropped.
constexpr qint64 kMostLingerBytes = 64 * 1024;

}  // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, const PageData& pages, std::string machineName, Upgrader upgrader,
                               Dropped dropped)
    : socket_(socket),
      pages_(pages),
      machineName_(std::move(machineName)),
      upgrader_(std::move(upgrader)),
      dropped_(std::move(dropped)) {
    // Qt would otherwise read whatever comes into memory, wanted or not.
    socket->setReadBufferSize(kHeadLimitBytes);
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, &context_, [this] { timedOut(); });
    QObject::connect(socket, &QIODevice::readyRead, &context_, [this] { readyRead(); });
    QObject::connect(socket, &QIODevice::bytesWritten, &context_, [this] { bytesWritten(); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &context_, [this] { drop(); });
}

void HttpConnection::serve() {
    state_ = State::Reading;
    deadline_.start(kRequestTimeoutMs);
    process();
}

void HttpConnection::refuse(const std::string& answer) {
    socket_->write(answer.data(), static_cast<qint64>(answer.size()));
    closeAfterAnswer();
}

bool HttpConnection::idle() const {
    return state_ == State::Reading && socket_ && socket_->bytesAvailable() == 0 && bodyToSkip_ == 0;
}

void HttpConnection::readyRead() {
    if (!socket_ || !socket_->isOpen()) {
        return;
    }
    if (state_ == State::Closing) {
        // Dropped unread; enough of it and the peer is not listening.
        discarded_ += socket_->skip(socket_->bytesAvailable());
        if (discarded_ > kMostLingerBytes) {
            abortNow();
        }
        return;
    }
    process();
}

void HttpConnection::bytesWritten() {
    if (!socket_) {
        return;
    }
    switch (state_) {
    case State::Writing:
        deadline_.start(kStallTimeoutMs);
        writeMore();
        break;
    case State::Reading: process(); break;
    case State::Closing: halfClose(); break;
    case State::Gone: break;
    }
}

void HttpConnection::timedOut() {
    if (!socket_) {
        return;
    }
    if (idle()) {
        closeAfterAnswer();  // idle: a quiet close, as keep-alive clients expect
        return;
    }
    // A closing one only waited for its last bytes to go.
    if (state_ == State::Reading) {
        dropped_("no whole request within " + std::to_string(kRequestTimeoutMs / 1000) + " s");
    } else if (state_ == State::Writing) {
        dropped_("it took none of the answer for " + std::to_string(kStallTimeoutMs / 1000) + " s");
    }
    abortNow();
}

void HttpConnection::process() {
    if (processing_) {
        return;  // the loop below goes on with it
    }
    processing_ = true;
    while (state_ == State::Reading && socket_ && socket_->isOpen() && socket_->bytesToWrite() < kWriteChunk) {
        if (bodyToSkip_ > 0) {
            const qint64 skipped = socket_->skip(
                static_cast<qint64>(std::min<uint64_t>(bodyToSkip_, static_cast<uint64_t>(socket_->bytesAvailable()))));
            bodyToSkip_ -= static_cast<uint64_t>(std::max<qint64>(skipped, 0));
            if (bodyToSkip_ > 0) {
                break;
            }
        }
        if (socket_->bytesAvailable() == 0) {
            break;
        }
        const QByteArray bytes = socket_->peek(kHeadLimitBytes);
        const std::optional<RequestHead> head =
            parseRequestHead(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!head) {
            if (bytes.size() >= kHeadLimitBytes) {
                Route tooLong;
                tooLong.status = 431;
                answer(tooLong);
            }
            break;
        }
        const Route route = web::route(*head, machineName_);
        if (route.kind == Route::Kind::ConsoleSocket || route.kind == Route::Kind::BoardSocket) {
            state_ = State::Gone;
            deadline_.stop();
            QObject::disconnect(socket_, nullptr, &context_, nullptr);
            socket_->setReadBufferSize(0);
            closeOnUnmaskedFrames(socket_, head->length);
            upgrader_(socket_, route);
            break;
        }
        socket_->skip(static_cast<qint64>(head->length));
        bodyToSkip_ = route.bodyBytes;
        answer(route);
    }
    processing_ = false;
}

void HttpConnection::answer(const Route& route) {
    keepAlive_ = route.keepAlive;
    std::string head;
    if (route.kind == Route::Kind::File) {
        const auto file = pages_.find(route.resource);
        const QByteArray data = file != pages_.end() ? file->second : QByteArray();
        head = responseHead(route.status, route.contentType, static_cast<std::size_t>(data.size()), keepAlive_);
        body_ = route.withBody ? data : QByteArray();
    } else {
        head = refusalResponse(route);
        body_.clear();
    }
    offset_ = 0;
    socket_->write(head.data(), static_cast<qint64>(head.size()));
    state_ = State::Writing;
    deadline_.start(kStallTimeoutMs);
    writeMore();
}

void HttpConnection::writeMore() {
    while (offset_ < body_.size() && socket_->bytesToWrite() < kWriteChunk) {
        const qsizetype part = std::min<qsizetype>(kWriteChunk, body_.size() - offset_);
        socket_->write(body_.constData() + offset_, part);
        offset_ += part;
    }
    if (offset_ < body_.size()) {
        return;
    }
    body_.clear();
    offset_ = 0;
    if (!keepAlive_) {
        closeAfterAnswer();
        return;
    }
    state_ = State::Reading;
    deadline_.start(kRequestTimeoutMs);
    process();
}

void HttpConnection::closeAfterAnswer() {
    state_ = State::Closing;
    deadline_.start(net::kDrainTimeoutMs);
    halfClose();
    if (socket_ && socket_->bytesAvailable() > 0) {
        readyRead();
    }
}

void HttpConnection::halfClose() {
    if (halfClosed_ || !socket_ || socket_->bytesToWrite() > 0) {
        return;
    }
    halfClosed_ = true;
    // Our end is done; the peer's end stays open until it has read the answer.
    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
}

void HttpConnection::abortNow() {
    socket_->abort();
    drop();
}

void HttpConnection::drop() {
    state_ = State::Gone;
    deadline_.stop();
    if (socket_) {
        socket_->deleteLater();
    }
}

}  // namespace velmora::web
