/*
 * Records SCL and SDA changes as a Value Change Dump file while keeping file work off the bus
 * path. onLines only stores samples in ring_; at a STOP or a full ring, drain formats them into
 * text_ and writeOut hands that to the file. Two sets of levels exist because the file side lags
 * behind the ring until it is drained. After the first failed write failed_ stays set and later
 * samples are dropped.
 */
#include "hardware/sim/VcdWriter.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <utility>
#include <unistd.h>

namespace velmora::hardware {

namespace {
constexpr char kSclId = '!';
constexpr char kSdaId = '"';
// "#" and 19 digits and a newline.
constexpr std::size_t kStampSize = 21;
// The most one line change formats to: a stamp, both lines, a STOP's stamp.
constexpr std::size_t kSampleTextSize = 2 * kStampSize + 2 * 3;
constexpr std::size_t kHeaderSize = 512;
}  // namespace

VcdWriter::VcdWriter(const std::string& path, std::chrono::nanoseconds time, bool scl, bool sda, Notice notice)
    : path_(path),
      notice_(std::move(notice)),
      ringScl_(scl),
      ringSda_(sda),
      last_(time.count()),
      onDisk_(time.count()),
      scl_(scl),
      sda_(sda),
      text_(kHeaderSize + kRingCapacity * kSampleTextSize) {
    errno = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const char* reason = errno != 0 ? std::strerror(errno) : "cannot open the file";
        throw std::runtime_error("cannot write trace " + path + ": " + reason);
    }
    const auto text = [this](const char* line) { put(line, std::strlen(line)); };
    text(
        "$timescale 1 ns $end\n"
        "$scope module i2c $end\n"
        "$var wire 1 ! scl $end\n"
        "$var wire 1 \" sda $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n");
    char line[kStampSize] = {'#'};
    // The last byte is kept back for the newline: '#', up to 19 digits and '\n' fill the 21 bytes.
    char* end = std::to_chars(line + 1, line + sizeof line - 1, time.count()).ptr;
    *end++ = '\n';
    put(line, static_cast<std::size_t>(end - line));
    text("$dumpvars\n");
    const char levels[] = {scl ? '1' : '0', kSclId, '\n', sda ? '1' : '0', kSdaId, '\n'};
    put(levels, sizeof levels);
    text("$end\n");
    // A write that fails here does not throw; it goes to the notice, and the writer exists with
    // failed() true.
    writeOut();
}

VcdWriter::~VcdWriter() {
    // Saves the samples recorded since the last STOP, and must run while the descriptor is still
    // open.
    drain();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void VcdWriter::onLines(std::chrono::nanoseconds time, bool scl, bool sda) {
    // On the bus path: the sample and nothing else, unless the transaction
    // just ended (the bus waits between transactions) or the ring is full.
    if (failed_) {
        return;
    }
    // SDA rising while SCL is high before and after is a STOP. It is worked out before the
    // ring-side levels are overwritten.
    const bool stop = scl && ringScl_ && sda && !ringSda_;
    // The index stays in range because a full ring is drained below before the next call.
    ring_[used_++] = Sample{time.count(), scl, sda};
    ringScl_ = scl;
    ringSda_ = sda;
    if (stop || used_ == kRingCapacity) {
        drain();
    }
}

void VcdWriter::drain() {
    if (failed_) {
        used_ = 0;
        return;
    }
    for (std::size_t i = 0; i < used_; ++i) {
        format(ring_[i]);
    }
    used_ = 0;
    writeOut();
}

void VcdWriter::put(const char* text, std::size_t size) {
    std::memcpy(text_.data() + textUsed_, text, size);
    textUsed_ += size;
}

void VcdWriter::stamp(std::int64_t time) {
    // Stamps in the file must increase, so a change at or before the last stamp goes under that
    // one. After a STOP at 5'000 ns the file stands at 5'001, and a change at 5'001 gets no new
    // stamp.
    if (time > last_) {
        last_ = time;
        char line[kStampSize] = {'#'};
        char* end = std::to_chars(line + 1, line + sizeof line - 1, time).ptr;
        *end++ = '\n';
        put(line, static_cast<std::size_t>(end - line));
    }
}

void VcdWriter::format(const Sample& sample) {
    // Must be found before scl_ and sda_ take the sample's levels.
    const bool stop = sample.scl && scl_ && sample.sda && !sda_;
    if (sample.scl != scl_) {
        stamp(sample.time);
        const char line[] = {sample.scl ? '1' : '0', kSclId, '\n'};
        put(line, sizeof line);
    }
    if (sample.sda != sda_) {
        stamp(sample.time);
        const char line[] = {sample.sda ? '1' : '0', kSdaId, '\n'};
        put(line, sizeof line);
    }
    scl_ = sample.scl;
    sda_ = sample.sda;
    if (stop) {
        // A decoder only sees a change once time has moved past it; the
        // lines keep their levels for at least this nanosecond.
        stamp(sample.time + 1);
    }
}

void VcdWriter::writeOut() {
    const char* next = text_.data();
    std::size_t left = textUsed_;
    // Cleared up front, so the buffer is empty for the next drain even if writing fails.
    textUsed_ = 0;
    while (left > 0 && !failed_) {
        // A write may take only part of the text; the loop goes on from where it stopped.
        const ssize_t written = ::write(fd_, next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
            if (left == 0) {
                // Moves only once the whole buffer is written, so the time in the notice is one
                // the file has reached.
                onDisk_ = last_;
            }
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            // A result of 0 counts as failure too, since retrying it could loop forever. Setting
            // failed_ ends this loop and keeps the notice to a single call.
            const char* reason = written < 0 ? std::strerror(errno) : "the file takes no more";
            failed_ = true;
            if (notice_) {
                notice_("cannot write trace " + path_ + ": " + reason + "; the trace ends at " +
                        std::to_string(onDisk_) + " ns and records nothing after it, the bus runs on untraced" +
                        " (free space on its disk, then restart with --trace to trace again)");
            }
        }
    }
}

}  // namespace velmora::hardware
