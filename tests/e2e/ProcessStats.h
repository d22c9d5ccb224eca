#pragma once

// What the kernel counts for another process, from /proc.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace velmora::e2e {

// User plus system CPU time so far (/proc/PID/stat, clock-tick resolution).
std::chrono::nanoseconds cpuTime(pid_t pid);
// Time spent on a CPU so far (/proc/PID/schedstat, nanoseconds); -1 ns when
// the kernel does not keep it.
std::chrono::nanoseconds scheduledTime(pid_t pid);
// A field of /proc/PID/status given in kB (VmHWM: peak resident set size;
// RssAnon, RssFile: the resident set now, private memory and mapped files).
long statusKib(pid_t pid, const std::string& field);
// How many descriptors it has open (/proc/PID/fd); 0 once it is gone.
std::size_t openDescriptors(pid_t pid);

}  // namespace velmora::e2e
