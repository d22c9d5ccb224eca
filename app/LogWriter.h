#pragma once

#include <QSocketNotifier>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::app {

// Writes lines to a descriptor (stderr) without ever waiting for it. What the
// descriptor does not take at once waits, kMostPending bytes at most, and goes
// as soon as it takes more (a QSocketNotifier once the application object
// exists; before that, with the next line). While that is full, lines are
// left out whole and counted, and once everything that waited has gone one
// line says how many. Each line is `prefix`, the line and a newline, in the
// order given.
//
// How it writes depends on what the descriptor is:
//  - a socket (journald's stream under systemd): send(2) with MSG_DONTWAIT
//    and MSG_NOSIGNAL;
//  - a regular file: write(2) as it is, as a file never keeps a writer
//    waiting; reopening it would start at offset 0;
//  - anything else (a pipe, a FIFO, a terminal): a non-blocking open file of
//    its own through /proc/self/fd, so that the open file the shell or the
//    terminal shares with us never turns non-blocking; where that cannot be
//    opened, only when poll(2) says it takes more, kPollWriteBytes at a time.
// A reader that went away (EPIPE) raises no SIGPIPE here.
class LogWriter {
public:
    static constexpr std::size_t kMostPending = 64 * 1024;
    static constexpr std::size_t kPollWriteBytes = 512;
    static constexpr std::chrono::milliseconds kPatienceAtEnd{250};

    LogWriter(int descriptor, std::string prefix);
    // As finish().
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void write(std::string_view line);
    // What waits goes out within `patience`, or is given up: at the end, and
    // right before the program leaves without its destructors (std::_Exit).
    void finish(std::chrono::milliseconds patience = kPatienceAtEnd);

    std::size_t pendingBytes() const { return pending_.size(); }

private:
    enum class Way { Send, Write, NonBlocking, PollFirst };
    enum class Flushed { All, Waiting, Failed };

    // The bytes the descriptor took; 0 when it takes none now, -1 when it failed.
    ssize_t put(const char* bytes, std::size_t count);
    Flushed flush();
    void watch(bool writable);
    bool watching() const { return notifier_ && notifier_->isEnabled(); }
    void append(std::string_view line);

    int descriptor_ = -1;
    int own_ = -1;  // our own open file of it, or -1
    Way way_ = Way::Write;
    std::string prefix_;
    std::string pending_;
    std::size_t lost_ = 0;  // left out and not yet said
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velmora::app
