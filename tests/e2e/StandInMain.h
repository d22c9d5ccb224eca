#pragma once

#define FUSE_USE_VERSION 35

#include <fuse.h>

#include <string>
#include <vector>

namespace velmora::testing {

// What a stand-in device's command line gives: `NAME [--silent ADDRESS]...
// MOUNTPOINT`. False, with the usage said on stderr, when it is not that.
struct StandInArgs {
    std::vector<int> silent;
    std::string mountpoint;
};
bool parseStandInArgs(int argc, char** argv, const char* name, StandInArgs& args);

// The file system's two files: the device (`device`, e.g. "/i2c-1") and
// "/board", beside the root. What getattr and readdir answer for them.
inline constexpr const char* kBoardFile = "/board";
int standInAttributes(const char* path, struct stat* st, const char* device);
int standInListing(const char* path, void* buffer, fuse_fill_dir_t fill, const char* device);
// A read of `text` (the board file) at `offset`: the bytes copied.
int readText(const std::string& text, char* buffer, size_t size, off_t offset);

// Mounts `operations` with `state` as the file system's private data and
// serves them on one thread until a signal ends the loop: the exit status.
int serveStandIn(const fuse_operations& operations, void* state, const StandInArgs& args, const char* name,
                 char* argv0);

}  // namespace velmora::testing
