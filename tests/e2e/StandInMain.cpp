#include "tests/e2e/StandInMain.h"

#include <cstdio>

namespace velmora::testing {

bool parseStandInArgs(int argc, char** argv, const char* name, StandInArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--silent" && i + 1 < argc) {
            args.silent.push_back(std::stoi(argv[++i], nullptr, 0));
        } else if (args.mountpoint.empty() && arg.rfind("--", 0) != 0) {
            args.mountpoint = arg;
        } else {
            args.mountpoint.clear();
            break;
        }
    }
    if (args.mountpoint.empty()) {
        std::fprintf(stderr, "usage: %s [--silent ADDRESS]... MOUNTPOINT\n", name);
        return false;
    }
    return true;
}

int serveStandIn(const fuse_operations& operations, void* state, const StandInArgs& args, const char* name,
                 char* argv0) {
    fuse_args fuseArgs = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&fuseArgs, argv0);
    fuse* fs = fuse_new(&fuseArgs, &operations, sizeof operations, state);
    fuse_opt_free_args(&fuseArgs);
    if (fs == nullptr || fuse_mount(fs, args.mountpoint.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot mount on %s\n", name, args.mountpoint.c_str());
        return 1;
    }
    fuse_session* session = fuse_get_session(fs);
    fuse_set_signal_handlers(session);
    // One thread: the board is not made for two. A signal ends the loop with
    // its number, which is how we mean to stop.
    const int result = fuse_loop(fs);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return result >= 0 ? 0 : 1;
}

}  // namespace velmora::testing
