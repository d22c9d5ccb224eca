#include "tests/e2e/StandInMount.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace velmora::e2e {

using namespace std::chrono_literals;

std::string standInUnavailable() {
    if (::geteuid() != 0) return "mounting the FUSE stand-in device needs root (CI runs as root)";
    if (!std::filesystem::exists("/dev/fuse")) return "no /dev/fuse: the fuse module is not loaded";
    return {};
}

// The initialisers build on each other, so `scratch_`, `mount_` and `device_` must stay declared
// in that order. `process_` comes last and is therefore destroyed before the scratch directory.
StandInMount::StandInMount(std::string program, std::string file)
    : program_(std::move(program)), mount_(scratch_.path() / "mnt"), device_((mount_ / file).string()) {
    std::filesystem::create_directory(mount_);
}

StandInMount::Result StandInMount::mount(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back(mount_.string());
    process_.emplace(args, std::vector<std::string>{}, program_);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The directory starts out empty, so the device file can only appear once the file system is
    // mounted over it.
    while (!std::filesystem::exists(device_)) {
        if (process_->waitExit(0ms)) {
            // A container without the right to mount, say.
            Result result{Outcome::CannotMountHere, process_->stderrText()};
            // The stderr text is taken before this reset, which drops the process and makes
            // mounted() false again.
            process_.reset();
            return result;
        }
        // `process_` stays set on a timeout, so unmount() can still end the child.
        if (std::chrono::steady_clock::now() > deadline) return {Outcome::TimedOut, process_->stderrText()};
        std::this_thread::sleep_for(5ms);
    }
    return {Outcome::Mounted, {}};
}

// Needs a process from mount(); the status is saved before the reset discards it.
std::optional<int> StandInMount::unmount(std::chrono::milliseconds timeout) {
    const std::optional<int> status = process_->terminate(timeout);
    process_.reset();
    return status;
}

// Splits at the first space, so "latch 0x70 0xfd" is stored as "latch" with "0x70 0xfd". A
// repeated name keeps only its last line, which is why latch() reads the file itself.
std::map<std::string, std::string> StandInMount::board() const {
    std::ifstream in(mount_ / "board");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        values[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return values;
}

std::string StandInMount::latch(const std::string& address) const {
    std::ifstream in(mount_ / "board");
    std::string line;
    while (std::getline(in, line)) {
        // The space after the address makes it match as a whole word: "0x7" does not find "0x70".
        // The value is whatever follows the last space.
        if (line.rfind("latch " + address + " ", 0) == 0) return line.substr(line.rfind(' ') + 1);
    }
    return "";
}

std::vector<std::string> programCopyIn(const std::filesystem::path& directory, std::string& failure) {
    namespace fs = std::filesystem;
    const fs::path program = velmoraPath();
    std::string listing;
    if (runCommand("ldd '" + program.string() + "'", &listing) != 0) {
        failure = "ldd " + program.string() + ": " + listing;
        return {};
    }
    // "libvelmora_web.so => /checkout/build/web/libvelmora_web.so (0x...)"
    const fs::path build = program.parent_path();
    std::istringstream lines(listing);
    std::string line;
    std::vector<fs::path> files{program};
    while (std::getline(lines, line)) {
        const auto arrow = line.find("=> ");
        if (arrow == std::string::npos) continue;
        // Takes what lies between "=> " and " (": in "a => /b/c (0x1)" the arrow is at 2 and " ("
        // at 9, so 4 characters from 5 give "/b/c". A "not found" line has no " (" and fails the
        // prefix test below.
        const std::string path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
        // The added slash keeps out a sibling directory whose name merely begins like the build
        // directory's; system libraries stay out too.
        if (path.rfind(build.string() + "/", 0) == 0) files.emplace_back(path);
    }
    fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& file : files) fs::copy_file(file, directory / file.filename());
    // The copies lie side by side in one directory, so a single LD_LIBRARY_PATH entry lets the
    // loader find them.
    return {"/usr/bin/env", "LD_LIBRARY_PATH=" + directory.string(), (directory / program.filename()).string()};
}

// Order matters as much as content: the loops add 16, 4, 4, 8, 8 and 8 addresses, 48 in all. The
// first runs from 0x70 to 0x7f, the last over the even ones from 0x70 to 0x7e.
std::string startUpAddresses() {
    std::vector<int> addresses;
    for (int i = 0; i < 8; ++i) addresses.insert(addresses.end(), {0x70 + 2 * i, 0x71 + 2 * i});
    for (int c = 0; c < 4; ++c) addresses.push_back(0x40 + 2 * c);
    for (int c = 0; c < 4; ++c) addresses.push_back(0x90 + 2 * c);
    for (int i = 0; i < 8; ++i) addresses.push_back(0x71 + 2 * i);
    for (int c = 0; c < 4; ++c) addresses.insert(addresses.end(), {0x90 + 2 * c, 0x91 + 2 * c});
    for (int i = 0; i < 8; ++i) addresses.push_back(0x70 + 2 * i);
    std::string text;
    for (int a : addresses) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x", a);
        text += hex;
    }
    // Each address was written with a space before it, so the first character is dropped.
    return text.substr(1);
}

}  // namespace velmora::e2e
