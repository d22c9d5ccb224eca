// Plays every file of the given corpus directories (or files) as a console
// script, as the fuzz target would, without libFuzzer: for the test suite.
#include "tests/fuzz/ConsoleScript.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The name is printed before playing, so when a broken rule aborts the process, the last name on
// stderr is the script that caused it.
void play(velmora::fuzz::ConsoleScriptPlayer& player, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<uint8_t> script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", file.c_str());
    player.play(script.data(), script.size());
}

}  // namespace

int main(int argc, char** argv) {
    // One player serves all files, so its board is made only once.
    velmora::fuzz::ConsoleScriptPlayer player;
    int played = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        // A missing path ends the run at once, even if earlier scripts passed.
        if (!std::filesystem::exists(path)) {
            std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    play(player, entry.path());
                    ++played;
                }
            }
        } else {
            play(player, path);
            ++played;
        }
    }
    // Playing nothing counts as failure, so an empty corpus directory cannot pass as a good run.
    if (played == 0) {
        std::fprintf(stderr, "no scripts to play\n");
        return 1;
    }
    std::printf("%d scripts played, every invariant held\n", played);
    return 0;
}
