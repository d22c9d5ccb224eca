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

// Mounts `operations` with `state` as the file system's private data and
// serves them on one thread until a signal ends the loop: the exit status.
int serveStandIn(const fuse_operations& operations, void* state, const StandInArgs& args, const char* name,
                 char* argv0);

}  // namespace velmora::testing
