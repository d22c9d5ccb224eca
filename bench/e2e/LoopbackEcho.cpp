/*
 * Measures how long one byte takes to a second process and back over loopback TCP. The constructor
 * binds and listens before it forks, so the parent can connect even if the child has not reached
 * accept yet. From then on the child returns each byte it receives until the connection ends. The
 * destructor therefore closes the socket first and only then waits for the child; the other way
 * round, both would wait forever.
 */
#include "bench/e2e/LoopbackEcho.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::e2e {

namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

LoopbackEcho::LoopbackEcho() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) throwErrno("socket");
    // The port stays 0, so the kernel picks a free one; getsockname writes it back into address,
    // which the parent later connects to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throwErrno("echo listener on 127.0.0.1");
    }

    child_ = ::fork();
    if (child_ < 0) throwErrno("fork");
    if (child_ == 0) {
        int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) ::_exit(1);
        noDelay(peer);
        char byte;
        while (::recv(peer, &byte, 1, 0) == 1) {
            if (::send(peer, &byte, 1, MSG_NOSIGNAL) != 1) break;
        }
        ::_exit(0);
    }

    // Opened after the fork, so the child holds no copy that would keep the connection open once
    // the parent closes its end.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(listener);
    if (!connected) throwErrno("connect to the echo");
    noDelay(fd_);
}

LoopbackEcho::~LoopbackEcho() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ > 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);  // the child ends when we close
    }
}

std::chrono::nanoseconds LoopbackEcho::roundTrip() {
    const char ping = 'p';
    char pong = 0;
    const auto start = std::chrono::steady_clock::now();
    if (::send(fd_, &ping, 1, MSG_NOSIGNAL) != 1 || ::recv(fd_, &pong, 1, MSG_WAITALL) != 1)
        throwErrno("echo round trip");
    return std::chrono::steady_clock::now() - start;
}

}  // namespace velmora::e2e
