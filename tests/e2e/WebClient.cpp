/*
 * Gives tests blocking calls over the event-driven QWebSocket. The handlers connected in open fill
 * State's buffers and flags; the reading methods run the event loop through spinUntil until what
 * they want is there or the time is up. Messages are taken in only while such a wait, or another
 * turn of the event loop, is running.
 */
#include "tests/e2e/WebClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velmora::e2e {

std::string WebClient::pageOrigin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

WebClient WebClient::open(std::uint16_t port, const std::string& path, std::chrono::milliseconds patience,
                          const std::string& origin) {
    QElapsedTimer clock;
    clock.start();
    const QUrl url(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + path));
    for (;;) {
        // Each attempt gets a fresh State, so a failed one leaves no closed flag behind.
        auto state = std::make_unique<State>(QString::fromStdString(origin));
        // The handlers hold this pointer. The State stays at its place on the heap when the
        // WebClient is moved, so it remains valid.
        State* raw = state.get();
        QObject::connect(&raw->socket, &QWebSocket::binaryMessageReceived,
                         [raw](const QByteArray& bytes) { raw->binary.append(bytes.toStdString()); });
        QObject::connect(&raw->socket, &QWebSocket::textMessageReceived,
                         [raw](const QString& text) { raw->texts.push_back(text.toStdString()); });
        QObject::connect(&raw->socket, &QWebSocket::connected, [raw] { raw->opened = true; });
        QObject::connect(&raw->socket, &QWebSocket::disconnected, [raw] { raw->closed = true; });
        raw->socket.open(url);
        const auto left = patience - std::chrono::milliseconds(clock.elapsed());
        // An attempt gets at least 100 ms even when the patience is nearly spent, so open may
        // overrun it by about that much.
        spinUntil([raw] { return raw->opened || raw->closed; }, std::max(left, std::chrono::milliseconds(100)));
        if (raw->opened) {
            return WebClient(std::move(state));
        }
        if (std::chrono::milliseconds(clock.elapsed()) >= patience) {
            throw std::runtime_error("WebSocket " + url.toString().toStdString() +
                                     " not opened: " + raw->socket.errorString().toStdString());
        }
        QThread::msleep(5);
    }
}

WebClient::~WebClient() {
    // Null after a move; there is nothing to close then.
    if (state_ != nullptr) {
        close();
    }
}

void WebClient::send(std::string_view bytes) {
    state_->socket.sendBinaryMessage(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Writes out what it can now, without waiting for the next turn of the event loop.
    state_->socket.flush();
}

std::string WebClient::readCount(std::size_t count, std::chrono::milliseconds timeout) {
    State* state = state_.get();
    spinUntil([state, count] { return state->binary.size() >= count || state->closed; }, timeout);
    std::string head = state->binary.substr(0, std::min(count, state->binary.size()));
    // What lies beyond count stays for the next read: of 10 buffered bytes, a read of 4 leaves 6.
    state->binary.erase(0, head.size());
    return head;
}

std::string WebClient::readFor(std::chrono::milliseconds duration) {
    // Never true, so the full duration passes even if the server closes earlier.
    spinUntil([] { return false; }, duration);
    return std::exchange(state_->binary, {});
}

std::optional<std::string> WebClient::nextText(std::chrono::milliseconds timeout) {
    State* state = state_.get();
    if (!spinUntil([state] { return !state->texts.empty(); }, timeout)) {
        return std::nullopt;
    }
    std::string text = std::move(state->texts.front());
    state->texts.pop_front();
    return text;
}

std::optional<std::string> WebClient::nextBoard(std::chrono::milliseconds timeout) {
    // One deadline covers all messages passed over, so a stream of events cannot prolong the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Past the deadline the wait is 0, which still goes through texts already queued.
        std::optional<std::string> text = nextText(std::max(left, std::chrono::milliseconds(0)));
        if (!text || QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object().contains("channels")) {
            return text;
        }
    }
}

void WebClient::sendText(std::string_view text) {
    state_->socket.sendTextMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    state_->socket.flush();
}

bool WebClient::waitClosed(std::chrono::milliseconds timeout) {
    State* state = state_.get();
    return spinUntil([state] { return state->closed; }, timeout);
}

int WebClient::closeCode() const { return static_cast<int>(state_->socket.closeCode()); }

std::string WebClient::closeReason() const { return state_->socket.closeReason().toStdString(); }

void WebClient::close() {
    // Waits up to 2 s for the disconnect to be handled; a socket already closed is left alone.
    if (!state_->closed) {
        state_->socket.close();
        State* state = state_.get();
        spinUntil([state] { return state->closed; }, std::chrono::milliseconds(2000));
    }
}

bool WebClient::spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so with a zero timeout something already there
    // still counts.
    while (!done()) {
        if (clock.elapsed() >= timeout.count()) {
            return false;
        }
        // Returns once no event is pending, or after about 10 ms, so the timeout is looked at
        // regularly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace velmora::e2e
