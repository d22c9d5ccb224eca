#pragma once

// Drives the built velmora executable from outside: starts and stops it, talks
// to it over TCP, and reads back the bus lines it traced.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::e2e {

using std::chrono::milliseconds;

// The executable under test: $VELMORA_EXECUTABLE, else the one this build made.
std::string velmoraPath();

// A TCP port that was free on 127.0.0.1 a moment ago.
std::uint16_t freeTcpPort();

// A listener of our own on 127.0.0.1:port, to make the port busy for as long
// as it lives. It reuses the address as the server does; two listeners never
// share it.
class PortBlocker {
public:
    explicit PortBlocker(std::uint16_t port);
    ~PortBlocker();
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

// A private scratch directory, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where a server's stderr goes: a file, or a pipe that nobody reads (a
// paused terminal, a stalled log reader) until stderrText() takes what it
// holds; that pipe may be full of empty lines already when the server starts.
enum class StderrTo { File, UnreadPipe, FullPipe };

// One run of the executable with the given arguments; stdout and stderr go to
// files in a scratch directory. The destructor ends a process still running.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args);
    // The same with `environment` ("NAME=value" each) added to this process's
    // own, another program in place of velmoraPath(), and stderr where told.
    ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::string& program = velmoraPath(), StderrTo stderrTo = StderrTo::File);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }

    // True once the kernel lists a listening socket on the port; false if the
    // process ended or the time ran out first.
    bool waitListening(std::uint16_t port, milliseconds timeout);
    // The exit status once the process has ended, -1 if a signal ended it;
    // nothing if it still runs after the timeout.
    std::optional<int> waitExit(milliseconds timeout);
    // SIGTERM, then the exit status as waitExit gives it (SIGKILL after the
    // timeout, which gives nothing).
    std::optional<int> terminate(milliseconds timeout);

    // All it wrote to stderr so far; from a pipe, what it held until now.
    std::string stderrText() const;
    // True once stderr holds a whole line from `start` on (the program
    // writes some lines in pieces); false if the time ran out first.
    bool saidLineWithin(const std::string& start, milliseconds timeout) const;

private:
    ScratchDir scratch_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    // The read end of an unread stderr pipe, and what was read from it.
    int stderrPipe_ = -1;
    mutable std::string piped_;
};

// A blocking TCP client (numeric IPv4 or IPv6 address) with a read buffer.
class TcpClient {
public:
    // Connects, retrying while the port refuses (the server may be between
    // two clients) until the patience runs out; throws then.
    static TcpClient connectTo(const std::string& ip, std::uint16_t port, milliseconds patience);
    // The same, with the socket made inside the named network namespace.
    static TcpClient connectFromNamespace(const std::string& netns, const std::string& ip, std::uint16_t port,
                                          milliseconds patience);
    // The same from `source`, one of this machine's own addresses.
    static TcpClient connectFrom(const std::string& source, const std::string& ip, std::uint16_t port,
                                 milliseconds patience);
    // One attempt; nothing if the connection is refused.
    static std::optional<TcpClient> tryConnect(const std::string& ip, std::uint16_t port);
    // The same, with the socket made inside the named network namespace.
    static std::optional<TcpClient> tryConnectFromNamespace(const std::string& netns, const std::string& ip,
                                                            std::uint16_t port);

    TcpClient(TcpClient&& other) noexcept;
    TcpClient& operator=(TcpClient&& other) noexcept;
    ~TcpClient();

    void send(std::string_view bytes);
    // Everything received up to and including the first `needle`; what came
    // if it did not come within the timeout. Later bytes stay buffered.
    std::string readUntil(std::string_view needle, milliseconds timeout);
    // Exactly `count` bytes, or fewer if the timeout ran out or the peer closed.
    std::string readCount(std::size_t count, milliseconds timeout);
    // Everything that arrives within the time (and what was buffered).
    std::string readFor(milliseconds duration);
    // True if the peer closed (or reset) within the timeout; what arrived
    // before goes to `received`.
    bool waitClosed(milliseconds timeout, std::string* received = nullptr);
    void close();
    // Ends the connection with a reset (RST) instead of an orderly close.
    void reset();

private:
    explicit TcpClient(int fd) : fd_(fd) {}
    // Waits up to `timeout` for bytes; false on timeout or close.
    bool fill(milliseconds timeout);

    int fd_ = -1;
    bool peerClosed_ = false;
    std::string buffer_;
};

// Runs a shell command; its exit status, stdout into `out` when given.
int runCommand(const std::string& command, std::string* out = nullptr);
bool commandExists(const std::string& name);

// One bus transfer as sigrok's I2C decoder reports it: 8-bit address (R/W bit
// included) and the data bytes after it.
struct I2cTransfer {
    int address = 0;
    std::vector<int> data;
    bool isWrite() const { return (address & 1) == 0; }
};

// Decodes a VCD trace (wires scl, sda) with sigrok-cli.
std::vector<I2cTransfer> decodeTrace(const std::filesystem::path& vcd);

}  // namespace velmora::e2e
