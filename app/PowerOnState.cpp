/*
 * Turns the relay, DAC and analog output values into a small checksummed text and back, and keeps
 * that text in one file. The parser checks size, header, line count, each line and the checksum,
 * then formats its result again and accepts only identical bytes. Reading goes through that
 * parser, so a damaged file yields a problem text and no state. Writing goes by a temporary file
 * in a fixed order: write, sync, close, rename, sync the directory.
 */
#include "app/PowerOnState.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora::app {

namespace {

constexpr std::string_view kHeader = "velmora power-on state 1";
constexpr std::string_view kRelays = "relays 17-64 ";
constexpr std::string_view kDac = "dac 1-32 ";
constexpr std::string_view kOutputs = "analog-out 1-4 ";
constexpr std::string_view kCrc = "crc32 ";
constexpr std::size_t kLines = 5;
// Far more than a state takes (about 230 bytes): a larger file is not ours.
constexpr std::size_t kLargest = 1024;
constexpr const char* kFileName = "power-on-state";

std::string errorText(int error) { return std::generic_category().message(error); }

uint32_t crcOf(std::string_view bytes) {
    // The inner call with Z_NULL gives zlib's starting value, which the outer one carries over the
    // bytes.
    return static_cast<uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string hex8(uint32_t value) {
    // Eight digits and the ending zero; the padding matters because parseCrc() compares text, so
    // 0x1a must be "0000001a".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The four lines the checksum covers.
std::string body(const PowerOnState& state) {
    std::string text(kHeader);
    text += '\n';
    text += kRelays;
    for (const bool on : state.relays) {
        text += on ? '1' : '0';
    }
    text += '\n';
    text += kDac;
    for (std::size_t i = 0; i < state.dac.size(); ++i) {
        text += (i == 0 ? "" : " ") + std::to_string(state.dac[i]);
    }
    text += '\n';
    text += kOutputs;
    for (std::size_t i = 0; i < state.outputs.size(); ++i) {
        text += (i == 0 ? "" : " ") + std::to_string(state.outputs[i]);
    }
    text += '\n';
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Empty parts are kept, so a doubled or trailing space shows in the callers' counts: "1  2"
    // split at spaces gives "1", "" and "2". The parts point into `text`, which must outlive them.
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            return parts;
        }
        at = end + 1;
    }
}

// A line of levels after its label, each a decimal number as written (no
// sign, no leading zero) in 0..highest; into `levels`, else what was wrong.
template <std::size_t N>
std::string parseLevels(std::string_view line, std::string_view label, const char* what, int highest,
                        std::array<int16_t, N>& levels) {
    const std::string name(label.substr(0, label.find(' ')));
    if (!line.starts_with(label)) {
        return "the line of the " + name + " values does not begin \"" + std::string(label) + "\"";
    }
    const std::vector<std::string_view> tokens = split(line.substr(label.size()), ' ');
    if (tokens.size() != N) {
        return name + ": " + std::to_string(tokens.size()) + " values, not " + std::to_string(N);
    }
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view token = tokens[i];
        const std::string where = name + ": " + what + " " + std::to_string(i + 1);
        int value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        // from_chars takes a minus sign and stops without an error at a character after the
        // digits, so both are checked here: "-5", "5x", "" and "007" are refused, "0" and "42" are
        // taken. Three digits at most keep the value under 1000, which fits int16_t.
        const bool written = !token.empty() && token.size() <= 3 && (token.size() == 1 || token[0] != '0') &&
                             error == std::errc() && end == token.data() + token.size() && token[0] != '-';
        if (!written) {
            return where + " is not a number as Velmora writes it";
        }
        if (value > highest) {
            return where + " is " + std::to_string(value) + ", outside 0-" + std::to_string(highest);
        }
        levels[i] = static_cast<int16_t>(value);
    }
    return {};
}

std::string parseRelays(std::string_view line, PowerOnState& state) {
    if (!line.starts_with(kRelays)) {
        return "the second line does not begin \"" + std::string(kRelays) + "\"";
    }
    const std::string_view bits = line.substr(kRelays.size());
    // The count is checked before the loop, which writes one array element per character. A line
    // refused halfway leaves `state` partly filled; parsePowerOnState() then drops it.
    if (bits.size() != state.relays.size()) {
        return "relays: " + std::to_string(bits.size()) + " channels, not " + std::to_string(state.relays.size());
    }
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != '0' && bits[i] != '1') {
            return "relays: channel " + std::to_string(PowerOnState::kFirstChannel + static_cast<int>(i)) +
                   " is neither 0 nor 1";
        }
        state.relays[i] = bits[i] == '1';
    }
    return {};
}

std::string parseCrc(std::string_view line, std::string_view covered) {
    // The min keeps substr() from throwing on a line shorter than the label: "crc" gives no digits
    // and is refused below.
    const std::string_view digits = line.substr(std::min(line.size(), kCrc.size()));
    const bool written = line.starts_with(kCrc) && digits.size() == 8 &&
                         digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!written) {
        return "the last line is not \"crc32\" and 8 hex digits";
    }
    if (digits != hex8(crcOf(covered))) {
        return "its checksum does not match its values: a byte was changed";
    }
    return {};
}

// Closes a descriptor when it goes.
struct Descriptor {
    // -1 means nothing to close. A copy of the struct would close the same descriptor twice, so it
    // must not be copied.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as a failure too, or the loop could go round for ever without
        // progress.
        if (wrote <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace

PowerOnState PowerOnState::of(const hardware::Hardware& hardware) {
    PowerOnState state;
    // The arrays count from 0, the hardware's channels here from 17 and its settings and outputs
    // from 1. A channel state other than 1 is kept as off.
    for (int i = 0; i < kChannels; ++i) {
        state.relays[static_cast<std::size_t>(i)] =
            hardware.relays().ChannelState(static_cast<int16_t>(kFirstChannel + i)) == 1;
    }
    for (int i = 0; i < kDacSettings; ++i) {
        state.dac[static_cast<std::size_t>(i)] = hardware.converters().DacValue(static_cast<int16_t>(i + 1));
    }
    for (int i = 0; i < kOutputs; ++i) {
        state.outputs[static_cast<std::size_t>(i)] = hardware.converters().AnalogOut(static_cast<int16_t>(i + 1));
    }
    return state;
}

std::string formatPowerOnState(const PowerOnState& state) {
    const std::string covered = body(state);
    return covered + std::string(kCrc) + hex8(crcOf(covered)) + '\n';
}

ParsedPowerOnState parsePowerOnState(std::string_view bytes) {
    const auto refused = [](std::string problem) { return ParsedPowerOnState{std::nullopt, std::move(problem)}; };
    if (bytes.empty()) {
        return refused("it is empty");
    }
    if (bytes.size() > kLargest) {
        return refused("it is larger than Velmora writes it (" + std::to_string(bytes.size()) + " bytes or more)");
    }
    if (bytes.substr(0, bytes.find('\n')) != kHeader) {
        return refused("its first line is not \"" + std::string(kHeader) + "\"");
    }
    if (bytes.back() != '\n') {
        return refused("it ends inside a line: it was cut short");
    }
    // Without its last newline a good text splits into five lines; with it there would be an empty
    // sixth.
    const std::vector<std::string_view> lines = split(bytes.substr(0, bytes.size() - 1), '\n');
    if (lines.size() != kLines) {
        return refused("it has " + std::to_string(lines.size()) + " lines, not " + std::to_string(kLines));
    }
    PowerOnState state;
    // All four parsers run, in this order, before the loop looks at a result, and the first
    // problem is reported. A value out of range is thus named itself, even if the checksum fails
    // too. The checksum's text is all before the last line: for 14 characters and a newline, 15
    // bytes are cut off.
    for (const std::string& problem :
         {parseRelays(lines[1], state),
          parseLevels(lines[2], kDac, "setting", hardware::AnalogConverters::kDacLimit, state.dac),
          parseLevels(lines[3], kOutputs, "output", hardware::AnalogConverters::kOutputLimit, state.outputs),
          parseCrc(lines[4], bytes.substr(0, bytes.size() - lines[4].size() - 1))}) {
        if (!problem.empty()) {
            return refused(problem);
        }
    }
    if (formatPowerOnState(state) != bytes) {
        return refused("it is not as Velmora writes it");
    }
    return {state, {}};
}

std::filesystem::path powerOnStateFile(const std::filesystem::path& directory) { return directory / kFileName; }

ReadPowerOnState readPowerOnState(const std::filesystem::path& file) {
    ReadPowerOnState result;
    Descriptor in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        // Only ENOENT means there is no file; one that may not be opened has a problem but is not
        // `missing`.
        result.missing = errno == ENOENT;
        result.problem = result.missing ? "there is none" : "it cannot be read: " + errorText(errno);
        return result;
    }
    std::string bytes;
    // One byte over the limit is enough to tell that a file is too large, so a huge one is not
    // read to its end.
    char buffer[kLargest + 1];
    while (bytes.size() <= kLargest) {
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.problem = "it cannot be read: " + errorText(errno);
            return result;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ParsedPowerOnState parsed = parsePowerOnState(bytes);
    result.state = parsed.state;
    result.problem = std::move(parsed.problem);
    return result;
}

std::string writePowerOnState(const std::filesystem::path& directory, const PowerOnState& state) {
    std::string temporary = (directory / ("." + std::string(kFileName) + ".XXXXXX")).string();
    // mkostemp() puts the real name into `temporary`, which the messages and the rename use. The
    // file lies in the same directory because rename() does not cross file systems.
    Descriptor out{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (out.fd < 0) {
        return "cannot make a file in " + directory.string() + ": " + errorText(errno);
    }
    const auto failed = [&temporary](const char* what) {
        // The text is made before unlink(), which may change errno.
        const std::string line = std::string(what) + " " + temporary + ": " + errorText(errno);
        ::unlink(temporary.c_str());
        return line;
    };
    if (!writeAll(out.fd, formatPowerOnState(state))) {
        return failed("cannot write");
    }
    // Synced before the rename, or a power cut could leave the final name on a file whose contents
    // never reached the disk.
    if (::fsync(out.fd) != 0) {
        return failed("cannot sync");
    }
    // The descriptor is taken out of `out` so that its destructor does not close it a second time,
    // and closed here because close() can report a write error.
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) {
        return failed("cannot write");
    }
    const std::filesystem::path file = powerOnStateFile(directory);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string line = "cannot rename " + temporary + " to " + file.string() + ": " + errorText(errno);
        ::unlink(temporary.c_str());
        return line;
    }
    // The rename itself lasts only once the directory is on the disk.
    const Descriptor folder{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // The new file is in place already; the failure is still returned, so PowerOnWriter tries
    // again.
    if (folder.fd < 0 || ::fsync(folder.fd) != 0) {
        return "cannot sync the directory " + directory.string() + ": " + errorText(errno);
    }
    return {};
}

std::string checkWritable(const std::filesystem::path& directory) {
    std::string probe = (directory / ".velmora-probe.XXXXXX").string();
    // Making a file asks the system itself, which also finds a missing directory or a read-only
    // file system; permission bits alone would not tell.
    const Descriptor made{::mkostemp(probe.data(), O_CLOEXEC)};
    if (made.fd < 0) {
        return errorText(errno);
    }
    ::unlink(probe.c_str());
    return {};
}

}  // namespace velmora::app
