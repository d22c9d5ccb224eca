/*
 * Writes the two bus lines to a value change dump as they change. The constructor opens the file
 * and records the starting levels; onLines then compares each report with the remembered levels
 * and writes only the differences, with stamp adding a time line when time has advanced.
 */
#include "hardware/port/VcdWriter.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmora::hardware {

namespace {
constexpr char kSclId = '!';
constexpr char kSdaId = '"';
}  // namespace

VcdWriter::VcdWriter(const std::string& path, std::chrono::nanoseconds time, bool scl, bool sda)
    : last_(time), scl_(scl), sda_(sda)
{
    // Cleared so that an older error is not reported as the reason for this failure.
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

VcdWriter::~VcdWriter()
{
    out_.flush();
}

void VcdWriter::stamp(std::chrono::nanoseconds time)
{
    // Times in the file must not go backwards. A change at or before last_ is listed under the
    // stamp already written.
    if (time > last_) {
        last_ = time;
        out_ << '#' << time.count() << '\n';
    }
}

void VcdWriter::onLines(std::chrono::nanoseconds time, bool scl, bool sda)
{
    // Needs the previous levels, so it is worked out before they are overwritten below.
    const bool stop = scl && scl_ && sda && !sda_;
    if (scl != scl_) {
        stamp(time);
        out_ << (scl ? '1' : '0') << kSclId << '\n';
    }
    if (sda != sda_) {
        stamp(time);
        out_ << (sda ? '1' : '0') << kSdaId << '\n';
    }
    scl_ = scl;
    sda_ = sda;
    // A STOP at 500 ns also writes #501, and the flush puts the finished transfer on disk.
    if (stop) {
        // A decoder only sees a change once time has moved past it; the
        // lines keep their levels for at least this nanosecond.
        stamp(time + std::chrono::nanoseconds{1});
        out_.flush();
    }
}

}  // namespace velmora::hardware
