#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

class QTcpSocket;

namespace velmora::net {

// A listening TCP socket (on every address, IPv4 and IPv6, unless told one)
// that accepts by itself. Under QTcpServer a full descriptor table (EMFILE, ENFILE) kept the
// event loop retrying the accept, a whole core; here accepting pauses for
// kRetryMs instead, the connections wait in the kernel's backlog meanwhile,
// and it goes on by itself. A pause for anything but one failed connection
// is said on `diagnostics` once, with what to do, and so is the end of it.
// Runs on the Qt event thread.
class Acceptor {
public:
    static constexpr int kRetryMs = 1000;
    // Why listen() failed when the system refused this process the port
    // (EACCES: a privileged port without the right to bind it), so that the
    // start-up can tell that failure, and only that one, what to do.
    static constexpr const char* kNotPermitted = "Permission denied";

    // Gets every accepted descriptor (non-blocking, close-on-exec) and owns
    // it from then on. It may close() the acceptor, which then accepts no
    // more; it must not destroy it.
    using Arrived = std::function<void(int descriptor)>;

    // `diagnostics` must outlive the acceptor.
    Acceptor(Arrived arrived, std::ostream& diagnostics);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // 0 lets the system choose (see port). Nothing when listening, else why
    // not, in Qt's words, or kNotPermitted. On the address and port it holds, it listens again
    // on the held socket.
    std::optional<std::string> listen(uint16_t port, const QHostAddress& address = QHostAddress::Any);
    // Stops listening but keeps the port bound: a connection is refused just
    // as by a closed port (those in the backlog are reset), and no other
    // socket can bind the port meanwhile. Nothing while not listening.
    void hold();
    // Stops listening and lets the port go.
    void close();
    bool isListening() const { return notifier_ != nullptr; }
    bool isHolding() const { return descriptor_ >= 0 && !isListening(); }
    // 0 while not listening.
    uint16_t port() const { return isListening() ? port_ : 0; }

private:
    std::optional<std::string> bindAndListen(uint16_t port, const QHostAddress& address);
    std::optional<std::string> listenOnHeld();
    void watch();
    void stopWatching();
    void acceptWaiting();
    // Accepting stops for kRetryMs after accept(2) failed with `error`.
    void pause(int error);
    void goOn();

    Arrived arrived_;
    std::ostream& diagnostics_;
    // Since the pause was said, until accepting goes on.
    bool paused_ = false;
    // Listening or held; -1 otherwise.
    int descriptor_ = -1;
    // As asked: port 0 stays 0 here, port_ is what the system chose.
    QHostAddress address_;
    uint16_t askedPort_ = 0;
    uint16_t port_ = 0;
    int backlog_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    QObject context_;
};

// A Qt socket for an accepted descriptor, with `parent` as its owner; null,
// and the descriptor closed, when Qt cannot take it.
QTcpSocket* adoptAccepted(int descriptor, QObject* parent = nullptr);

}  // namespace velmora::net
