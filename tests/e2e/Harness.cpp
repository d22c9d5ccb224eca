/*
 * Runs the server as a real child process and talks to it over real TCP connections. ServerProcess
 * starts the program with its output going to a scratch directory or a pipe, watches the kernel's
 * socket tables until the port is listening, and reaps the process at the end. TcpClient connects,
 * if asked from a given source address or network namespace, and collects what arrives in one
 * buffer from which its read methods cut their results. Waits run against deadlines on the steady
 * clock, so a change of the system time does not affect them. The last functions run shell
 * commands and decode a recorded I2C trace.
 */
#include "tests/e2e/Harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace velmora::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Reports the current errno, so code that learns of its error in another way, as connectOnce does,
// stores it in errno first.
[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A numeric IPv4 or IPv6 address and a port.
struct Endpoint {
    // Has room for either family; length is the size of the one in use, which bind and connect
    // must be given.
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Endpoint endpoint(const std::string& ip, std::uint16_t port) {
    Endpoint result;
    // Two views of the same zeroed storage; the one whose parse succeeds fills in the rest. Names
    // are not looked up, so "localhost" throws.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        result.length = sizeof *v4;
    } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        result.length = sizeof *v6;
    } else {
        throw std::invalid_argument("not a numeric IP address: " + ip);
    }
    return result;
}

int newTcpSocket(int family = AF_INET) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throwErrno("socket");
    // Sends small chunks at once instead of holding them back until earlier data is acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Socket made in the namespace `netnsFd`; it stays there after we switch back.
int newTcpSocketIn(int netnsFd, int family) {
    // setns moves the calling thread, so a descriptor of the present namespace is kept as the way
    // back.
    int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) throwErrno("open /proc/self/ns/net");
    if (::setns(netnsFd, CLONE_NEWNET) != 0) {
        ::close(home);
        throwErrno("setns into the test namespace");
    }
    int fd = -1;
    // A failure to make the socket must not leave the thread in the test namespace, so it is moved
    // back before the exception goes on.
    try {
        fd = newTcpSocket(family);
    } catch (...) {
        ::setns(home, CLONE_NEWNET);
        ::close(home);
        throw;
    }
    if (::setns(home, CLONE_NEWNET) != 0) {
        // Staying in the test namespace would misroute every later socket.
        std::perror("setns back to our own namespace");
        std::abort();
    }
    ::close(home);
    return fd;
}

// Connects `fd`; false if refused (the fd is then unusable), throws otherwise.
bool connectOnce(int fd, const Endpoint& to, milliseconds timeout) {
    // Nonblocking, so that the timeout and not the kernel limits the wait. The old flags are put
    // back on success only; after a refusal or an exception the callers close the descriptor.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, to.address(), to.length);
    if (rc != 0 && errno != EINPROGRESS) {
        if (errno == ECONNREFUSED) return false;
        throwErrno("connect");
    }
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
            errno = ETIMEDOUT;
            throwErrno("connect");
        }
        // Writable only means that the attempt is over. Whether it worked is in SO_ERROR.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == ECONNREFUSED) return false;
        if (error != 0) {
            errno = error;
            throwErrno("connect");
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return true;
}

// Tries again while the connection is refused, so that a client may start before the server
// listens; any other error ends it at once. A refused socket cannot be used again, hence a new one
// from makeSocket for each try. At least one try is made, even with no patience. The patience also
// limits each single try, so the whole call can take about twice as long.
template <typename MakeSocket>
int connectPatiently(MakeSocket makeSocket, const std::string& ip, std::uint16_t port, milliseconds patience) {
    const Endpoint to = endpoint(ip, port);
    const auto deadline = Clock::now() + patience;
    for (;;) {
        int fd = makeSocket(to.family());
        try {
            if (connectOnce(fd, to, patience)) return fd;
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        if (Clock::now() >= deadline)
            throw std::runtime_error("connection to " + ip + ":" + std::to_string(port) + " refused for " +
                                     std::to_string(patience.count()) + " ms");
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Searches a table in the format of /proc/net/tcp, where the port is in hex after the colon and
// state 0A means listening: port 8080 shows as 1F90. A table that cannot be opened counts as not
// listing the port.
bool listedAsListening(const char* table, std::uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        if (state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
    return false;
}

// A process ended by a signal has no exit code; -1 cannot be mistaken for one, as those run from 0
// to 255.
int decodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string velmoraPath() {
    // The environment wins over the path built in at compile time. A variable that is set but
    // empty counts as not set.
    if (const char* fromEnv = std::getenv("VELMORA_EXECUTABLE"); fromEnv && *fromEnv) return fromEnv;
    return VELMORA_EXECUTABLE;
}

// Free on every address, IPv4 and IPv6, as the server binds it: a port free
// on 127.0.0.1 alone may be taken on another of this machine's addresses.
std::uint16_t freeTcpPort() {
    int fd = newTcpSocket(AF_INET6);
    // Switched off so that the one bind covers IPv4 as well as IPv6.
    int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // The port stays zero, which asks the kernel to choose one; getsockname reads the choice back
    // below.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throwErrno("bind [::]:0");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin6_port);
}

PortBlocker::PortBlocker(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;
    // Lets the bind succeed while old connections on this port are still in TIME_WAIT.
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
}

PortBlocker::~PortBlocker() {
    if (fd_ >= 0) ::close(fd_);
}

ScratchDir::ScratchDir() {
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a writable
    // string, and path_ is set from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throwErrno("mkdtemp");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error code version of remove_all is used because a destructor must not throw over a
    // leftover file.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ServerProcess::ServerProcess(const std::vector<std::string>& args) : ServerProcess(args, {}) {}

// The paths, argv and envp are built before the fork, so the child has nothing to allocate and
// makes only system calls until execve. The arrays hold pointers into the arguments and environ,
// not copies of the text.
ServerProcess::ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                             const std::string& program, StderrTo stderrTo) {
    // The added entries first: getenv takes the first of a name.
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    const std::string out = (scratch_.path() / "stdout").string();
    const std::string err = (scratch_.path() / "stderr").string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (stderrTo != StderrTo::File) {
        // Close-on-exec keeps the pipe's own descriptors out of the new program. The copy that
        // dup2 puts on descriptor 2 does not inherit that flag and stays open.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throwErrno("pipe2");
        if (stderrTo == StderrTo::FullPipe) {
            // Filled without waiting, then blocking again as a shell's pipe is.
            ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
            // Up to 4096 bytes, PIPE_BUF on Linux, a write to a pipe is all or nothing. The loop
            // ends when a chunk no longer fits and write returns -1 instead of waiting.
            const std::string emptyLines(4096, '\n');
            while (::write(pipeEnds[1], emptyLines.data(), emptyLines.size()) > 0) {}
            ::fcntl(pipeEnds[1], F_SETFL, 0);
        }
    }

    pid_ = ::fork();
    if (pid_ < 0) throwErrno("fork");
    if (pid_ == 0) {
        int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errFd = pipeEnds[1] >= 0 ? pipeEnds[1] : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nullFd = ::open("/dev/null", O_RDONLY);
        // _exit skips the exit handlers and stdio buffers the child copied from the test, which
        // would otherwise run or be written twice. Status 126 means that a file could not be
        // opened, 127 that execve failed; waitExit returns either like any exit code.
        if (outFd < 0 || errFd < 0 || nullFd < 0) ::_exit(126);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // Only these three, wherever the test runs: what ctest or a shell
        // left open would change the server's descriptor table.
        ::close_range(3, ~0U, 0);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent gives up its copy of the write end, so that the pipe reports its end once the
    // child's side has closed its own.
    if (pipeEnds[1] >= 0) {
        ::close(pipeEnds[1]);
        // Kept open and unread, so that the writer finds it full, not gone.
        stderrPipe_ = pipeEnds[0];
    }
}

ServerProcess::~ServerProcess() {
    // A server still running gets three seconds to end by itself before it is killed, and is
    // reaped either way, so no process outlives its test.
    if (!exitStatus_) terminate(milliseconds(3000));
    if (stderrPipe_ >= 0) ::close(stderrPipe_);
}

// Waits until the text has been written and a newline follows it, so a line caught half written
// does not count. The text may begin anywhere in a line, and only its first occurrence is looked
// at. The output is checked at least once, even with a timeout of zero.
bool ServerProcess::saidLineWithin(const std::string& start, milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::string text = stderrText();
        const std::size_t at = text.find(start);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// Asks the kernel's tables instead of connecting, so the server sees no extra client. Both tables
// are read because a socket is listed under its own family, even if it takes IPv4 connections
// through IPv6. A server that exits ends the wait early with false.
bool ServerProcess::waitListening(std::uint16_t port, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (listedAsListening("/proc/net/tcp6", port) || listedAsListening("/proc/net/tcp", port)) return true;
        if (waitExit(milliseconds(0))) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

// A child can be reaped only once, so its status is kept in exitStatus_ and later calls answer
// from there. A timeout of zero takes a single look, and an empty result means that it is still
// running.
std::optional<int> ServerProcess::waitExit(milliseconds timeout) {
    if (exitStatus_) return exitStatus_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitStatus_ = decodeStatus(status);
            return exitStatus_;
        }
        if (done < 0) throwErrno("waitpid");
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

// Returns the exit status if the process ends within the timeout after SIGTERM. An empty result
// means that it had to be killed.
std::optional<int> ServerProcess::terminate(milliseconds timeout) {
    if (exitStatus_) return exitStatus_;
    ::kill(pid_, SIGTERM);
    if (auto status = waitExit(timeout)) return status;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait needs no time limit. Storing -1 then keeps later
    // calls from signalling or waiting for a pid that may by now belong to another process.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitStatus_ = -1;
    return std::nullopt;
}

// Returns all output so far on each call. The file is read again from its beginning, but what is
// read from a pipe is gone from it, so that text is collected in piped_. For a pipe that was
// filled beforehand, the first call also takes out the filler and thereby makes room for the
// writer.
std::string ServerProcess::stderrText() const {
    if (stderrPipe_ >= 0) {
        pollfd ready{stderrPipe_, POLLIN, 0};
        char chunk[4096];
        // A poll that does not wait comes before each read, because reading an empty pipe would
        // block for as long as the server stays silent.
        while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = ::read(stderrPipe_, chunk, sizeof chunk);
            if (got <= 0) break;
            piped_.append(chunk, static_cast<std::size_t>(got));
        }
        return piped_;
    }
    std::ifstream in(scratch_.path() / "stderr", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TcpClient TcpClient::connectTo(const std::string& ip, std::uint16_t port, milliseconds patience) {
    return TcpClient(connectPatiently([](int family) { return newTcpSocket(family); }, ip, port, patience));
}

TcpClient TcpClient::connectFrom(const std::string& source, const std::string& ip, std::uint16_t port,
                                 milliseconds patience) {
    // Port 0 leaves the local port to the kernel. The source must be of the same family as ip,
    // since the socket is made for the family of the destination.
    const Endpoint from = endpoint(source, 0);
    return TcpClient(connectPatiently(
        [&from](int family) {
            int fd = newTcpSocket(family);
            if (::bind(fd, from.address(), from.length) != 0) {
                ::close(fd);
                throwErrno("bind the source address");
            }
            return fd;
        },
        ip, port, patience));
}

TcpClient TcpClient::connectFromNamespace(const std::string& netns, const std::string& ip, std::uint16_t port,
                                          milliseconds patience) {
    // Namespaces made with "ip netns add" appear by name in this directory.
    const std::string path = "/run/netns/" + netns;
    int nsFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) throwErrno("open " + path);
    try {
        // Each try makes its socket in the namespace, so nsFd stays open until the last one is
        // over. The connected socket no longer needs it.
        int fd = connectPatiently([nsFd](int family) { return newTcpSocketIn(nsFd, family); }, ip, port, patience);
        ::close(nsFd);
        return TcpClient(fd);
    } catch (...) {
        ::close(nsFd);
        throw;
    }
}

namespace {

// Makes one attempt of at most two seconds. A refusal gives an empty result, while a timeout or
// another error throws, so a test can tell a closed port from a silent one.
template <typename MakeSocket>
std::optional<int> connectOnceOrRefused(MakeSocket makeSocket, const std::string& ip, std::uint16_t port) {
    const Endpoint to = endpoint(ip, port);
    int fd = makeSocket(to.family());
    try {
        if (connectOnce(fd, to, milliseconds(2000))) return fd;
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return std::nullopt;
}

}  // namespace

std::optional<TcpClient> TcpClient::tryConnect(const std::string& ip, std::uint16_t port) {
    const auto fd = connectOnceOrRefused([](int family) { return newTcpSocket(family); }, ip, port);
    if (!fd) return std::nullopt;
    return TcpClient(*fd);
}

std::optional<TcpClient> TcpClient::tryConnectFromNamespace(const std::string& netns, const std::string& ip,
                                                            std::uint16_t port) {
    const std::string path = "/run/netns/" + netns;
    int nsFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) throwErrno("open " + path);
    std::optional<int> fd;
    try {
        fd = connectOnceOrRefused([nsFd](int family) { return newTcpSocketIn(nsFd, family); }, ip, port);
    } catch (...) {
        ::close(nsFd);
        throw;
    }
    ::close(nsFd);
    if (!fd) return std::nullopt;
    return TcpClient(*fd);
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
TcpClient::TcpClient(TcpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peerClosed_(other.peerClosed_), buffer_(std::move(other.buffer_)) {}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
    if (this != &other) {
        // The connection held so far is closed first, or its descriptor would be lost. The check
        // above keeps a move onto itself from closing the connection it should keep.
        close();
        fd_ = std::exchange(other.fd_, -1);
        peerClosed_ = other.peerClosed_;
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

TcpClient::~TcpClient() { close(); }

void TcpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 stored, a second close or the destructor does nothing.
    fd_ = -1;
}

void TcpClient::reset() {
    if (fd_ >= 0) {
        // Lingering switched on with a time of zero makes close discard unsent data and send a
        // reset, so the server sees an error and not an orderly end.
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
}

void TcpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, so the loop goes on with the rest.
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the whole test program.
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throwErrno("send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Waits for one chunk and appends it to the buffer. False can mean that nothing came in time or
// that the connection is over; peerClosed_ tells the two apart, and once it is set no further read
// is tried.
bool TcpClient::fill(milliseconds timeout) {
    if (peerClosed_ || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
        peerClosed_ = true;  // orderly close or reset
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Returns the text up to and including needle and keeps the rest for the next read: with "ab-->cd"
// in the buffer and "-->" as needle, it returns "ab-->" and leaves "cd". When time runs out or the
// peer closes, it returns whatever is there, so the caller has to check that needle was found.
std::string TcpClient::readUntil(std::string_view needle, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto at = buffer_.find(needle); at != std::string::npos) {
            std::string head = buffer_.substr(0, at + needle.size());
            buffer_.erase(0, at + needle.size());
            return head;
        }
        // Cut to whole milliseconds, so less than one millisecond left counts as none.
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || (!fill(left) && (peerClosed_ || Clock::now() >= deadline)))
            return std::exchange(buffer_, {});
    }
}

// Returns exactly count bytes if they arrive in time and leaves any beyond them in the buffer. A
// shorter result means that time ran out or the peer closed.
std::string TcpClient::readCount(std::size_t count, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (buffer_.size() < count) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || (!fill(left) && (peerClosed_ || Clock::now() >= deadline))) break;
    }
    std::string head = buffer_.substr(0, std::min(count, buffer_.size()));
    buffer_.erase(0, head.size());
    return head;
}

// Collects for the full duration even when data is already there, and stops early only if the peer
// closes. This suits a check that nothing more arrives.
std::string TcpClient::readFor(milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        if (!fill(left) && peerClosed_) break;
    }
    return std::exchange(buffer_, {});
}

// Keeps reading while it waits, since the end of the connection only shows after the data before
// it has been read. That data goes to received if given; otherwise it stays in the buffer for a
// later read.
bool TcpClient::waitClosed(milliseconds timeout, std::string* received) {
    const auto deadline = Clock::now() + timeout;
    while (!peerClosed_) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        fill(left);
    }
    if (received) *received = std::exchange(buffer_, {});
    return peerClosed_;
}

int runCommand(const std::string& command, std::string* out) {
    // The command goes through the shell and only its standard output is captured, so a caller who
    // wants the errors too adds 2>&1.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throwErrno("popen " + command);
    std::string text;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, got);
    // Called after the output has been read to its end, so that the command is not cut off while
    // still writing.
    int status = ::pclose(pipe);
    if (out) *out = std::move(text);
    return decodeStatus(status);
}

bool commandExists(const std::string& name) { return runCommand("command -v " + name + " >/dev/null 2>&1") == 0; }

// Turns a recorded trace into transfers by having sigrok-cli decode the two bus lines and reading
// its text output. With the unshifted format the address keeps the read/write bit as its lowest
// bit: device 0x20 appears as 0x40 for a write and 0x41 for a read.
std::vector<I2cTransfer> decodeTrace(const std::filesystem::path& vcd) {
    std::string text;
    const std::string command = "sigrok-cli -I vcd:compress=100000 -i '" + vcd.string() +
                                "' -P i2c:scl=scl:sda=sda:address_format=unshifted -A i2c=addr-data 2>&1";
    if (int status = runCommand(command, &text); status != 0)
        throw std::runtime_error("sigrok-cli failed (" + std::to_string(status) + "): " + text);

    static const std::regex line(R"((Address|Data) (?:write|read): ([0-9A-Fa-f]{2}))");
    std::vector<I2cTransfer> transfers;
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);) {
        std::smatch match;
        if (!std::regex_search(each, match, line)) continue;
        const int value = std::stoi(match[2].str(), nullptr, 16);
        // An address opens a new transfer and the data bytes after it are added to that one:
        // address 40, then data 12 and FF, give {0x40, {0x12, 0xFF}}. Data before the first
        // address has no transfer to go to and is dropped.
        if (match[1] == "Address") {
            transfers.push_back({value, {}});
        } else if (!transfers.empty()) {
            transfers.back().data.push_back(value);
        }
    }
    return transfers;
}

}  // namespace velmora::e2e
