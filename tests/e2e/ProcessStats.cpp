/*
 * Reads another process's counters from procfs, opening the files afresh at each call, so nothing
 * is kept and two calls see two moments. cpuTime, scheduledTime and statusKib share one whole-file
 * reader that throws when the file cannot be opened: the first and last let that pass to the
 * caller, while scheduledTime turns it into -1 ns. openDescriptors walks a directory with error
 * codes instead, so a directory it cannot open counts as 0.
 */
#include "tests/e2e/ProcessStats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velmora::e2e {

namespace {

std::string procFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    if (!in) throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/" + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::chrono::nanoseconds cpuTime(pid_t pid) {
    const std::string stat = procFile(pid, "stat");
    // The command name may hold spaces; the fields after it are plain.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields 3..13 come first; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 13; ++index) fields >> field;
    fields >> utime >> stime;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // Multiplied before it is divided, so fractions of a second survive: 250 ticks at 100 per
    // second give 2,500,000,000 ns, not 2 s.
    return std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / ticksPerSecond);
}

std::chrono::nanoseconds scheduledTime(pid_t pid) {
    try {
        std::istringstream fields(procFile(pid, "schedstat"));
        long long onCpu = -1;
        fields >> onCpu;
        return std::chrono::nanoseconds(onCpu);
    } catch (const std::runtime_error&) {
        return std::chrono::nanoseconds(-1);
    }
}

long statusKib(pid_t pid, const std::string& field) {
    std::istringstream lines(procFile(pid, "status"));
    const std::string key = field + ":";
    for (std::string line; std::getline(lines, line);) {
        // The colon and the match at column 0 rule out longer names that begin alike; stol skips
        // the blanks and stops before the unit.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}

std::size_t openDescriptors(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace velmora::e2e
