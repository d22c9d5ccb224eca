/*
 * Reads a whole file through one descriptor: it opens the path, checks the type of what was
 * opened, then gathers the text in blocks up to the limit. Failures are returned, not thrown:
 * error is then set and text is empty.
 */
#include "mqtt/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::mqtt {

namespace {

// What a file that is not a regular one is, for the line that refuses it.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe (FIFO)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no regular file";
}

// Closes the descriptor however the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// True for 0640, false for 0600, and false too when the open failed, since mode is then still 0.
bool InputFile::othersMayRead() const { return (mode & (S_IRGRP | S_IROTH)) != 0; }

InputFile readInputFile(const std::string& path, std::size_t largest) {
    InputFile file;
    // Non-blocking, so that opening a named pipe with no writer returns at once.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        file.error = std::string("cannot be read: ") + std::strerror(errno);
        return file;
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the type checked is that of the very file read
    // below, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0) {
        file.error = std::string("cannot be read: ") + std::strerror(errno);
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.error = std::string("is ") + kindOf(status.st_mode) + ", not a file";
        return file;
    }
    // Drops the file type bits: 0100640 becomes 0640.
    file.mode = status.st_mode & 07777;
    char buffer[4096];
    // At exactly the limit one more read must find the end. With largest 4096, a file of 4096
    // bytes passes, while one of 4097 leaves the loop and is refused.
    while (file.text.size() <= largest) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            file.error = std::string("cannot be read: ") + std::strerror(errno);
            file.text.clear();
            return file;
        }
        if (got == 0) {
            return file;
        }
        file.text.append(buffer, static_cast<std::size_t>(got));
    }
    file.error = "is larger than " + std::to_string(largest) + " bytes";
    file.text.clear();
    return file;
}

}  // namespace velmora::mqtt
