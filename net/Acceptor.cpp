#include "net/Acceptor.h"

#include "net/QtErrorText.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

namespace velmora::net {

namespace {

// At most this many accepts per wake-up, so that a flood of connections
// leaves the event loop to the rest of the program in between.
constexpr int kAcceptsPerWake = 64;

// An error that belongs to one connection, not to the listener: that one is
// gone, the next may be fine (accept(2) passes pending network errors on).
bool oneConnectionFailed(int error) {
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EINTR: return true;
    default: return false;
    }
}

// Why accepting pauses, and what to do about it.
std::string pauseReason(int error) {
    const std::string words = std::strerror(error);
    switch (error) {
    case EMFILE:
        return "this process has no file descriptor left (" + words +
               "); raise its limit: LimitNOFILE= in its systemd unit, or ulimit -n in the shell that starts it";
    case ENFILE:
        return "the system has no file descriptor left (" + words +
               "); raise fs.file-max (sysctl) or end programs that hold many";
    case ENOBUFS:
    case ENOMEM: return "out of memory for sockets (" + words + "); free memory or end other programs";
    default: return "the listening socket failed (" + words + "); restart velmora if it goes on";
    }
}

}  // namespace

Acceptor::Acceptor(Arrived arrived, std::ostream& diagnostics)
    : arrived_(std::move(arrived)), diagnostics_(diagnostics) {
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, &context_, [this] {
        if (notifier_) {
            notifier_->setEnabled(true);
            acceptWaiting();
        }
    });
}

Acceptor::~Acceptor() { close(); }

std::optional<std::string> Acceptor::listen(uint16_t port, const QHostAddress& address) {
    if (isListening()) {
        return std::string("already listening");
    }
    if (isHolding()) {
        if (port == askedPort_ && address == address_) {
            return listenOnHeld();
        }
        close();
    }
    return bindAndListen(port, address);
}

std::optional<std::string> Acceptor::bindAndListen(uint16_t port, const QHostAddress& address) {
    // Qt binds as the rest of the program does (dual stack, address reuse)
    // and words its errors; we keep a duplicate of its socket and let Qt's go.
    QTcpServer server;
    if (!server.listen(address, port)) {
        // Qt's "The address is protected" hides that it is about privilege.
        if (server.serverError() == QAbstractSocket::SocketAccessError) {
            return std::string(kNotPermitted);
        }
        return qtErrorText(server.errorString());
    }
    const int descriptor = ::fcntl(static_cast<int>(server.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        return std::string("cannot keep the listening socket: ") + std::strerror(errno);
    }
    address_ = address;
    askedPort_ = port;
    port_ = server.serverPort();
    backlog_ = server.listenBacklogSize();
    server.close();
    // The duplicate shares the open file, O_NONBLOCK included.
    descriptor_ = descriptor;
    watch();
    return std::nullopt;
}

std::optional<std::string> Acceptor::listenOnHeld() {
    // With address reuse back on, our own connections left in TIME_WAIT on
    // the port do not stand in the way; nothing else can hold it meanwhile.
    const int on = 1;
    if (::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::listen(descriptor_, backlog_) != 0) {
        const std::string why = std::strerror(errno);
        close();
        return "cannot listen again on the port held: " + why;
    }
    watch();
    return std::nullopt;
}

void Acceptor::hold() {
    if (!isListening()) {
        return;
    }
    stopWatching();
    // Dissolving a listening socket's association ends the listening and
    // resets the connections in its backlog; a port bound by number stays
    // bound, one the system chose goes with it and is bound again by number
    // (EINVAL: still bound), while address reuse still lets it beside the
    // connection being served.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        ::connect(descriptor_, &unspecified, sizeof unspecified) != 0 ||
        (::bind(descriptor_, reinterpret_cast<sockaddr*>(&bound), length) != 0 && errno != EINVAL)) {
        close();  // the next listen binds anew, or says why not
        return;
    }
    // Without address reuse nothing else may bind beside it.
    const int off = 0;
    if (::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) != 0) {
        close();
    }
}

void Acceptor::close() {
    stopWatching();
    // The port is let go: a pause there has nothing left to go on.
    paused_ = false;
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void Acceptor::watch() {
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] { acceptWaiting(); });
}

void Acceptor::stopWatching() {
    retry_.stop();
    // This may come from inside the notifier's own signal.
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
}

void Acceptor::acceptWaiting() {
    for (int i = 0; i < kAcceptsPerWake && isListening(); ++i) {
        const int accepted = ::accept4(descriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0) {
            goOn();
            arrived_(accepted);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            goOn();
            return;
        }
        if (oneConnectionFailed(errno)) {
            continue;
        }
        pause(errno);
        return;
    }
}

void Acceptor::pause(int error) {
    // Out of descriptors or memory (or a listener gone wrong): the
    // connections wait in the backlog until we try again.
    notifier_->setEnabled(false);
    retry_.start(kRetryMs);
    if (paused_) {
        return;
    }
    paused_ = true;
    diagnostics_ << "accepting connections on TCP port " << port_ << " paused: " << pauseReason(error)
                 << "; the connections wait, and accepting is tried again every " << kRetryMs / 1000 << " s\n"
                 << std::flush;
}

void Acceptor::goOn() {
    if (paused_) {
        paused_ = false;
        diagnostics_ << "accepting connections on TCP port " << port_ << " again\n" << std::flush;
    }
}

QTcpSocket* adoptAccepted(int descriptor, QObject* parent) {
    auto* socket = new QTcpSocket(parent);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return nullptr;
    }
    return socket;
}

}  // namespace velmora::net
