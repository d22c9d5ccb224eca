#include "tests/e2e/StandInMain.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::testing {

// `args.mountpoint` must come in empty, since the first plain argument is taken only while it is.
// Base 0 lets an address be written either way: "0x70" and "112" both store 112.
bool parseStandInArgs(int argc, char** argv, const char* name, StandInArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--silent" && i + 1 < argc) {
            args.silent.push_back(std::stoi(argv[++i], nullptr, 0));
        } else if (args.mountpoint.empty() && arg.rfind("--", 0) != 0) {
            args.mountpoint = arg;
        } else {
            // An empty mount point marks failure: a second path, an unknown option or a `--silent`
            // with nothing after it ends here and gets the usage line.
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

int standInAttributes(const char* path, struct stat* st, const char* device) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else if (std::strcmp(path, device) == 0) {
        st->st_mode = S_IFREG | 0660;
        st->st_nlink = 1;
    } else if (std::strcmp(path, kBoardFile) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
    } else {
        return -ENOENT;
    }
    return 0;
}

int standInListing(const char* path, void* buffer, fuse_fill_dir_t fill, const char* device) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    // Directory entries are bare names, so `+ 1` drops the leading slash: "/i2c-1" is listed as
    // "i2c-1".
    for (const char* name : {".", "..", device + 1, kBoardFile + 1}) {
        fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int readText(const std::string& text, char* buffer, size_t size, off_t offset) {
    // Besides reporting end of file, this keeps the subtraction below from wrapping. With 10 bytes
    // of text, offset 8 and size 4096 copy 2 bytes.
    if (offset >= static_cast<off_t>(text.size())) {
        return 0;
    }
    const size_t count = std::min(size, text.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, text.data() + offset, count);
    return static_cast<int>(count);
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
    // A signal number such as 15 counts as success; only a negative result is an error.
    return result >= 0 ? 0 : 1;
}

}  // namespace velmora::testing
