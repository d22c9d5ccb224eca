#pragma once

// A blocking WebSocket client for the end-to-end tests, over Qt's own
// QWebSocket; it spins the event loop while it waits, so the test process
// needs a QCoreApplication.

#include <QWebSocket>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::e2e {

class WebClient {
public:
    // The page's own origin for a page loaded from 127.0.0.1:port.
    static std::string pageOrigin(std::uint16_t port);

    // Opens ws://127.0.0.1:port/path with the given Origin; retries while the
    // port refuses, until the patience runs out (then throws). A socket the
    // server closes right after the handshake counts as opened.
    static WebClient open(std::uint16_t port, const std::string& path, std::chrono::milliseconds patience,
                          const std::string& origin);

    WebClient(WebClient&&) noexcept = default;
    WebClient& operator=(WebClient&&) noexcept = default;
    ~WebClient();

    // One binary frame.
    void send(std::string_view bytes);
    // Exactly `count` bytes of binary frames, or fewer if the time ran out or
    // the server closed.
    std::string readCount(std::size_t count, std::chrono::milliseconds timeout);
    // Every binary byte that arrives within the time (and what was buffered).
    std::string readFor(std::chrono::milliseconds duration);
    // The next text message, if one comes within the time.
    std::optional<std::string> nextText(std::chrono::milliseconds timeout);
    // The next board of /board's messages, the history, events and
    // refusals before it passed over.
    std::optional<std::string> nextBoard(std::chrono::milliseconds timeout);
    // One text message.
    void sendText(std::string_view text);
    // True once the server closed within the time; its code and reason then.
    bool waitClosed(std::chrono::milliseconds timeout);
    int closeCode() const;
    std::string closeReason() const;
    void close();

private:
    struct State {
        std::string binary;
        std::deque<std::string> texts;
        bool opened = false;
        bool closed = false;
        // Last, so that it goes first, with its signals to the fields above.
        QWebSocket socket;
        explicit State(const QString& origin) : socket(origin) {}
    };
    explicit WebClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
    static bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    std::unique_ptr<State> state_;
};

}  // namespace velmora::e2e
