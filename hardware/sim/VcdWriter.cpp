#include "hardware/sim/VcdWriter.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace velmora::hardware {

namespace {
constexpr char kSclId = '!';
constexpr char kSdaId = '"';
}  // namespace

VcdWriter::VcdWriter(const std::string& path, std::chrono::nanoseconds time, bool scl, bool sda)
    : last_(time), scl_(scl), sda_(sda) {
    errno = 0;
    out_.open(path, std::ios::out | std::ios::trunc);
    if (!out_) {
        const char* reason = errno != 0 ? std::strerror(errno) : "cannot open the file";
        throw std::runtime_error("cannot write trace " + path + ": " + reason);
    }
    out_ << "$timescale 1 ns $end\n"
         << "$scope module i2c $end\n"
         << "$var wire 1 " << kSclId << " scl $end\n"
         << "$var wire 1 " << kSdaId << " sda $end\n"
         << "$upscope $end\n"
         << "$enddefinitions $end\n"
         << '#' << time.count() << '\n'
         << "$dumpvars\n"
         << (scl ? '1' : '0') << kSclId << '\n'
         << (sda ? '1' : '0') << kSdaId << '\n'
         << "$end\n";
    out_.flush();
}

VcdWriter::~VcdWriter() { out_.flush(); }

void VcdWriter::stamp(std::chrono::nanoseconds time) {
    if (time > last_) {
        last_ = time;
        // Written on every line change while the bus runs: no locale, no
        // formatting state, just the digits.
        char line[24] = {'#'};
        char* end = std::to_chars(line + 1, line + sizeof line - 1, time.count()).ptr;
        *end++ = '\n';
        out_.write(line, end - line);
    }
}

void VcdWriter::onLines(std::chrono::nanoseconds time, bool scl, bool sda) {
    const bool stop = scl && scl_ && sda && !sda_;
    if (scl != scl_) {
        stamp(time);
        const char line[] = {scl ? '1' : '0', kSclId, '\n'};
        out_.write(line, sizeof line);
    }
    if (sda != sda_) {
        stamp(time);
        const char line[] = {sda ? '1' : '0', kSdaId, '\n'};
        out_.write(line, sizeof line);
    }
    scl_ = scl;
    sda_ = sda;
    if (stop) {
        // A decoder only sees a change once time has moved past it; the
        // lines keep their levels for at least this nanosecond.
        stamp(time + std::chrono::nanoseconds{1});
        out_.flush();
    }
}

}  // namespace velmora::hardware
