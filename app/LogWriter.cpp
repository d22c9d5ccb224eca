/*
 * Queues log lines in one buffer and drains it without blocking. The constructor picks a way of
 * writing from the kind of descriptor, put() hides the differences behind three outcomes (bytes
 * taken, none now, failed), and flush() loops on it. When the descriptor is full, flush() turns on
 * the notifier, whose signal calls flush() again; when it failed or all is out, the notifier is
 * off.
 */
#include "app/LogWriter.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace velmora::app {

namespace {

// write(2) where a reader that went away gives EPIPE and no SIGPIPE: the
// signal is blocked meanwhile and one that this write raised is taken back.
ssize_t writeWithoutSigpipe(int descriptor, const char* bytes, std::size_t count) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigset_t waiting;
    sigpending(&waiting);
    // A SIGPIPE already pending belongs to someone else, so it is left in place: only one that was
    // not there before the write is taken back below.
    const bool waitedBefore = sigismember(&waiting, SIGPIPE) == 1;
    const ssize_t written = ::write(descriptor, bytes, count);
    const int error = errno;
    if (written < 0 && error == EPIPE && !waitedBefore) {
        const timespec noWait{};
        sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Restoring the signal mask may change errno, and put() still has to read the write's own
    // error.
    errno = error;
    return written;
}

std::string lostLine(std::size_t lost) {
    return std::to_string(lost) + (lost == 1 ? " line" : " lines") +
           " of this log left out: stderr took no more for a while (is the terminal paused, or the log's reader "
           "stalled?)";
}

}  // namespace

LogWriter::LogWriter(int descriptor, std::string prefix) : descriptor_(descriptor), prefix_(std::move(prefix)) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode)) {
        way_ = Way::Write;
    } else if (S_ISSOCK(status.st_mode)) {
        way_ = Way::Send;
    } else {
        const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
        // Opening the /proc path makes a new open file description, so O_NONBLOCK here does not
        // reach the one shared through the original descriptor.
        own_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own_ >= 0) {
            way_ = Way::NonBlocking;
            descriptor_ = own_;
        } else {
            way_ = Way::PollFirst;
        }
    }
}

LogWriter::~LogWriter() {
    finish();
    // The notifier watches own_, so it goes before that descriptor is closed.
    notifier_.reset();
    if (own_ >= 0) {
        ::close(own_);
    }
}

void LogWriter::write(std::string_view line) {
    // Unwatched (no event loop yet, or the descriptor failed), each line tries again.
    if (!watching()) {
        flush();
    }
    // Once one line is lost, later ones are dropped too, even short ones that would fit, so that
    // the count stands exactly where the gap is. With 65430 bytes waiting, a prefix of 8 and a
    // line of 100 need 109 more, which passes 65536.
    if (lost_ > 0 || pending_.size() + prefix_.size() + line.size() + 1 > kMostPending) {
        ++lost_;
        return;
    }
    append(line);
    if (!watching()) {
        flush();
    }
}

void LogWriter::append(std::string_view line) {
    pending_ += prefix_;
    pending_ += line;
    pending_ += '\n';
}

ssize_t LogWriter::put(const char* bytes, std::size_t count) {
    ssize_t taken = -1;
    switch (way_) {
    case Way::Send: taken = ::send(descriptor_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL); break;
    case Way::Write: taken = ::write(descriptor_, bytes, count); break;
    case Way::NonBlocking: taken = writeWithoutSigpipe(descriptor_, bytes, count); break;
    case Way::PollFirst: {
        pollfd ready{descriptor_, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1) {
            return 0;
        }
        if ((ready.revents & POLLOUT) == 0) {
            return -1;  // POLLERR, POLLHUP: it takes nothing, ever
        }
        taken = writeWithoutSigpipe(descriptor_, bytes, std::min(count, kPollWriteBytes));
        break;
    }
    }
    if (taken >= 0) {
        return taken;
    }
    // An interrupted call counts as "none now", so the bytes stay queued and are tried again.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

LogWriter::Flushed LogWriter::flush() {
    for (;;) {
        while (!pending_.empty()) {
            const ssize_t taken = put(pending_.data(), pending_.size());
            if (taken <= 0) {
                // A failed descriptor is tried again with the next line, never watched:
                // a pipe whose reader went away would be "writable" all the time.
                watch(taken == 0);
                return taken == 0 ? Flushed::Waiting : Flushed::Failed;
            }
            // A partial write leaves the rest of its line at the front, ahead of anything newer.
            pending_.erase(0, static_cast<std::size_t>(taken));
        }
        if (lost_ == 0) {
            watch(false);
            return Flushed::All;
        }
        // The buffer is empty here, so the count follows the last line kept; the loop then sends
        // it like any other.
        append(lostLine(lost_));
        lost_ = 0;
    }
}

void LogWriter::watch(bool writable) {
    if (!writable) {
        if (notifier_) {
            notifier_->setEnabled(false);
        }
        return;
    }
    if (!notifier_) {
        // A QSocketNotifier needs the application's event loop; until there is one, write() does
        // the retrying.
        if (QCoreApplication::instance() == nullptr) {
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Write);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { flush(); });
    }
    notifier_->setEnabled(true);
}

void LogWriter::finish(std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + patience;
    while (flush() == Flushed::Waiting) {
        // The time left shrinks with each round, so a reader that takes a little at a time cannot
        // stretch the wait past the patience given.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd ready{descriptor_, POLLOUT, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1 || (ready.revents & POLLOUT) == 0) {
            break;
        }
    }
    pending_.clear();
    lost_ = 0;
    watch(false);
}

}  // namespace velmora::app
