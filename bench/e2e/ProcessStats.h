#pragma once

// What the kernel counts for another process, from /proc.

#include <sys/types.h>

#include <chrono>

namespace velmora::e2e {

// User plus system CPU time so far (/proc/PID/stat, clock-tick resolution).
std::chrono::nanoseconds cpuTime(pid_t pid);
// Time spent on a CPU so far (/proc/PID/schedstat, nanoseconds); -1 ns when
// the kernel does not keep it.
std::chrono::nanoseconds scheduledTime(pid_t pid);
// Peak resident set size (VmHWM of /proc/PID/status), in KiB.
long peakRssKib(pid_t pid);

}  // namespace velmora::e2e
