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

namespace velmora::net {

namespace {

// At most this many accepts per wake-up, so that a flood of connections
// leaves the event loop to the rest of the program in between.
constexpr int kAcceptsPerWake = 64;

// An error that belongs to one connection, not to the listener: that one is
// gone, the next may be fine (accept(2) passes pending network errors on).
bool oneConnectionFailed(int error)
{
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
    case EINTR:
        return true;
    default:
        return false;
    }
}

}  // namespace

Acceptor::Acceptor(Arrived arrived) : arrived_(std::move(arrived))
{
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, &context_, [this] {
        if (notifier_) {
            notifier_->setEnabled(true);
            acceptWaiting();
        }
    });
}

Acceptor::~Acceptor()
{
    close();
}

std::optional<std::string> Acceptor::listen(uint16_t port, const QHostAddress& address)
{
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

std::optional<std::string> Acceptor::bindAndListen(uint16_t port, const QHostAddress& address)
{
    // Qt binds as the rest of the program does (dual stack, address reuse)
    // and words its errors; we keep a duplicate of its socket and let Qt's go.
    QTcpServer server;
    if (!server.listen(address, port)) {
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

std::optional<std::string> Acceptor::listenOnHeld()
{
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

void Acceptor::hold()
{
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

void Acceptor::close()
{
    stopWatching();
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void Acceptor::watch()
{
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] { acceptWaiting(); });
}

void Acceptor::stopWatching()
{
    retry_.stop();
    // This may come from inside the notifier's own signal.
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
}

void Acceptor::acceptWaiting()
{
    for (int i = 0; i < kAcceptsPerWake && isListening(); ++i) {
        const int accepted = ::accept4(descriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0) {
            arrived_(accepted);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        }
        if (oneConnectionFailed(errno)) {
            continue;
        }
        // Out of descriptors or memory (or a listener gone wrong): the
        // connections wait in the backlog until we try again.
        notifier_->setEnabled(false);
        retry_.start(kRetryMs);
        return;
    }
}

QTcpSocket* adoptAccepted(int descriptor, QObject* parent)
{
    auto* socket = new QTcpSocket(parent);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return nullptr;
    }
    return socket;
}

}  // namespace velmora::net
