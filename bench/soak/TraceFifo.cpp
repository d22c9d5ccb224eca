#include "bench/soak/TraceFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora::soak {

namespace {

// A start-up writes about 40 KB of trace; room for many keeps the server
// from waiting on us between two drains.
constexpr int kPipeBytes = 1 << 20;

}  // namespace

TraceFifo::TraceFifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path_.string());
    }
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path_.string());
    }
    // Smaller if the system allows less; the drains keep up either way.
    ::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
}

TraceFifo::~TraceFifo() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string TraceFifo::drain() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // 0: no writer (yet, or any more); EAGAIN: nothing written now.
        return bytes;
    }
}

}  // namespace velmora::soak
