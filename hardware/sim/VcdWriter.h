#pragma once

#include "hardware/sim/LineObserver.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::hardware {

// A Value Change Dump of the two lines: 1-bit wires `scl` and `sda`,
// timescale 1 ns, times as given to onLines. On disk at every STOP, so that
// it can be read while the board runs, and when destroyed.
//
// A line change costs what a port write costs: its time and levels go into a
// fixed ring, nothing is formatted or allocated. The ring is formatted and
// written at the STOP, after the transaction (and when it fills, which a
// transaction of the system never does).
//
// A file that takes no more (disk full, I/O error) ends the trace: `notice` is
// told once, with the reason and the time from which nothing is recorded, and
// the board runs on untraced. Blocking would stop the bus, and with it the
// relays, for an observer; retrying on the bus path would slow the bus down.
class VcdWriter : public LineObserver {
public:
    using Notice = std::function<void(const std::string& line)>;

    // Line changes the ring holds between two writes to the file.
    static constexpr std::size_t kRingCapacity = 4096;

    // Opens (truncates) `path` and writes the header and the levels at `time`.
    // Throws std::runtime_error "cannot write trace PATH: REASON" when the file
    // cannot be opened.
    VcdWriter(const std::string& path, std::chrono::nanoseconds time, bool scl, bool sda, Notice notice = {});
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    void onLines(std::chrono::nanoseconds time, bool scl, bool sda) override;

    // Formats and writes what the ring holds.
    void drain();
    // Whether the file has taken everything so far.
    bool failed() const { return failed_; }

private:
    struct Sample {
        std::int64_t time;
        bool scl;
        bool sda;
    };

    void format(const Sample& sample);
    void stamp(std::int64_t time);
    void put(const char* text, std::size_t size);
    void writeOut();

    std::string path_;
    Notice notice_;
    int fd_ = -1;
    bool failed_ = false;
    // The bus side: levels of the last line change recorded.
    bool ringScl_;
    bool ringSda_;
    std::array<Sample, kRingCapacity> ring_{};
    std::size_t used_ = 0;
    // The file side: the levels and time last formatted.
    std::int64_t last_;
    std::int64_t onDisk_;  // the last time the file holds
    bool scl_;
    bool sda_;
    std::vector<char> text_;  // sized once for a whole ring's text
    std::size_t textUsed_ = 0;
};

}  // namespace velmora::hardware
