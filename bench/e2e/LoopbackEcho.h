#pragma once

// A child process that echoes every byte back over TCP on 127.0.0.1: the
// round trip between two processes that the server's latency is judged by.

#include <sys/types.h>

#include <chrono>

namespace velmora::e2e {

class LoopbackEcho {
public:
    LoopbackEcho();
    ~LoopbackEcho();
    LoopbackEcho(const LoopbackEcho&) = delete;
    LoopbackEcho& operator=(const LoopbackEcho&) = delete;

    // One byte there and back.
    std::chrono::nanoseconds roundTrip();

private:
    pid_t child_ = -1;
    int fd_ = -1;
};

}  // namespace velmora::e2e
